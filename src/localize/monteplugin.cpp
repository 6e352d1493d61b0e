// Entry of the localization plug-in: the script functions and variables, and the one
// sample set that the first mcSonarInit or mcSonarInitRes creates.
#include <cmath>

#include "Qv.h"
#include "QvFr.h"
#include "QvKestrin.h"
#include "QvMonte.h"
#include "beam.h"
#include "sdist.h"
#include "seg.h"
#include "sonar.h"

// Null until mcSonarInitRes creates it. Each script function below that uses it checks for null
// first and then does nothing, except mcGetObject, which returns it as it is.
QvSamples* montePs = nullptr;
// This is set at the end of qvInternalLocVelmoraLoadInit, so mcSonarInitRes registers the script
// functions itself if that has not run yet.
bool qvInternalLocInitted = false;

// These are file-local. In this file they are only handed to scripts, as the variables registered
// below, which read and write them in place.
static float nearmatch = 50.0f;
static float badmatch = 0.5f;

// pi / 180. The test steps take degrees from scripts and pass radians on, so 90 becomes 1.5708.
static const double kDegToRad = 0.017453292519943295;

namespace {

// The test steps run in the script's thread on the arrays the worker uses: they hold
// the robot lock (no robot cycle meanwhile) and first let a running update end.
class StepHold {
 public:
  // The lock is taken before ResetAsyncTask, so no robot cycle runs between the end of the update
  // and the step. This needs montePs to be set, and each caller checks it first. Without a robot
  // no lock is taken, but the reset still runs.
  StepHold() : robot_(Qv::robot()) {
    if (robot_ != nullptr) robot_->lock();
    montePs->ResetAsyncTask();
  }
  ~StepHold() {
    if (robot_ != nullptr) robot_->unlock();
  }
  StepHold(const StepHold&) = delete;
  StepHold& operator=(const StepHold&) = delete;

 private:
  ZrRobot* robot_;
};

// The distance passes through unchanged, while the turn and the direction are converted from
// degrees: test_move(500, 90, 0) calls Move(500, 1.5708, 0).
void test_move(float d, float dth, float a) {
  if (montePs == nullptr) return;
  StepHold hold;
  montePs->Move(d, dth * kDegToRad, a * kDegToRad);
}

void test_update() {
  if (montePs == nullptr) return;
  StepHold hold;
  montePs->Update(true);
}

void test_update_map() {
  if (montePs != nullptr) montePs->UpdateMapFlag(true);
}

void test_best() {
  if (montePs == nullptr) return;
  StepHold hold;
  montePs->Best(20);
}

void test_resample() {
  if (montePs == nullptr) return;
  StepHold hold;
  montePs->Resample();
}

void test_smear(int n) {
  if (montePs == nullptr) return;
  StepHold hold;
  montePs->GridSmearDist(n);
}

// The value is truncated toward zero, so 0.9 gives 0 and a NaN gives 0.
void test_minprob(float p) {
  if (montePs != nullptr) montePs->SetMinProb(trunc_int(p));
}

void test_maxprob(float p) {
  if (montePs != nullptr) montePs->SetMaxProb(trunc_int(p));
}

// The statics keep the robot pose from the last call, starting at 0, 0, 0. With f 0, the odometry
// since then becomes a distance, a turn and a direction relative to the old heading; for example,
// (0, 0, 0) to (300, 400, 90) gives d 500, dth pi/2 and a 0.927. Any other f skips the move and
// smears the samples instead of placing the robot.
void test_do(int f) {
  static double fx = 0, fy = 0, fth = 0;
  if (montePs == nullptr) return;
  ZrRobot* robot = Qv::robot();
  StepHold hold;
  if (f == 0) {
    double dx = robot->getX() - fx, dy = robot->getY() - fy;
    double dth = ZrMath::degToRad(ZrMath::fixAngle(robot->getTh() - fth));
    double d = std::sqrt(dx * dx + dy * dy);
    double a = std::atan2(dy, dx) - ZrMath::degToRad(ZrMath::fixAngle(fth));
    montePs->Move(d, dth, a);
  }
  montePs->Update(true);
  if (f != 0) {
    montePs->SmearSamples(400, 4);
  } else if (montePs->best != nullptr) {
    robot->moveTo(ZrPose(*montePs->best), true);
  }
  // The pose is read after moveTo, so the next call measures from the pose the robot was set to.
  fx = robot->getX();
  fy = robot->getY();
  fth = robot->getTh();
}

void test_expand(float dxy, float dth) {
  if (montePs == nullptr) return;
  StepHold hold;
  montePs->SmearSamples(dxy, dth);
}

void test_uniform(int cx, int cy, int w, int h) {
  if (montePs != nullptr) montePs->SetUniform(cx, cy, w, h);
}

void test_gauss(float x, float y, float th, float angle, float sx, float sy, float sth) {
  if (montePs != nullptr) montePs->SetGauss(x, y, th, angle, sx, sy, sth);
}

QvSamples* mcGetObject() { return montePs; }

// The drift is divided by 1000 before it reaches QvErrParams, so a script value of 10 becomes
// 0.01.
void mcMoveError(float range, float angle, float drift) {
  if (montePs != nullptr) montePs->MoveError(QvErrParams(range, angle, drift / 1000.0));
}

void mcSetNumSamples(int n) {
  if (montePs != nullptr) montePs->SetNum(n);
}

void mcSetMove(int angle, int distance, int time) {
  if (montePs == nullptr) return;
  montePs->SetMoveDa(angle);
  montePs->SetMoveDs(distance);
  montePs->SetMoveTime(time);
}

void mcSetGain(int p) {
  if (montePs != nullptr) montePs->SetGain(p);
}

// This centres the samples on the current robot pose, with the same spread d in x and y and spread
// a in heading.
void mcSetGauss(float d, float a) {
  if (montePs == nullptr) return;
  ZrRobot* robot = Qv::robot();
  montePs->SetGauss(robot->getX(), robot->getY(), robot->getTh(), 0, d, d, a);
}

// A later call keeps the existing sample set and its count. It resets the motion errors, spreads
// the samples again around the robot pose and rebuilds the grid; 2000 samples apply only at
// creation.
void mcSonarInitRes(int res) {
  QvArtifactList* list = QvArtifactList::current();
  QvVector bounds = list->Bounds();
  QvErrParams errors(0.02, 0.05, 0.00001);
  bool created = false;
  if (montePs == nullptr) {
    montePs = new QvSonarSamples(2000, bounds);
    created = true;
  }
  montePs->MoveError(errors);
  ZrRobot* robot = Qv::robot();
  montePs->SetGauss(robot->getX(), robot->getY(), robot->getTh(), 0, 100, 100, 3);
  {
    // The worker's motion step reads the grid.
    StepHold hold;
    montePs->CreateGrid(res, bounds, list, 8100.0);
    montePs->GridSmearDist(300);
  }
  // Only a new set is added to the frame, so repeated calls do not add it twice.
  if (created) montePs->AddToFrame(QvFr::Current());
  montePs->UpdateFlag(true);
  montePs->UpdatePoseFlag(false);
  montePs->DisplayGrid(false);
  // This registers the script functions if qvInternalLocVelmoraLoadInit has not run yet.
  if (!qvInternalLocInitted) qvInternalLocVelmoraLoadInit();
}

void mcSonarInit() { mcSonarInitRes(100); }

void mcPrintDuringUpdates(int f) {
  if (montePs != nullptr) montePs->printDuringUpdates = f != 0;
}

void mcUpdateRobotPose(int f) {
  if (montePs != nullptr) montePs->UpdatePoseFlag(f != 0);
}

}  // namespace

// Each entry gives the name, the function, the return type, the argument count and the argument
// types, and the count must match the types listed. Variables are registered by address.
void qvInternalLocVelmoraLoadInit() {
  qvAddEvalFn("test_move", test_move, QV_VOID, 3, QV_FLOAT, QV_FLOAT, QV_FLOAT);
  qvAddEvalFn("test_update", test_update, QV_VOID, 0);
  qvAddEvalFn("test_update_map", test_update_map, QV_VOID, 0);
  qvAddEvalFn("test_best", test_best, QV_VOID, 0);
  qvAddEvalFn("test_resample", test_resample, QV_VOID, 0);
  qvAddEvalFn("test_smear", test_smear, QV_VOID, 1, QV_INT);
  qvAddEvalFn("test_minprob", test_minprob, QV_VOID, 1, QV_FLOAT);
  qvAddEvalFn("test_maxprob", test_maxprob, QV_VOID, 1, QV_FLOAT);
  qvAddEvalFn("test_do", test_do, QV_VOID, 1, QV_INT);
  qvAddEvalFn("test_expand", test_expand, QV_VOID, 2, QV_FLOAT, QV_FLOAT);
  qvAddEvalFn("test_uniform", test_uniform, QV_VOID, 4, QV_INT, QV_INT, QV_INT, QV_INT);
  qvAddEvalFn("test_gauss", test_gauss, QV_VOID, 7, QV_FLOAT, QV_FLOAT, QV_FLOAT, QV_FLOAT, QV_FLOAT, QV_FLOAT,
              QV_FLOAT);
  qvAddEvalVar("nearmatch", QV_FLOAT, &nearmatch);
  qvAddEvalVar("badmatch", QV_FLOAT, &badmatch);
  qvAddEvalFn("mcGetObject", mcGetObject, QV_PTR, 0);
  qvAddEvalFn("mcMoveError", mcMoveError, QV_VOID, 3, QV_FLOAT, QV_FLOAT, QV_FLOAT);
  qvAddEvalFn("mcSetNumSamples", mcSetNumSamples, QV_VOID, 1, QV_INT);
  qvAddEvalFn("mcSetMove", mcSetMove, QV_VOID, 3, QV_INT, QV_INT, QV_INT);
  qvAddEvalFn("mcSetGain", mcSetGain, QV_VOID, 1, QV_INT);
  qvAddEvalFn("mcSetGauss", mcSetGauss, QV_VOID, 2, QV_FLOAT, QV_FLOAT);
  qvAddEvalFn("mcSonarInit", mcSonarInit, QV_VOID, 0);
  qvAddEvalFn("mcSonarInitRes", mcSonarInitRes, QV_VOID, 1, QV_INT);
  qvAddEvalFn("mcPrintDuringUpdates", mcPrintDuringUpdates, QV_VOID, 1, QV_INT);
  qvAddEvalFn("mcUpdateRobotPose", mcUpdateRobotPose, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvSetupWallBuckets", qvSetupWallBuckets, QV_VOID, 0);
  qvAddEvalFn("qvGetNearestWall", qvGetNearestWall, QV_VOID, 6, QV_FLOAT, QV_FLOAT, QV_FLOAT, QV_INT, QV_PTR,
              QV_PTR);
  qvAddEvalVar("qvFanHalfNum", QV_INT, &qvFanHalfNum);
  qvAddEvalVar("qvFanHalfAngle", QV_FLOAT, &qvFanHalfAngle);
  qvAddEvalVar("qvSonarDeviation", QV_FLOAT, &qvSonarDeviation);
  qvInternalLocInitted = true;
}

// The script functions are registered first, and then montePs is cleared, so the next
// mcSonarInitRes creates a new sample set.
extern "C" void qvLoadInit() {
  qvInternalLocVelmoraLoadInit();
  montePs = nullptr;
}
