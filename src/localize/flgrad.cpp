// The planner panel plug-in: the "&Gradient" menu, the "Grad Parameters" window, the
// planner grid drawn in the graphics window and a mouse handler that turns a click into
// a planner goal. It fills both of the planner's hooks when loaded; the builder runs
// when a script first creates the planner grid.
#include "Qv.h"
#include "QvGrad.h"
#include "flframe.h"
#include "flgradpanel.h"
#include "flpanel.h"
#include "flwin.h"

#include <FL/Enumerations.H>

namespace {

// While true, a plain left click in the graphics window sets a goal.
bool grad_left_click_goes_to_goal = false;

void qvGradLeftClickGoesToGoal(int on) { grad_left_click_goes_to_goal = (on != 0); }

void grad_scan_map_cb(Fl_Widget* w, void* d) {
  QvGradGrid* grid = static_cast<QvGradGrid*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (grid && item) grid->UseGridMap(fl_panel_on(item));
}

void grad_left_click_cb(Fl_Widget* w, void*) {
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (item) grad_left_click_goes_to_goal = fl_panel_on(item);
}

// Takes a left click with Shift held, or a plain one while left clicks go to the goal;
// the goal is only recorded here, the planning step searches in the robot thread.
int grad_button_fn(int x, int y, int button, int modifiers, QvWin* win) {
  if (button != FL_BUTTON1) return 0;
  if (!(modifiers & FL_SHIFT) && !grad_left_click_goes_to_goal) return 0;
  double wx = 0, wy = 0;
  if (win) win->Coords(&wx, &wy, x, y);
  qvMessage("Goal: %.0f %.0f", wx, wy);
  qvGradSetGoal(static_cast<float>(wx), static_cast<float>(wy));
  return 1;
}

void qvGradUpdateGUI(QvGradGrid* grid, QvFr* fr) {
  QvFrame* frame = dynamic_cast<QvFrame*>(fr);
  if (!grid || !frame) return;
  FlPanelLock lock;
  frame->UpdateMenuItem(grid->sonarFlag, "Use Sonars", grad_sonar_cb);
  frame->UpdateMenuItem(grid->lrfFlag, "Use LRF", grad_lrf_cb);
  frame->UpdateMenuItem(grid->useArtifacts, "Use Artifacts", grad_artifact_cb);
  frame->UpdateMenuItem(grid->useGridMap, "Use Scan Map", grad_scan_map_cb);
  frame->UpdateMenuItem(grad_left_click_goes_to_goal, "Left Click goes to Goal",
                        grad_left_click_cb);
}

void qvGradFrameGUI(QvGradGrid* grid, QvFr* fr) {
  QvFrame* frame = dynamic_cast<QvFrame*>(fr);
  if (!frame || !grid) return;
  {
    FlPanelLock lock;
    if (frame->Win()) {
      frame->Win()->Add(grid);
      frame->Win()->AddButtonHandler(grad_button_fn, 0);
    }
    frame->AddMenuItem("&Gradient/Display/Accel", grad_display_cb, 2, grid);
    frame->AddMenuItem("&Gradient/Display/Gradient", grad_display_cb, 2, grid);
    frame->AddMenuItem("&Gradient/Display/Path", grad_display_cb, 6, grid);
    frame->AddMenuItem("&Gradient/Display/Goal", grad_display_cb, 6, grid);
    frame->AddMenuItem("&Gradient/Left Click goes to Goal", grad_left_click_cb, 6, nullptr);
    frame->AddMenuItem("&Gradient/Use Sonars", grad_sonar_cb, 6, grid);
    frame->AddMenuItem("&Gradient/Use LRF", grad_lrf_cb, 6, grid);
    frame->AddMenuItem("&Gradient/Use Artifacts", grad_artifact_cb, 2, grid);
    frame->AddMenuItem("&Gradient/Use Scan Map", grad_scan_map_cb, 2, grid);
    frame->AddMenuItem("&Gradient/Parameters...", grad_cb, 0, grid);
    grad_build_params(grid);
  }
  qvGradUpdateGUI(grid, fr);
}

}  // namespace

extern "C" void qvLoadInit() {
  qvGradFrameFn = qvGradFrameGUI;
  qvGradUpdateFn = qvGradUpdateGUI;
  qvAddEvalFn("qvGradLeftClickGoesToGoal", qvGradLeftClickGoesToGoal, QV_VOID, 1, QV_INT);
}
