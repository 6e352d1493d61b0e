// What one motion action wants of the robot in one cycle: each wish with a strength.
#pragma once

#include "ZrMath.h"

// One wish: a desired value with a strength in [0,1], where strengths below MIN_STRENGTH count as
// none. merge lets a holder keep its strength while others fill the rest. The startAverage,
// addAverage and endAverage sequence takes a strength-weighted mean.
class ZrActionDesiredChannel {
 public:
  static constexpr double NO_STRENGTH = 0.0;
  // setDesired caps strength at 1 and turns anything below 1e-6, including negatives, into no
  // strength.
  static constexpr double MIN_STRENGTH = 0.000001;
  static constexpr double MAX_STRENGTH = 1.0;

  ZrActionDesiredChannel() : myDesired(0), myStrength(NO_STRENGTH), myDesiredTotal(0), myStrengthTotal(0) { reset(); }

  void setDesired(double desired, double strength) {
    myDesired = desired;
    myStrength = strength;
    if (myStrength > MAX_STRENGTH) myStrength = MAX_STRENGTH;
    if (myStrength < MIN_STRENGTH) myStrength = NO_STRENGTH;
  }
  double getDesired() const { return myDesired; }
  double getStrength() const { return myStrength; }
  void reset() {
    myDesired = 0;
    myStrength = NO_STRENGTH;
  }
  // Strength-weighted combination; the other contributes at most the remaining headroom.
  void merge(ZrActionDesiredChannel *other) {
    // Example: own value 100 at 0.7 merged with 200 at 0.5. The other is limited to 0.3, giving
    // strength 1.0 and value (70 + 60) / 1 = 130. If the combined strength stays at or below
    // MIN_STRENGTH, the value is left unchanged.
    double otherStrength = other->myStrength;
    double ownStrength = myStrength;
    if (ownStrength + otherStrength > MAX_STRENGTH) otherStrength = MAX_STRENGTH - ownStrength;
    myStrength = ownStrength + otherStrength;
    if (myStrength > MIN_STRENGTH) myDesired = (ownStrength * myDesired + otherStrength * other->myDesired) / myStrength;
  }
  // Seeds the totals with this channel's own wish; each addAverage adds one more, and endAverage
  // divides. Example: 100 at 0.5 plus 200 at 1.0 gives 250 / 1.5 = 166.67, with the strength 1.5
  // capped to 1.
  void startAverage() {
    myDesiredTotal = myDesired * myStrength;
    myStrengthTotal = myStrength;
  }
  void addAverage(ZrActionDesiredChannel *other) {
    myDesiredTotal += other->myDesired * other->myStrength;
    myStrengthTotal += other->myStrength;
  }
  void endAverage() {
    // With no combined strength, the channel has no wish, but its old value stays.
    if (myStrengthTotal < MIN_STRENGTH) {
      myStrength = NO_STRENGTH;
      return;
    }
    myDesired = myDesiredTotal / myStrengthTotal;
    myStrength = myStrengthTotal;
    if (myStrength > MAX_STRENGTH) myStrength = MAX_STRENGTH;
  }

 protected:
  double myDesired;
  double myStrength;
  double myDesiredTotal;
  double myStrengthTotal;
};

// Five channels (speed, change of heading, and the forward, negative and rotational speed limits)
// plus an absolute heading held outside them. Merging and averaging work channel by channel and
// ignore that heading, so it counts only after accountForRobotHeading turns it into a change of
// heading.
class ZrActionDesired {
 public:
  static constexpr double NO_STRENGTH = 0.0;
  static constexpr double MIN_STRENGTH = 0.000001;
  static constexpr double MAX_STRENGTH = 1.0;

  ZrActionDesired() : myHeading(0), myHeadingStrength(NO_STRENGTH), myHeadingSet(false) {}
  virtual ~ZrActionDesired() {}

  virtual void setVel(double vel, double strength = MAX_STRENGTH) { myVelDes.setDesired(vel, strength); }
  virtual void setDeltaHeading(double deltaHeading, double strength = MAX_STRENGTH) {
    myDeltaHeadingDes.setDesired(deltaHeading, strength);
  }
  // The heading strength is stored unclamped; the clamp applies once accountForRobotHeading passes
  // it to setDeltaHeading.
  virtual void setHeading(double heading, double strength = MAX_STRENGTH) {
    myHeading = heading;
    myHeadingStrength = strength;
    myHeadingSet = true;
  }
  virtual void setMaxVel(double maxVel, double strength = MAX_STRENGTH) { myMaxVelDes.setDesired(maxVel, strength); }
  virtual void setMaxNegVel(double maxVel, double strength = MAX_STRENGTH) {
    myMaxNegVelDes.setDesired(maxVel, strength);
  }
  virtual void setMaxRotVel(double maxVel, double strength = MAX_STRENGTH) {
    myMaxRotVelDes.setDesired(maxVel, strength);
  }
  // Clears every channel and the heading flag, but leaves myHeading and myHeadingStrength holding
  // their old numbers.
  virtual void reset() {
    myVelDes.reset();
    myDeltaHeadingDes.reset();
    myMaxVelDes.reset();
    myMaxNegVelDes.reset();
    myMaxRotVelDes.reset();
    myHeadingSet = false;
  }
  virtual double getVel() const { return myVelDes.getDesired(); }
  virtual double getVelStrength() const { return myVelDes.getStrength(); }
  virtual double getHeading() const { return myHeading; }
  virtual double getHeadingStrength() const { return myHeadingStrength; }
  virtual double getDeltaHeading() const { return myDeltaHeadingDes.getDesired(); }
  virtual double getDeltaHeadingStrength() const { return myDeltaHeadingDes.getStrength(); }
  virtual double getMaxVel() const { return myMaxVelDes.getDesired(); }
  virtual double getMaxVelStrength() const { return myMaxVelDes.getStrength(); }
  virtual double getMaxNegVel() const { return myMaxNegVelDes.getDesired(); }
  virtual double getMaxNegVelStrength() const { return myMaxNegVelDes.getStrength(); }
  virtual double getMaxRotVel() const { return myMaxRotVelDes.getDesired(); }
  virtual double getMaxRotVelStrength() const { return myMaxRotVelDes.getStrength(); }
  // A null other is ignored. The other's absolute heading is not merged.
  virtual void merge(ZrActionDesired *other) {
    if (other == nullptr) return;
    myVelDes.merge(&other->myVelDes);
    myDeltaHeadingDes.merge(&other->myDeltaHeadingDes);
    myMaxVelDes.merge(&other->myMaxVelDes);
    myMaxNegVelDes.merge(&other->myMaxNegVelDes);
    myMaxRotVelDes.merge(&other->myMaxRotVelDes);
  }
  virtual void startAverage() {
    myVelDes.startAverage();
    myDeltaHeadingDes.startAverage();
    myMaxVelDes.startAverage();
    myMaxNegVelDes.startAverage();
    myMaxRotVelDes.startAverage();
  }
  virtual void addAverage(ZrActionDesired *other) {
    if (other == nullptr) return;
    myVelDes.addAverage(&other->myVelDes);
    myDeltaHeadingDes.addAverage(&other->myDeltaHeadingDes);
    myMaxVelDes.addAverage(&other->myMaxVelDes);
    myMaxNegVelDes.addAverage(&other->myMaxNegVelDes);
    myMaxRotVelDes.addAverage(&other->myMaxRotVelDes);
  }
  virtual void endAverage() {
    myVelDes.endAverage();
    myDeltaHeadingDes.endAverage();
    myMaxVelDes.endAverage();
    myMaxNegVelDes.endAverage();
    myMaxRotVelDes.endAverage();
  }
  // Turns a set absolute heading into a change of heading from the robot's heading.
  virtual void accountForRobotHeading(double robotHeading) {
    // Replaces the change-of-heading channel with the angle from robotHeading to myHeading, as
    // given by ZrMath::subAngle. The flag is cleared either way, so a second call changes nothing.
    if (myHeadingSet) setDeltaHeading(ZrMath::subAngle(myHeading, robotHeading), myHeadingStrength);
    myHeadingSet = false;
  }

  ZrActionDesiredChannel *getVelDesiredChannel() { return &myVelDes; }
  ZrActionDesiredChannel *getDeltaHeadingDesiredChannel() { return &myDeltaHeadingDes; }
  ZrActionDesiredChannel *getMaxVelDesiredChannel() { return &myMaxVelDes; }
  ZrActionDesiredChannel *getMaxNegVelDesiredChannel() { return &myMaxNegVelDes; }
  ZrActionDesiredChannel *getMaxRotVelDesiredChannel() { return &myMaxRotVelDes; }
  bool isHeadingSet() const { return myHeadingSet; }

 protected:
  double myHeading;
  double myHeadingStrength;
  bool myHeadingSet;
  ZrActionDesiredChannel myVelDes;
  ZrActionDesiredChannel myDeltaHeadingDes;
  ZrActionDesiredChannel myMaxVelDes;
  ZrActionDesiredChannel myMaxNegVelDes;
  ZrActionDesiredChannel myMaxRotVelDes;
};
