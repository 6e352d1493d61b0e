// Base of the motion actions that the robot fires every cycle.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ZrActionDesired.h"
#include "ZrArg.h"

class ZrRobot;

class ZrAction {
 public:
  ZrAction(const char *name, const char *description = "");
  virtual ~ZrAction();

  virtual bool isActive() const { return myIsActive; }
  virtual void activate() { myIsActive = true; }
  virtual void deactivate() { myIsActive = false; }
  // Called once a cycle while active, with what the actions of higher priority want;
  // returns this action's wish, or none.
  virtual ZrActionDesired *fire(ZrActionDesired currentDesired) = 0;
  virtual void setRobot(ZrRobot *robot) { myRobot = robot; }
  virtual int getNumArgs() const { return static_cast<int>(myArgs.size()); }
  // The argument of that number, or none.
  virtual ZrArg *getArg(int number);
  virtual const char *getName() const { return myName.c_str(); }
  virtual const char *getDescription() const { return myDescription.c_str(); }
  virtual ZrActionDesired *getDesired() { return nullptr; }
  virtual void print() const;

  ZrRobot *getRobot() const { return myRobot; }

 protected:
  void setNextArgument(ZrArg const &arg) { myArgs.push_back(arg); }

  ZrRobot *myRobot;
  std::atomic<bool> myIsActive;
  std::string myName;
  std::string myDescription;
  std::vector<ZrArg> myArgs;
};
