// A planar transform between two frames: rotation and translation.
#pragma once

#include "ZrMath.h"
#include "ZrPose.h"

class ZrTransform {
 public:
  ZrTransform() : myX(0), myY(0), myTh(0), myCos(ZrMath::cos(0)), mySin(ZrMath::sin(0)) {}
  virtual ~ZrTransform() {}

  ZrPose doTransform(ZrPose p) const {
    ZrPose result(0, 0, 0);
    result.setX(myX + p.getX() * myCos + p.getY() * mySin);
    result.setY(myY + p.getY() * myCos - p.getX() * mySin);
    result.setTh(ZrMath::addAngle(p.getTh(), myTh));
    return result;
  }
  // Makes doTransform map a pose given in the frame of origin into the frame of pose:
  // with origin (0, 0, 0) a world pose comes out relative to pose, whose position
  // becomes (0, 0) and whose heading becomes the x axis.
  void setTransform(ZrPose pose, ZrPose origin);

  double getX() const { return myX; }
  double getY() const { return myY; }
  double getTh() const { return myTh; }

 protected:
  double myX;
  double myY;
  double myTh;
  double myCos;
  double mySin;
};
