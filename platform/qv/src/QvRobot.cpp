/*
 * Draws the robot at its pose as a circle sized 2·r plus a line from (0,0) to (r,0) in the pose's
 * frame. r is the robot radius, or 250 when the radius is not positive.
 */
#include "QvRobot.h"

#include "QvWin.h"

QvRobot::QvRobot() : QvArtifact(QV_ART_ROBOT, true) { color = 1; }

QvRobot::~QvRobot() {}

void QvRobot::draw(QvWin* w) {
  ZrPose p = getPose();
  double r = getRobotRadius();
  if (!(r > 0)) r = 250;
  w->PenColor(color);
  w->Circle(0, 0, 2 * r, &p);
  w->Vector(0, 0, r, 0, &p);
  w->PenColor(0);
}
