// Menu callbacks and the parameter window shared by the two planner panels.
#include "QvGrad.h"
#include "flgradpanel.h"
#include "flpanel.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Window.H>

// One callback serves all four Display items, telling them apart by the picked item's label and
// setting the matching display flag to the item's checked state. A label other than these four
// changes nothing, and a null grid or no picked item returns before any flag is read.
void grad_display_cb(Fl_Widget* w, void* d) {
  QvGradGrid* grid = static_cast<QvGradGrid*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (!grid || !item) return;
  bool on = fl_panel_on(item);
  if (fl_panel_is(item, "Accel"))
    grid->displayAcc = on;
  else if (fl_panel_is(item, "Gradient"))
    grid->displayGrad = on;
  else if (fl_panel_is(item, "Path"))
    grid->displayPath = on;
  else if (fl_panel_is(item, "Goal"))
    grid->displayGoal = on;
}

// The grid is the user data given when the menu item was added, and the item's checked state is
// passed on as the new sonar setting; the LRF and artifact callbacks below work the same way.
void grad_sonar_cb(Fl_Widget* w, void* d) {
  QvGradGrid* grid = static_cast<QvGradGrid*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (grid && item) grid->useSonar(fl_panel_on(item));
}

void grad_lrf_cb(Fl_Widget* w, void* d) {
  QvGradGrid* grid = static_cast<QvGradGrid*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (grid && item) grid->useLRF(fl_panel_on(item));
}

void grad_artifact_cb(Fl_Widget* w, void* d) {
  QvGradGrid* grid = static_cast<QvGradGrid*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (grid && item) grid->UseArtifacts(fl_panel_on(item));
}

// Until grad_build_params has stored a window in grad_params, this item does nothing.
void grad_cb(Fl_Widget*, void* d) {
  QvGradGrid* grid = static_cast<QvGradGrid*>(d);
  if (grid && grid->grad_params) static_cast<Fl_Window*>(grid->grad_params)->show();
}

// The end() calls close the groups in reverse order of opening, so the button goes into the page,
// the page into the tabs and the tabs into the window; FlPanelBuild is held for the whole
// construction.
void grad_build_params(QvGradGrid* grid) {
  FlPanelBuild build;
  Fl_Window* win = new Fl_Window(100, 100, 300, 200, "Grad Parameters");
  Fl_Tabs* tabs = new Fl_Tabs(0, 0, 300, 200);
  Fl_Group* page = new Fl_Group(10, 30, 290, 170, "Speeds");
  new Fl_Button(20, 60, 100, 30, "button1");  // a placeholder: no settings yet
  page->end();
  tabs->end();
  win->end();
  grid->grad_params = win;
}
