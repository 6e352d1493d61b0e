// The localization panel plug-in: the "&Localize" menu, the "Localization Parameters"
// window and the sample set drawn in the graphics window. It fills the localization's
// two hooks when loaded; the builder runs when a script first creates the sample set.
#include "Qv.h"
#include "QvMonte.h"
#include "flframe.h"
#include "flpanel.h"
#include "flwin.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

namespace {

// The parameter window's sliders, none until the builder has made them.
Fl_Value_Slider* size_val = nullptr;
Fl_Value_Slider* gain_val = nullptr;
Fl_Value_Slider* dist_val = nullptr;
Fl_Value_Slider* angle_val = nullptr;

// Adding 0.5 and truncating rounds to the nearest integer for the non-negative values the sliders
// here produce, e.g. 12.5 gives 13 and 12.4 gives 12.
int rounded(double v) { return static_cast<int>(v + 0.5); }

// Declared ahead because the builder calls it before its definition.
void qvSampleUpdateGUI(QvSamples* samples, QvFr* frame);

void monte_display_cb(Fl_Widget* w, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (!samples || !item) return;
  bool on = fl_panel_on(item);
  if (fl_panel_is(item, "Samples"))
    samples->DisplaySamples(on);
  else if (fl_panel_is(item, "Grid"))
    samples->DisplayGrid(on);
  else if (fl_panel_is(item, "Best"))
    samples->DisplayBest(on);
}

// Only the two Update items are recognized: "Update Samples" drives updateFlag and "Update Robot
// Pos" drives updatePoseFlag, each set to the item's checked state.
void monte_update_cb(Fl_Widget* w, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (!samples || !item) return;
  if (fl_panel_is(item, "Update Samples"))
    samples->updateFlag = fl_panel_on(item);
  else if (fl_panel_is(item, "Update Robot Pos"))
    samples->updatePoseFlag = fl_panel_on(item);
}

// InitUpdate runs for both Sample Set items before the set is reseeded. "Center On Robot" seeds a
// Gaussian around the robot's current pose with the extra arguments 0, 300, 300 and 5; without a
// robot only InitUpdate happens.
void monte_reset_cb(Fl_Widget* w, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  const Fl_Menu_Item* item = fl_panel_picked(w);
  if (!samples || !item) return;
  samples->InitUpdate();
  if (fl_panel_is(item, "Center On Robot")) {
    QvRobot* robot = Qv::robot();
    if (robot) samples->SetGauss(robot->getX(), robot->getY(), robot->getTh(), 0, 300, 300, 5);
  } else if (fl_panel_is(item, "Uniform")) {
    samples->SetUniform();
  }
}

// Nothing changes without a sample set or a current artifact list; otherwise the grid is rebuilt
// over the list's bounds.
void monte_map_cb(Fl_Widget*, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  QvArtifactList* list = QvArtifactList::current();
  if (!samples || !list) return;
  QvVector bounds = list->Bounds();
  // The grid and the wall map are replaced under the robot lock, so the robot thread
  // starts no update meanwhile, and after any running update has returned.
  QvRobot* robot = Qv::robot();
  if (robot) robot->lock();
  samples->ResetAsyncTask();
  samples->CreateGrid(100.0, bounds, list, 8100.0);
  samples->GridSmearDist(300);
  // The wall buckets are rebuilt before the lock is released, so no update can see the new grid
  // together with the old buckets.
  qvSetupWallBuckets();
  if (robot) robot->unlock();
}

// The window exists only after qvSampleFrameGUI has run; before that this item does nothing.
void monte_cb(Fl_Widget*, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  if (samples && samples->monte_params) static_cast<Fl_Window*>(samples->monte_params)->show();
}

// The slider's value is truncated to an integer, which loses nothing here because the Size slider
// moves in steps of 500.
void size_cb(Fl_Widget* w, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  if (samples) samples->SetNum(static_cast<int>(static_cast<Fl_Valuator*>(w)->value()));
}

void gain_cb(Fl_Widget* w, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  if (samples) samples->Gain(rounded(static_cast<Fl_Valuator*>(w)->value()));
}

void dist_cb(Fl_Widget* w, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  if (samples) samples->move_ds = rounded(static_cast<Fl_Valuator*>(w)->value());
}

void angle_cb(Fl_Widget* w, void* d) {
  QvSamples* samples = static_cast<QvSamples*>(d);
  if (samples) samples->move_da = rounded(static_cast<Fl_Valuator*>(w)->value());
}

// Each slider has a fixed size of 200 by 20 and reports only when the mouse is released, so a drag
// changes the sample set once rather than at every step. The callback receives the sample set as
// its user data.
Fl_Value_Slider* slider(int x, int y, const char* label, Fl_Align align, double lo, double hi,
                        double step, double value, Fl_Callback* cb, QvSamples* samples) {
  Fl_Value_Slider* s = new Fl_Value_Slider(x, y, 200, 20, label);
  s->type(FL_HOR_SLIDER);
  s->selection_color(FL_RED);
  s->align(align);
  s->range(lo, hi);
  s->step(step);
  s->value(value);
  s->callback(cb, samples);
  s->when(FL_WHEN_RELEASE);
  return s;
}

// The hook does nothing unless the frame is a QvFrame. The menu and the parameter window are built
// while both FlPanelLock and FlPanelBuild are held, and the update runs only after the block has
// released them, because qvSampleUpdateGUI takes FlPanelLock itself.
void qvSampleFrameGUI(QvSamples* samples, QvFr* fr) {
  QvFrame* frame = dynamic_cast<QvFrame*>(fr);
  if (!frame || !samples) return;
  {
    FlPanelLock lock;
    FlPanelBuild build;
    if (frame->Win()) frame->Win()->Add(samples);

    frame->AddMenuItem("&Localize/Display/Grid", monte_display_cb, 2, samples);
    frame->AddMenuItem("&Localize/Display/Samples", monte_display_cb, 6, samples);
    frame->AddMenuItem("&Localize/Display/Best", monte_display_cb, 6, samples);
    frame->AddMenuItem("&Localize/Update Samples", monte_update_cb, 6, samples);
    frame->AddMenuItem("&Localize/Update Robot Pos", monte_update_cb, 2, samples);
    frame->AddMenuItem("&Localize/Sample Set/Center On Robot", monte_reset_cb, 0, samples);
    frame->AddMenuItem("&Localize/Sample Set/Uniform", monte_reset_cb, 0, samples);
    frame->AddMenuItem("&Localize/Update Map", monte_map_cb, 0, samples);
    frame->AddMenuItem("&Localize/Parameters...", monte_cb, 0, samples);

    // Each page is a new group opened after the previous page's end(), so all three become tabs of
    // the same Fl_Tabs.
    Fl_Window* win = new Fl_Window(100, 100, 300, 200, "Localization Parameters");
    Fl_Tabs* tabs = new Fl_Tabs(0, 0, 300, 200);
    Fl_Group* page = new Fl_Group(10, 30, 290, 170, "Samples");
    // The slider leaves room on its left for its label inside the page.
    size_val = slider(50, 50, "Size", FL_ALIGN_LEFT, 0, 40000, 500, samples->CurrentSamples(),
                      size_cb, samples);
    page->end();
    page = new Fl_Group(10, 30, 290, 170, "Gain");
    // The slider values start from the sample set's current gain, move_ds and move_da, so opening
    // the window changes nothing until a slider is released.
    gain_val = slider(30, 50, "Gain (percent)", FL_ALIGN_TOP, 0, 100, 2, samples->Gain(), gain_cb,
                      samples);
    page->end();
    page = new Fl_Group(10, 30, 290, 170, "Frequency");
    dist_val = slider(30, 50, "Distance (mm)", FL_ALIGN_TOP, 100, 2000, 10, samples->move_ds,
                      dist_cb, samples);
    angle_val = slider(30, 100, "Angle (deg)", FL_ALIGN_TOP, 2, 40, 2, samples->move_da, angle_cb,
                       samples);
    page->end();
    tabs->end();
    win->end();
    // monte_cb shows the window only through this pointer, and qvSampleUpdateGUI refreshes the
    // sliders only through the four static pointers set above.
    samples->monte_params = win;
  }
  qvSampleUpdateGUI(samples, fr);
}

// The sliders are refreshed whenever they exist, even if the frame is not a QvFrame; the menu
// checks need a QvFrame. The Size slider shows GetNum here, whereas the builder started it from
// CurrentSamples.
void qvSampleUpdateGUI(QvSamples* samples, QvFr* fr) {
  if (!samples) return;
  FlPanelLock lock;
  if (size_val) size_val->value(samples->GetNum());
  if (gain_val) gain_val->value(samples->Gain());
  if (dist_val) dist_val->value(samples->move_ds);
  if (angle_val) angle_val->value(samples->move_da);
  QvFrame* frame = dynamic_cast<QvFrame*>(fr);
  if (!frame) return;
  frame->UpdateMenuItem(samples->displaySamples, "Samples", monte_display_cb);
  frame->UpdateMenuItem(samples->displayGrid, "Grid", monte_display_cb);
  frame->UpdateMenuItem(samples->displayBest, "Best", monte_display_cb);
  frame->UpdateMenuItem(samples->updateFlag, "Update Samples", monte_update_cb);
  frame->UpdateMenuItem(samples->updatePoseFlag, "Update Robot Pos", monte_update_cb);
}

}  // namespace

// Loading only installs the two hooks; the window and menu are built later, when the hook is
// called with a sample set.
extern "C" void qvLoadInit() {
  qvSampleFrameFn = qvSampleFrameGUI;
  qvSampleUpdateFn = qvSampleUpdateGUI;
}
