// The planner panel with test commands: a smaller "&Gradient" menu, the "Grad
// Parameters" window, a mouse handler that computes the planner's fields at once, and
// the script commands "test_global", "reset_map" and "test_obs". It fills only the
// planner's builder hook.
#include "Qv.h"
#include "QvGrad.h"
#include "flframe.h"
#include "flgradpanel.h"
#include "flpanel.h"
#include "flwin.h"

#include <FL/Enumerations.H>

namespace {

// The last goal picked with the mouse.
ZrPose goal_point(0, 0, 0);

// Keeps the planning step of the robot thread off the grid while the caller works on
// it (the robot thread holds the robot lock for each whole cycle).
class RobotLock {
 public:
  RobotLock() : robot(Qv::robot()) {
    if (robot) robot->lock();
  }
  ~RobotLock() {
    if (robot) robot->unlock();
  }
  RobotLock(const RobotLock&) = delete;
  RobotLock& operator=(const RobotLock&) = delete;

 private:
  QvRobot* robot;
};

// Takes a left click with Shift held: the goal and the fields are computed here, in the
// window thread, and the planner is marked active without a search.
int grad_button_fn(int x, int y, int button, int modifiers, QvWin* win) {
  if (button != FL_BUTTON1 || !(modifiers & FL_SHIFT)) return 0;
  double wx = 0, wy = 0;
  if (win) win->Coords(&wx, &wy, x, y);
  qvMessage("Loc: %f %f", wx, wy);
  goal_point.setX(wx);
  goal_point.setY(wy);
  if (my_grad) {
    RobotLock lock;
    my_grad->ResetGoal(goal_point);
    my_grad->CalcField(-1);
    my_grad->doGoal = true;
  }
  return 1;
}

void qvGradFrameGUI(QvGradGrid* grid, QvFr* fr) {
  QvFrame* frame = dynamic_cast<QvFrame*>(fr);
  if (!frame || !grid) return;
  FlPanelLock lock;
  if (frame->Win()) {
    frame->Win()->Add(grid);
    frame->Win()->AddButtonHandler(grad_button_fn, 0);
  }
  frame->AddMenuItem("&Gradient/Display/Accel", grad_display_cb, 2, grid);
  frame->AddMenuItem("&Gradient/Display/Gradient", grad_display_cb, 2, grid);
  frame->AddMenuItem("&Gradient/Display/Path", grad_display_cb, 6, grid);
  frame->AddMenuItem("&Gradient/Display/Goal", grad_display_cb, 6, grid);
  frame->AddMenuItem("&Gradient/Use Sonars", grad_sonar_cb, 6, grid);
  frame->AddMenuItem("&Gradient/Use LRF", grad_lrf_cb, 6, grid);
  frame->AddMenuItem("&Gradient/Artifact Obstacles", grad_artifact_cb, 2, grid);
  frame->AddMenuItem("&Gradient/Parameters...", grad_cb, 0, grid);
  grad_build_params(grid);
}

// A second planner grid over a fixed part of the map, shown and made the current one.
void test_global() {
  QvVector bounds(10000, 15000, 15000, 20000);
  QvGradGrid* grid = new QvGradGrid(100, &bounds);
  grid->AddToFrame(QvFr::Current());
  RobotLock lock;
  my_grad = grid;
  if (theGradAction) theGradAction->SetGrid(grid);
}

// The map's artifacts as the only obstacles, over the whole map, without periodic
// replanning.
void reset_map() {
  QvGradGrid* grid = my_grad;
  if (!grid) return;
  grid->UseArtifacts(true);
  grid->useSonar(false);
  grid->useLRF(false);
  QvArtifactList* list = QvArtifactList::current();
  if (list) {
    QvVector bounds = list->Bounds();
    grid->SetGradSize(grid->getGridRes(), bounds);
  }
  grid->gcalcCycleNum = 100000000;
}

void test_obs() {
  QvGradGrid* grid = my_grad;
  if (!grid) return;
  RobotLock lock;
  grid->CalcObs();
}

}  // namespace

extern "C" void qvLoadInit() {
  qvGradFrameFn = qvGradFrameGUI;
  qvAddEvalFn("test_global", test_global, QV_VOID, 0);
  qvAddEvalFn("reset_map", reset_map, QV_VOID, 0);
  qvAddEvalFn("test_obs", test_obs, QV_VOID, 0);
}
