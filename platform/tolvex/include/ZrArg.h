// A named, described argument of an action, bound to a field of it.
#pragma once

#include <string>

class ZrArg {
 public:
  enum Type { INVALID, INT, DOUBLE, BOOL };

  ZrArg() : myType(INVALID) {}
  ZrArg(const char *name, int *pointer, const char *description = "");
  ZrArg(const char *name, double *pointer, const char *description = "");
  ZrArg(const char *name, bool *pointer, const char *description = "");

  Type getType() const { return myType; }
  const char *getName() const { return myName.c_str(); }
  const char *getDescription() const { return myDescription.c_str(); }
  // The bound field's value (0 or false for another type).
  int getInt() const;
  double getDouble() const;
  bool getBool() const;
  // Writes the bound field; false when the argument is of another type.
  bool setInt(int value);
  bool setDouble(double value);
  bool setBool(bool value);
  // Logs name, value and description.
  void print() const;

 private:
  Type myType;
  std::string myName;
  std::string myDescription;
  int *myIntPointer = nullptr;
  double *myDoublePointer = nullptr;
  bool *myBoolPointer = nullptr;
};
