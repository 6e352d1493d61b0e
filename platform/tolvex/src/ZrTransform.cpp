#include "ZrTransform.h"

void ZrTransform::setTransform(ZrPose pose, ZrPose origin) {
  // A point p of the origin's frame lies in the world at origin + R(origin.th) p, and
  // in pose's frame at R(-pose.th) (world - pose). doTransform rotates by -(angle of
  // myCos, mySin), so that angle is pose.th - origin.th.
  double rotation = pose.getTh() - origin.getTh();
  myCos = ZrMath::cos(rotation);
  mySin = ZrMath::sin(rotation);
  myTh = ZrMath::fixAngle(origin.getTh() - pose.getTh());
  double dx = origin.getX() - pose.getX();
  double dy = origin.getY() - pose.getY();
  double c = ZrMath::cos(pose.getTh());
  double s = ZrMath::sin(pose.getTh());
  myX = dx * c + dy * s;
  myY = -dx * s + dy * c;
}
