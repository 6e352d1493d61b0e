/*
 * Binds a named, described argument to a caller's int, double or bool variable. The constructor
 * used fixes the type; the getters read through the pointer and the setters write through it.
 */
#include "ZrArg.h"

#include "ZrLog.h"

ZrArg::ZrArg(const char *name, int *pointer, const char *description)
    : myType(INT), myName(name ? name : ""), myDescription(description ? description : ""), myIntPointer(pointer) {}

ZrArg::ZrArg(const char *name, double *pointer, const char *description)
    : myType(DOUBLE),
      myName(name ? name : ""),
      myDescription(description ? description : ""),
      myDoublePointer(pointer) {}

ZrArg::ZrArg(const char *name, bool *pointer, const char *description)
    : myType(BOOL), myName(name ? name : ""), myDescription(description ? description : ""), myBoolPointer(pointer) {}

// A type mismatch or a null pointer reads as zero or false: an INT argument's getDouble gives 0
// rather than converting.
int ZrArg::getInt() const { return myType == INT && myIntPointer ? *myIntPointer : 0; }

double ZrArg::getDouble() const { return myType == DOUBLE && myDoublePointer ? *myDoublePointer : 0; }

bool ZrArg::getBool() const { return myType == BOOL && myBoolPointer ? *myBoolPointer : false; }

// Each setter writes only when the type matches and the pointer is set, and its result tells
// whether it did.
bool ZrArg::setInt(int value) {
  if (myType != INT || myIntPointer == nullptr) return false;
  *myIntPointer = value;
  return true;
}

bool ZrArg::setDouble(double value) {
  if (myType != DOUBLE || myDoublePointer == nullptr) return false;
  *myDoublePointer = value;
  return true;
}

bool ZrArg::setBool(bool value) {
  if (myType != BOOL || myBoolPointer == nullptr) return false;
  *myBoolPointer = value;
  return true;
}

void ZrArg::print() const {
  switch (myType) {
    case INT:
      ZrLog::log(0, "%s: %d (%s)", myName.c_str(), getInt(), myDescription.c_str());
      break;
    case DOUBLE:
      ZrLog::log(0, "%s: %g (%s)", myName.c_str(), getDouble(), myDescription.c_str());
      break;
    case BOOL:
      ZrLog::log(0, "%s: %s (%s)", myName.c_str(), getBool() ? "true" : "false", myDescription.c_str());
      break;
    // No constructor sets any other type; the name is printed without a value.
    default:
      ZrLog::log(0, "%s: no value", myName.c_str());
      break;
  }
}
