/*
 * Holds an action's name, description, active flag and arguments, and removes the action from its
 * robot when it is destroyed. A null name or description becomes an empty string, and a new action
 * starts active.
 */
#include "ZrAction.h"

#include "ZrLog.h"
#include "ZrRobot.h"

ZrAction::ZrAction(const char *name, const char *description)
    : myRobot(nullptr), myIsActive(true), myName(name ? name : ""), myDescription(description ? description : "") {}

ZrAction::~ZrAction() {
  // The robot must not fire an action that is gone.
  if (myRobot != nullptr) myRobot->remAction(this);
}

ZrArg *ZrAction::getArg(int number) {
  // A negative number or one past the end gives nullptr instead of indexing.
  if (number < 0 || number >= static_cast<int>(myArgs.size())) return nullptr;
  return &myArgs[static_cast<size_t>(number)];
}

void ZrAction::print() const {
  ZrLog::log(0, "Action \"%s\" (%s), %s", myName.c_str(), myDescription.c_str(),
             isActive() ? "active" : "inactive");
  for (const ZrArg &arg : myArgs) arg.print();
}
