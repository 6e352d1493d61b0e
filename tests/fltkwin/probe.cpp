// A test plug-in loaded after the main window: every 100 ms it writes what the user
// would see (status panel, menus, view, command window, activity lines, sensor
// buffers) to "probe.txt" in the working folder, so that end-to-end tests driving the
// client with xdotool can check the result of each action.
#include <cstdio>
#include <string>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "Qv.h"
#include "ZrRangeBuffer.h"
#include "fldisp.h"
#include "flframe.h"
#include "flsensor.h"
#include "flstream.h"
#include "flwin.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

namespace {

// The command window's sideways scroll in pixels, which the input keeps to itself.
struct InputScroll : Fl_Input_ {
  static int of(const Fl_Input_* in) { return (in->*&InputScroll::xscroll)(); }
};

std::string describe_focus(QvMainFrame* frame) {
  Fl_Widget* f = Fl::focus();
  if (!f) return "none";
  if (f == frame->win) return "graphics";
  if (dynamic_cast<QvKestrinGraphicStream*>(f)) return "command";
  return "other";
}

// The menu as a list: "label|flags" and "|shortcut" in hex where there is one;
// submenu ends as "<".
void write_menu(FILE* out, Fl_Menu_Bar* mb) {
  const Fl_Menu_Item* items = mb->menu();
  int n = mb->size();
  for (int i = 0; items && i < n; i++) {
    const Fl_Menu_Item& it = items[i];
    if (!it.label())
      fprintf(out, "menu <\n");
    else if (it.shortcut())
      fprintf(out, "menu %s|%d|%x\n", it.label(), it.flags, it.shortcut());
    else
      fprintf(out, "menu %s|%d\n", it.label(), it.flags);
  }
}

// Every shown window: its title, then the labels of the widgets in it.
void write_labels(FILE* out, Fl_Group* g) {
  for (int i = 0; i < g->children(); i++) {
    Fl_Widget* c = g->child(i);
    if (c->label()) fprintf(out, "|%s", c->label());
    if (c->as_group() && !c->as_window()) write_labels(out, c->as_group());
  }
}

void write_windows(FILE* out) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    if (!w->shown() || !w->visible()) continue;
    fprintf(out, "window %s", w->label() ? w->label() : "");
    write_labels(out, w);
    fprintf(out, "\n");
  }
}

// Where a widget's label lies outside it, in its window's coordinates: "left top right
// bottom" as the toolkit places it (the label is drawn to the left of the widget,
// ending 3 pixels before it, or above it, centred).
bool outside_label(Fl_Widget* c, int* box) {
  Fl_Align a = c->align();
  if (!c->label() || !*c->label() || (a & FL_ALIGN_INSIDE)) return false;
  int lw = 0, lh = 0;
  fl_font(c->labelfont(), c->labelsize());
  fl_measure(c->label(), lw, lh, 0);
  if ((a & FL_ALIGN_LEFT) && !(a & (FL_ALIGN_TOP | FL_ALIGN_BOTTOM))) {
    box[0] = c->x() - 3 - lw;
    box[1] = c->y() + (c->h() - lh) / 2;
  } else if ((a & FL_ALIGN_TOP) && !(a & (FL_ALIGN_LEFT | FL_ALIGN_RIGHT))) {
    box[0] = c->x() + (c->w() - lw) / 2;
    box[1] = c->y() - lh;
  } else {
    return false;
  }
  box[2] = box[0] + lw;
  box[3] = box[1] + lh;
  return true;
}

// The outside labels of every shown window: "label <title>|<label>=l t r b".
void write_label_boxes(FILE* out, const char* title, Fl_Group* g) {
  for (int i = 0; i < g->children(); i++) {
    Fl_Widget* c = g->child(i);
    int box[4];
    if (outside_label(c, box))
      fprintf(out, "label %s|%s=%d %d %d %d\n", title, c->label(), box[0], box[1], box[2], box[3]);
    if (c->as_group() && !c->as_window()) write_label_boxes(out, title, c->as_group());
  }
}

// The main window's panes as "x y w h", and each status field with the width of the
// text it shows.
void write_layout(FILE* out, QvMainFrame* frame) {
  auto geom = [out](const char* name, Fl_Widget* w) {
    if (w) fprintf(out, "%s=%d %d %d %d\n", name, w->x(), w->y(), w->w(), w->h());
  };
  geom("frame", frame);
  geom("pane_status", frame->statlist[0]->parent());
  geom("pane_view", frame->win->parent());
  geom("pane_map", frame->win);
  geom("pane_command", dynamic_cast<QvKestrinGraphicStream*>(QvKestrinStream::GetDefaultStream()));
  geom("pane_behaviors", frame->behavior_button);
  geom("pane_motors", frame->motor_button);
  for (int i = 0; i < 10; i++) {
    Fl_Value* f = frame->statlist[i];
    fl_font(FL_HELVETICA_BOLD, f->labelsize());
    fprintf(out, "field%d=%d %d %d %d %d\n", i, f->x(), f->y(), f->w(), f->h(),
            static_cast<int>(fl_width(f->text()) + 0.5));
  }
}

void write_buffers(FILE* out, const char* tag, QvRangeDevice* dev) {
  if (!dev) return;
  ZrRangeBuffer* cur = dev->getCurrent();
  ZrRangeBuffer* acc = dev->getAccum();
  fprintf(out, "%s_name=%s\n", tag, dev->getName());
  fprintf(out, "%s_current=%u/%u\n", tag, cur->getNumReadings(), cur->getSize());
  fprintf(out, "%s_accum=%u/%u\n", tag, acc->getNumReadings(), acc->getSize());
  fprintf(out, "%s_draw=%d %d\n", tag, dev->curDraw ? 1 : 0, dev->accumDraw ? 1 : 0);
  flsensor* panel = static_cast<flsensor*>(dev->paramWin);
  fprintf(out, "%s_panel=%s\n", tag, panel ? (panel->win->shown() ? "shown" : "hidden") : "none");
  if (panel)
    fprintf(out, "%s_panel_values=%g %g\n", tag, panel->current_val->value(),
            panel->accum_val->value());
}

void dump(const char* path) {
  QvMainFrame* frame = dynamic_cast<QvMainFrame*>(QvFr::Current());
  if (!frame) return;
  std::string tmp = std::string(path) + ".tmp";
  FILE* out = fopen(tmp.c_str(), "w");
  if (!out) return;
  QvRobot* robot = Qv::robot();
  for (int i = 0; i < 10; i++) fprintf(out, "stat%d=%s\n", i, frame->statlist[i]->text());
  fprintf(out, "behaviors=%d\n", frame->behavior_button->value());
  fprintf(out, "connected=%d\n", robot->isConnected() ? 1 : 0);
  fprintf(out, "direct=%d\n", robot->isDirectMotion() ? 1 : 0);
  fprintf(out, "server=%s\n", qvComServer.c_str());
  fprintf(out, "pose=%.1f %.1f %.1f\n", robot->getX(), robot->getY(), robot->getTh());
  fprintf(out, "vel=%.1f\n", robot->getVel());
  QvWindow* w = frame->win;
  fprintf(out, "view=%.4f %.1f %.1f %d %d %d\n", w->scale, w->offx, w->offy, w->displayCycle,
          w->displayLocal ? 1 : 0, w->displayRobot ? 1 : 0);
  fprintf(out, "focus=%s\n", describe_focus(frame).c_str());
  // A world load frees the list it replaces once it holds the robot lock.
  robot->lock();
  int walls = Qv::artList && Qv::artList->Artifacts() ? Qv::artList->Artifacts()->getNum() : -1;
  robot->unlock();
  fprintf(out, "walls=%d\n", walls);
  fprintf(out, "robot_visible=%d artifacts_visible=%d\n",
          static_cast<QvArtifact*>(robot)->visible ? 1 : 0,
          Qv::artList && Qv::artList->visible ? 1 : 0);
  fprintf(out, "activity_shown=%d\n", frame->actWin && frame->actWin->shown() ? 1 : 0);
  write_buffers(out, "sonar", Qv::sonar());
  write_buffers(out, "laser", Qv::laser());
  write_menu(out, frame->menubar());
  write_windows(out);
  write_layout(out, frame);
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->shown() && w->visible()) write_label_boxes(out, w->label() ? w->label() : "", w);
  if (frame->actWin) {
    Fl_Select_Browser* b = frame->actWin->actBrowser;
    fl_font(b->textfont(), b->textsize());
    fprintf(out, "act_font_h=%d\n", fl_height());
    for (int i = 1; i <= b->size(); i++) fprintf(out, "act %s\n", b->text(i) ? b->text(i) : "");
  }
  QvKestrinGraphicStream* cmd =
      dynamic_cast<QvKestrinGraphicStream*>(QvKestrinStream::GetDefaultStream());
  if (cmd) {
    fprintf(out, "cursor=%d output_position=%d size=%d\n", cmd->position(), cmd->OutputPosition(),
            cmd->size());
    fprintf(out, "xscroll=%d\n", InputScroll::of(cmd));
    fprintf(out, "----text----\n%s", cmd->value());
  }
  fclose(out);
  rename(tmp.c_str(), path);
}

class Probe : public QvUTask {
 public:
  Probe() : QvUTask("fltkwin probe", 0) {}
  void process() override {
    Fl::lock();
    dump("probe.txt");
    Fl::unlock();
  }
};

}  // namespace

extern "C" void qvLoadInit() { new Probe(); }
