// The planner's motion actions: "Grad Action" follows the gradient path, "Grad Final
// Approach" drives straight at the goal.
#include <climits>
#include <cmath>
#include <cstdio>

#include "QvGrad.h"

namespace {
ZrPose robotPose() {
  QvRobot* r = Qv::robot();
  return r != nullptr ? r->getPose() : ZrPose(0, 0, 0);
}
const double kMax = ZrActionDesired::MAX_STRENGTH;

// Ends the run towards the goal with this status and tells the user why. A goal
// request made since keeps its own status (QvGradGrid::EndRun).
void endRun(QvGradGrid* grad, const char* message, int status) {
  qvMessage("%s", message);
  grad->EndRun(status);
}

// ZrMath::roundInt in doubles: floor(x + 0.49), without the conversion to an int that
// overflows for a radius near INT_MAX (or one set through the action's arguments).
double roundWide(double x) { return std::floor(x + 0.49); }

// The look-ahead point pathDist down the path from start into point; whether it is
// valid. A search that ends in the goal's own cell has no point to give: the goal
// itself is the point to steer at, not the point of an earlier search (or (0, 0)).
bool lookAhead(QvGradGrid* grad, double dist, ZrPose& start, ZrPose& point) {
  QvGradGrid::DescentEnd end = grad->FindPathPoint(dist, start, point);
  if (end == QvGradGrid::DESCENT_GOAL) {
    point.setX(grad->goal.getX());
    point.setY(grad->goal.getY());
  }
  return end == QvGradGrid::DESCENT_FAR;
}
}  // namespace

// ---------------------------------------------------------------- QvGradAction

QvGradAction::QvGradAction(int vTop, int vMid, int vBack, int tRadius, int cBack)
    : ZrAction("Grad Action", ""),
      nearGoal(700),
      doneGoal(300),
      newGoalCB(this, &QvGradAction::newGoal),
      velBack(vBack),
      turnRadius(tRadius),
      lastBacked(0, 0, 0),
      backing(false),
      canBack(cBack),
      velSlow(20),
      velMid(vMid),
      velTop(vTop),
      lowAngle(5),
      highAngle(25),
      grad(nullptr),
      pathPoint(0, 0, 0),
      pathDist(400),
      pathFlag(false),
      robotAcc(200),
      safeDegrees(45),
      clearDist(600),
      stalled(false),
      contacts(0),
      escaping(0),
      escapeVel(0),
      escapeFrom(0, 0, 0),
      lastSpeed(0) {
  setNextArgument(ZrArg("Top speed", &velTop, "Top speed for path following. (mm/sec)"));
  setNextArgument(ZrArg("Mid speed", &velMid, "Moderate speed for path following. (mm/sec)"));
  setNextArgument(ZrArg("Back speed", &velBack, "Speed to back up at. (mm/sec)"));
  setNextArgument(ZrArg("turn radius", &turnRadius, "Turn radius within which to back up (mm)"));
  setNextArgument(ZrArg("can back", &canBack,
                        "0 for no backing, 1 for auto-backing (based on turn radius) and 2 for only backing up"));
}

QvGradAction::~QvGradAction() {
  if (grad != nullptr) grad->remNewGoalCallback(&newGoalCB);
}

void QvGradAction::SetGrid(QvGradGrid* g) {
  grad = g;
  if (g != nullptr) g->addNewGoalCallback(&newGoalCB, ZrListPos::FIRST);
}

void QvGradAction::newGoal() {
  backing = false;
  contacts = 0;
  escaping = 0;
}

// Turns a contact into a move away from it, and ends the run at the third; speed is
// the speed to ask for while backing away. True while this step drives the robot.
bool QvGradAction::contactStep(double& speed) {
  QvRobot* r = Qv::robot();
  bool now = r != nullptr && (r->isLeftMotorStalled() || r->isRightMotorStalled());
  bool fresh = now && !stalled;
  stalled = now;
  ZrPose robot = robotPose();
  if (fresh) {
    if (++contacts >= maxContacts) {
      escaping = 0;
      endRun(grad, "Stuck on the way to the goal.", 3);
      speed = 0;
      return true;
    }
    qvMessage("Wall contact on the way to the goal: backing away");
    // Away from the side that hit: a robot that was backing drives forward.
    double away = std::fabs(velBack) > 0 ? std::fabs(velBack) : velSlow;
    escapeVel = lastSpeed < 0 ? away : -away;
    escapeFrom = robot;
    escaping = escapeCycles;
  }
  if (escaping > 0) {
    // Held by the bumpers the robot does not move yet; the cycles count from the
    // contact, so a robot that cannot get away still comes back to the path.
    --escaping;
    if (!now && escapeFrom.findDistanceTo(robot) >= escapeDist) escaping = 0;
  }
  if (escaping == 0) return false;
  speed = escapeVel;
  return true;
}

void QvGradAction::SetSpeed(double top, double mid, double back) {
  velTop = top;
  velMid = mid < top ? mid : top;
  velBack = back > 0 ? -back : back;
}

void QvGradAction::SetAcc(double a) {
  // The braking look-ahead runs until the speed has fallen; without a positive
  // deceleration it would never end.
  if (!(a > 0)) {
    qvMessage("Acceleration %g mm/s/s refused: it must be above 0", a);
    return;
  }
  robotAcc = a;
}

int QvGradAction::getTurnRadius() {
  double r = roundWide(turnRadius);
  if (!(r > INT_MIN)) return r != r ? 0 : INT_MIN;
  return r < INT_MAX ? static_cast<int>(r) : INT_MAX;
}
void QvGradAction::setTurnRadius(int r) { turnRadius = r; }
int QvGradAction::getCanBack() { return canBack; }
void QvGradAction::setCanBack(int c) { canBack = c; }

double QvGradAction::MaxSpeed(double e) {
  double a = std::fabs(e);
  if (a <= lowAngle) return velTop;
  if (a <= highAngle) return velMid + (velTop - velMid) * (highAngle - a) / (highAngle - lowAngle);
  return velSlow;
}

double QvGradAction::CurveSpeed(ZrPose& begin, ZrPose& end) {
  if (grad->GoalDist(begin) < nearGoal) return velMid;
  double gy = grad->GradValY(begin.getX(), begin.getY());
  double gx = grad->GradValX(begin.getX(), begin.getY());
  double descent = ZrMath::radToDeg(std::atan2(gy, gx)) + 180;
  double path = ZrMath::radToDeg(std::atan2(end.getY() - begin.getY(), end.getX() - begin.getX()));
  return MaxSpeed(ZrMath::subAngle(path, descent));
}

bool QvGradAction::isRadiusClear(double radius) {
  if (grad == nullptr) return false;
  double r = roundWide(radius);
  if (!(r > 0) || grad->acc == nullptr) return true;
  ZrPose p = robotPose();
  double rx = p.getX(), ry = p.getY(), res = grad->gridres;
  // A disc that reaches beyond every corner of the window covers all of it, whatever
  // its radius: held there, the scan's coordinates stay finite and exact enough.
  double far = 0;
  for (double cx : {grad->size.x1, grad->size.x2})
    for (double cy : {grad->size.y1, grad->size.y2}) far = std::fmax(far, std::hypot(cx - rx, cy - ry));
  if (r > far + 2 * res) r = std::floor(far + 2 * res);
  double r2 = r * r;
  // Only points inside the window are tested, so the scan starts at its edges: a huge
  // radius costs no more than the window's cells.
  double ylo = ry - r;
  if (ylo < grad->size.y1) ylo += std::floor((grad->size.y1 - ylo) / res) * res;
  double yhi = std::fmin(ry + r, grad->size.y2 + res);
  for (double y = ylo; y < yhi; y += res) {
    double h = std::sqrt(std::fmax(0.0, r2 - (y - ry) * (y - ry)));
    double x = rx - h;
    if (x < grad->size.x1) x += std::floor((grad->size.x1 - x) / res) * res;
    double xhi = std::fmin(rx + h, grad->size.x2 + res);
    for (; x <= xhi; x += res) {
      int k = grad->grid_index(x, y);
      if (k > 0 && grad->acc[k] < 0.001f) return false;
    }
  }
  return true;
}

ZrActionDesired* QvGradAction::fire(ZrActionDesired) {
  myDesired.reset();
  if (!isActive() || grad == nullptr || !grad->doGoal) return nullptr;
  if (!grad->InBounds(grad->goal.getX(), grad->goal.getY())) {
    endRun(grad, "Goal out of bounds", 3);
    return &myDesired;
  }
  ZrPose robot = robotPose();
  double rx = robot.getX(), ry = robot.getY();
  double gd = grad->GoalDist();
  if (gd < doneGoal) {
    myDesired.setVel(0, kMax);
    endRun(grad, "Made it to goal", 2);
    return &myDesired;
  }
  if (grad->GradValX(rx, ry) == 0 && grad->GradValY(rx, ry) == 0) {
    myDesired.setVel(0, kMax);
    endRun(grad, "Cannot get to goal", 3);
    return &myDesired;
  }
  double away = 0;
  if (contactStep(away)) {
    // Straight away from the contact: no turn until the robot is clear of it.
    myDesired.setVel(away, kMax);
    myDesired.setDeltaHeading(0, kMax);
    lastSpeed = away;
    return &myDesired;
  }
  pathFlag = lookAhead(grad, pathDist, robot, pathPoint);
  double heading = ZrMath::radToDeg(std::atan2(pathPoint.getY() - ry, pathPoint.getX() - rx));
  double e = ZrMath::subAngle(heading, robot.getTh());
  double speed = gd < nearGoal ? velMid : MaxSpeed(e);

  // Brake in time for a sharp turn ahead: walk the path in 200 mm steps while the
  // speed, braking at robotAcc, is still above the moderate speed.
  double v = speed, dist = 0;
  ZrPose P = robot;
  while (v > velMid && pathFlag) {
    double w2 = v * v - 400 * robotAcc;
    dist += 200;
    if (w2 < 0) break;
    v = std::sqrt(w2);
    grad->CalcPathPoint(200, P, P);
    pathFlag = lookAhead(grad, pathDist, P, pathPoint);
    double c = CurveSpeed(P, pathPoint);
    if (c < v) {
      speed = std::sqrt(c * c + 2 * dist * robotAcc);
      v = c;
    }
  }

  bool turnTest = canBack == 2 || (canBack == 1 && std::fabs(e) > safeDegrees);
  if (turnTest) {
    // While backing, a larger disc must be free before the robot turns again.
    bool clear = isRadiusClear(backing ? turnRadius + 100 : turnRadius);
    double b = std::fabs(ZrMath::subAngle(e, 180));
    bool back = true;
    if (canBack == 1 && !clear && b > safeDegrees) {
      std::printf("Stuck %f\n", b);
      std::fflush(stdout);
      myDesired.setVel(0, kMax);
      myDesired.setDeltaHeading(0, kMax);
      endRun(grad, "Stuck on the way to the goal.", 3);
      return &myDesired;
    }
    if (clear && canBack != 2) {
      if (backing && lastBacked.findDistanceTo(robot) > clearDist && b < safeDegrees) {
        back = true;
      } else {
        if (backing) {
          std::printf("Finished clearing\n");
          std::fflush(stdout);
          backing = false;
        }
        back = false;
      }
    }
    if (back) {
      backing = true;
      speed = velBack < -speed ? velBack : -speed;
      heading = ZrMath::subAngle(heading, 180);
      if (!clear) lastBacked = robot;
    }
  }
  myDesired.setVel(speed, kMax);
  myDesired.setHeading(heading, kMax);
  lastSpeed = speed;
  return &myDesired;
}

// ---------------------------------------------------------------- QvGradFinalApproachAction

QvGradFinalApproachAction::QvGradFinalApproachAction(int doneDist, int speed)
    : ZrAction("Grad Final Approach", ""),
      myNewGoalCB(this, &QvGradFinalApproachAction::newGoal),
      myDoneDist(doneDist),
      mySpeed(speed),
      grad(nullptr) {
  setNextArgument(ZrArg("Done distance", &myDoneDist, "Distance to goal for when to be done (mm)"));
  setNextArgument(ZrArg("Speed", &mySpeed, "Speed to drive to goal at (mm/sec)"));
}

QvGradFinalApproachAction::~QvGradFinalApproachAction() {
  if (grad != nullptr) grad->remNewGoalCallback(&myNewGoalCB);
}

void QvGradFinalApproachAction::SetGrid(QvGradGrid* g) {
  grad = g;
  if (g != nullptr) g->addNewGoalCallback(&myNewGoalCB, ZrListPos::FIRST);
}

void QvGradFinalApproachAction::newGoal() { qvMessage("new goal"); }
void QvGradFinalApproachAction::SetSpeed(int s) { mySpeed = s; }
int QvGradFinalApproachAction::GetSpeed() { return mySpeed; }
void QvGradFinalApproachAction::SetDoneDist(int d) { myDoneDist = d; }
int QvGradFinalApproachAction::GetDoneDist() { return myDoneDist; }

ZrActionDesired* QvGradFinalApproachAction::fire(ZrActionDesired) {
  myDesired.reset();
  if (!isActive() || grad == nullptr || !grad->doGoal) return nullptr;
  if (!grad->InBounds(grad->goal.getX(), grad->goal.getY())) {
    endRun(grad, "Goal out of bounds", 3);
    return &myDesired;
  }
  if (!grad->CheckCompletePath()) {
    myDesired.setVel(0, kMax);
    endRun(grad, "Cannot get to goal", 3);
    return &myDesired;
  }
  ZrPose robot = robotPose();
  double a = robot.findAngleTo(grad->goal);
  double d = robot.findDistanceTo(grad->goal);
  if (mySpeed < 0) a = ZrMath::addAngle(a, 180);
  if (d < myDoneDist) {
    myDesired.setDeltaHeading(0, kMax);
    myDesired.setVel(0, kMax);
    endRun(grad, "Made it to goal", 2);
    return &myDesired;
  }
  if (std::fabs(ZrMath::subAngle(a, robot.getTh())) > 1) {
    myDesired.setHeading(a, kMax);
    myDesired.setVel(0, kMax);
    return &myDesired;
  }
  double v = std::sqrt(10 * d);
  double limit = std::fabs(static_cast<double>(mySpeed));
  if (v > limit) v = limit;
  if (mySpeed < 0) v = -v;
  myDesired.setVel(v, kMax);
  myDesired.setHeading(a, kMax);
  return &myDesired;
}
