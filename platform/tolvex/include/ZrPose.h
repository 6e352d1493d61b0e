// A planar pose: x and y in millimetres, heading in degrees.
#pragma once

#include <cmath>

#include "ZrLog.h"
#include "ZrMath.h"

class ZrPose {
 public:
  // The heading is stored as given; the setters fold it into (-180, 180].
  ZrPose(double x = 0, double y = 0, double th = 0) : myX(x), myY(y), myTh(th) {}
  ZrPose(const ZrPose &pose) : myX(pose.myX), myY(pose.myY), myTh(pose.myTh) {}
  ZrPose &operator=(const ZrPose &pose) {
    myX = pose.myX;
    myY = pose.myY;
    myTh = pose.myTh;
    return *this;
  }
  virtual ~ZrPose() {}

  virtual void setPose(double x, double y, double th) {
    setX(x);
    setY(y);
    setTh(th);
  }
  virtual void setPose(ZrPose pose) {
    setX(pose.myX);
    setY(pose.myY);
    setTh(pose.myTh);
  }
  virtual double findDistanceTo(ZrPose pose) { return ZrMath::distanceBetween(myX, myY, pose.myX, pose.myY); }
  // Bearing from this position to the other, in [-180, 180], not folded.
  virtual double findAngleTo(ZrPose pose) { return ZrMath::radToDeg(std::atan2(pose.myY - myY, pose.myX - myX)); }
  virtual void print() { ZrLog::log(0, "%.0f %.0f %.1f", myX, myY, myTh); }

  void setX(double x) { myX = x; }
  void setY(double y) { myY = y; }
  void setTh(double th) { myTh = ZrMath::fixAngle(th); }
  double getX() const { return myX; }
  double getY() const { return myY; }
  double getTh() const { return myTh; }

 protected:
  double myX;
  double myY;
  double myTh;
};
