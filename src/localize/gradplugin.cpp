// The planner plug-in's entry and script functions: they create the one planner grid
// and its two actions and act on them; before the first qvGradInit or qvGradInitRes
// they leave the missing objects alone.
#include "QvGrad.h"

// The single planner grid that both actions and every script function here act on; it stays null
// until qvGradInitRes creates it.
QvGradGrid* my_grad = nullptr;
QvGradAction* theGradAction = nullptr;
QvGradFinalApproachAction* theGradFinalApproachAction = nullptr;
// Set once the script functions are registered, so qvGradInitRes registers them only if the load
// entry has not already done so.
bool qvInternalGradInitted = false;

// Every call creates two new actions, adds each to the robot with 50 and overwrites the global
// pointers. The grid is created once, over bounds 0, 0, 20000 by 15000, and later calls only
// resize it to res. A positive turn radius gives the gradient action a can-back mode of 1 and zero
// or less gives 0, e.g. qvGradInitRes(100, 300) yields mode 1.
void qvGradInitRes(int res, int turnRadius) {
  qvGradFillCosTable();
  QvRobot* robot = Qv::robot();
  QvGradAction* action = new QvGradAction(500, 200, -100, turnRadius, turnRadius > 0 ? 1 : 0);
  theGradAction = action;
  if (robot != nullptr) robot->addAction(action, 50);
  QvGradFinalApproachAction* final = new QvGradFinalApproachAction(15, 100);
  theGradFinalApproachAction = final;
  if (robot != nullptr) robot->addAction(final, 50);
  QvVector bounds(0, 0, 20000, 15000);
  if (my_grad == nullptr) {
    QvGradGrid* grid = new QvGradGrid(res, &bounds);
    grid->AddToFrame(QvFr::Current());
    my_grad = grid;
  } else {
    my_grad->SetGradSize(res, bounds);
  }
  // Both actions are pointed at the same grid, whether it was just created or resized.
  action->SetGrid(my_grad);
  final->SetGrid(my_grad);
  // The final approach starts inactive, so the gradient action drives until
  // qvGradUseFinalApproach(1) swaps them.
  final->deactivate();
  if (!qvInternalGradInitted) qvInternalGradVelmoraLoadInit();
}

// With a turn radius of 0, the gradient action starts with can-back mode 0.
void qvGradInit() { qvGradInitRes(100, 0); }

// A grid pointer from a script goes to the grid's map overload, whereas qvGradUseMap passes only
// an on/off flag.
void qvGradSetMap(QvGrid* map) {
  if (my_grad != nullptr) my_grad->UseGridMap(map);
}

void qvGradUseMap(int flag) {
  if (my_grad != nullptr) my_grad->UseGridMap(flag != 0);
}

void qvGradUseArtifacts(int flag) {
  if (my_grad != nullptr) my_grad->UseArtifacts(flag != 0);
}

void qvGradUseSonar(int flag) {
  if (my_grad != nullptr) my_grad->useSonar(flag != 0);
}

void qvGradUseLaser(int flag) {
  if (my_grad != nullptr) my_grad->useLRF(flag != 0);
}

// A radius of 0 also forces can-back mode 0, as at initialization; any other radius leaves the
// mode unchanged.
void qvGradSetTurnRadius(int radius) {
  if (theGradAction == nullptr) return;
  theGradAction->setTurnRadius(radius);
  if (radius == 0) theGradAction->setCanBack(0);
}

int qvGradGetTurnRadius() { return theGradAction != nullptr ? theGradAction->getTurnRadius() : 0; }

void qvGradSetCanBack(int mode) {
  if (theGradAction != nullptr) theGradAction->setCanBack(mode);
}

int qvGradGetCanBack() { return theGradAction != nullptr ? theGradAction->getCanBack() : 0; }

// Both values are divided by the grid resolution before being stored, e.g. keepout 300 at
// resolution 100 gives fcost 3.0 and decay 50 gives fdecay 0.5.
void qvGradObsParams(int keepout, int decay) {
  if (my_grad == nullptr) return;
  double res = my_grad->getGridRes();
  my_grad->fcost = keepout / res;
  my_grad->fdecay = decay / res;
}

// The goal always has heading 0 and is passed with true.
void qvGradSetGoal(float x, float y) {
  if (my_grad == nullptr) return;
  ZrPose g(x, y, 0);
  my_grad->SetGoal(g, true);
}

// Any nonzero flag sets doGoal and goalStatus to 1 together, and zero clears both; qvGradStatus
// reports goalStatus and qvGradIsActive reports doGoal.
void qvGradDoGoal(int flag) {
  if (my_grad == nullptr) return;
  if (flag != 0) {
    my_grad->doGoal = true;
    my_grad->goalStatus = 1;
  } else {
    my_grad->doGoal = false;
    my_grad->goalStatus = 0;
  }
}

// The goal is cleared before the robot is told to stop; without a grid neither happens.
void qvGradStop() {
  if (my_grad == nullptr) return;
  qvGradDoGoal(0);
  if (Qv::robot() != nullptr) Qv::robot()->stop();
}

int qvGradStatus() { return my_grad != nullptr ? my_grad->goalStatus : 0; }

int qvGradIsActive() { return my_grad != nullptr && my_grad->doGoal ? 1 : 0; }

void qvGradSetSpeed(int top, int mid, int back) {
  if (theGradAction != nullptr) theGradAction->SetSpeed(top, mid, back);
}

// close sets only the gradient action's near distance, while done goes to both actions, so the
// final approach finishes at the same distance.
void qvGradSetDone(int close, int done) {
  if (theGradAction != nullptr) {
    theGradAction->nearGoal = close;
    theGradAction->doneGoal = done;
  }
  if (theGradFinalApproachAction != nullptr) theGradFinalApproachAction->SetDoneDist(done);
}

void qvGradSetAcc(int acc) {
  if (theGradAction != nullptr) theGradAction->SetAcc(acc);
}

void qvGradSetPnum(int steps) {
  if (my_grad == nullptr) return;
  my_grad->pnum = steps;
  firsttrace = 1;
}

void qvGradSetMax(int width, int height) {
  if (my_grad != nullptr) my_grad->SetMaxBounds(width, height);
}

// The flag decides which of the two actions is active, and the grid's straight-line mode follows
// the final approach. Each object is checked separately, so any that exist are switched even
// before initialization.
void qvGradUseFinalApproach(int flag) {
  if (flag != 0) {
    if (theGradFinalApproachAction != nullptr) theGradFinalApproachAction->activate();
    if (theGradAction != nullptr) theGradAction->deactivate();
    if (my_grad != nullptr) my_grad->useStraightLine = true;
  } else {
    if (theGradFinalApproachAction != nullptr) theGradFinalApproachAction->deactivate();
    if (theGradAction != nullptr) theGradAction->activate();
    if (my_grad != nullptr) my_grad->useStraightLine = false;
  }
}

void qvGradSetFinalApproachSpeed(int speed) {
  if (theGradFinalApproachAction != nullptr) theGradFinalApproachAction->SetSpeed(speed);
}

int qvGradGetFinalApproachSpeed() {
  return theGradFinalApproachAction != nullptr ? theGradFinalApproachAction->GetSpeed() : 0;
}

// The descent reads the fields that the planning step rewrites, so the check holds the
// robot lock.
int check_complete() {
  // Returns 0 without a grid, otherwise 1 only when CheckCompletePath succeeds.
  if (my_grad == nullptr) return 0;
  QvRobot* robot = Qv::robot();
  if (robot != nullptr) robot->lock();
  bool ok = my_grad->CheckCompletePath();
  if (robot != nullptr) robot->unlock();
  return ok ? 1 : 0;
}

void do_reset() {
  if (my_grad != nullptr) my_grad->DoExpand();
}

// With a null list the new grid is returned without a maximum value or map; in either case the
// caller receives the newly allocated grid.
QvGrid* test_grid(QvArtifactList* list) {
  QvGrid* g = new QvGrid;
  if (list == nullptr) return g;
  g->GridMaxVal(10);
  g->CreateGrid(100, list->Bounds(), list, 8100);
  g->GridSmearDist(100);
  return g;
}

// The flag is set only after every function is registered.
void qvInternalGradVelmoraLoadInit() {
  qvAddEvalFn("qvGradInit", qvGradInit, QV_VOID, 0);
  qvAddEvalFn("qvGradInitRes", qvGradInitRes, QV_VOID, 2, QV_INT, QV_INT);
  qvAddEvalFn("qvGradSetMap", qvGradSetMap, QV_VOID, 1, QV_PTR);
  qvAddEvalFn("qvGradUseMap", qvGradUseMap, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradUseArtifacts", qvGradUseArtifacts, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradUseSonar", qvGradUseSonar, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradUseLaser", qvGradUseLaser, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradSetTurnRadius", qvGradSetTurnRadius, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradGetTurnRadius", qvGradGetTurnRadius, QV_INT, 0);
  qvAddEvalFn("qvGradSetCanBack", qvGradSetCanBack, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradGetCanBack", qvGradGetCanBack, QV_INT, 0);
  qvAddEvalFn("qvGradObsParams", qvGradObsParams, QV_VOID, 2, QV_INT, QV_INT);
  qvAddEvalFn("qvGradSetGoal", qvGradSetGoal, QV_VOID, 2, QV_FLOAT, QV_FLOAT);
  qvAddEvalFn("qvGradDoGoal", qvGradDoGoal, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradStop", qvGradStop, QV_VOID, 0);
  qvAddEvalFn("qvGradStatus", qvGradStatus, QV_INT, 0);
  qvAddEvalFn("qvGradIsActive", qvGradIsActive, QV_INT, 0);
  qvAddEvalFn("qvGradSetSpeed", qvGradSetSpeed, QV_VOID, 3, QV_INT, QV_INT, QV_INT);
  qvAddEvalFn("qvGradSetDone", qvGradSetDone, QV_VOID, 2, QV_INT, QV_INT);
  qvAddEvalFn("qvGradSetAcc", qvGradSetAcc, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradSetPnum", qvGradSetPnum, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradSetMax", qvGradSetMax, QV_VOID, 2, QV_INT, QV_INT);
  qvAddEvalFn("qvGradUseFinalApproach", qvGradUseFinalApproach, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradSetFinalApproachSpeed", qvGradSetFinalApproachSpeed, QV_VOID, 1, QV_INT);
  qvAddEvalFn("qvGradGetFinalApproachSpeed", qvGradGetFinalApproachSpeed, QV_INT, 0);
  // The script names "check" and "do_reset" differ from the C functions they call.
  qvAddEvalFn("check", check_complete, QV_INT, 0);
  qvAddEvalFn("do_reset", do_reset, QV_VOID, 0);
  qvInternalGradInitted = true;
}

// Loading clears my_grad before registering, so the first qvGradInitRes after a load creates a
// fresh grid instead of resizing one.
extern "C" void qvLoadInit() {
  my_grad = nullptr;
  qvInternalGradVelmoraLoadInit();
}
