// Frames: the menu service of QvFrame, the main frame with its status panel, the
// exit dialog, the window thread and the plug-in entry.
#include "flframe.h"

#include <cstdio>
#include <cstring>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "Qv.h"
#include "QvKestrin.h"
#include "QvRangeDevice.h"
#include "ZrLaserScanner.h"
#include "ZrLog.h"
#include "ZrTime.h"
#include "ZrUtil.h"
#include "fldisp.h"
#include "flstream.h"
#include "flwin.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Tile.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

QvFlushTask* flushTask = nullptr;

namespace {

// The menu every frame starts from.
Fl_Menu_Item mt[] = {
    {"&File", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Exit", 0, qvFrame_cb, reinterpret_cast<void*>(1), FL_MENU_DIVIDER, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

// FLTK's own lock serialises FLTK work of other threads with the window thread;
// it is re-entrant, so the window thread's callbacks may take it again.
struct WindowLock {
  WindowLock() { Fl::lock(); }
  ~WindowLock() { Fl::unlock(); }
  WindowLock(const WindowLock&) = delete;
  WindowLock& operator=(const WindowLock&) = delete;
};

void copy_text(char* dst, const char* src) { snprintf(dst, 100, "%s", src ? src : ""); }

}  // namespace

// ---- QvFrame -----------------------------------------------------------------------

QvFrame::QvFrame(int w, int h, const char* title) : QvFr(), Fl_Window(w, h, title) {
  box(FL_NO_BOX);
  Fl_Box* area = new Fl_Box(0, 31, w, h - 31);
  resizable(area);
  mb = new Fl_Menu_Bar(0, 0, w, 30);
  mb->textfont(0);
  mb->menu(mt);
  win = nullptr;
  actWin = nullptr;
}

QvFrame::~QvFrame() = default;

Fl_Menu_Item* QvFrame::AddMenuItem(const char* label, Fl_Callback* cb, int flags, void* data) {
  if (!label) return nullptr;
  WindowLock lock;
  int i = mb->add(label, 0, cb, data, flags);
  redraw();
  if (i < 0) return nullptr;
  return const_cast<Fl_Menu_Item*>(&mb->menu()[i]);
}

Fl_Menu_Item* QvFrame::FindMenuItem(const char* label, Fl_Callback* cb) {
  if (!label && !cb) return nullptr;
  WindowLock lock;
  const Fl_Menu_Item* items = mb->menu();
  int n = mb->size();
  for (int i = 0; items && i < n; i++) {
    const Fl_Menu_Item& it = items[i];
    bool match;
    if (label)
      match = it.label() && !strcmp(it.label(), label) && (!cb || it.callback() == cb);
    else
      match = it.callback() == cb;
    if (match) return const_cast<Fl_Menu_Item*>(&it);
  }
  return nullptr;
}

bool QvFrame::UpdateMenuItem(bool on, const char* label, Fl_Callback* cb) {
  WindowLock lock;
  Fl_Menu_Item* it = FindMenuItem(label, cb);
  if (!it) return false;
  if (on)
    it->set();
  else
    it->clear();
  return true;
}

void QvFrame::addRangeDevice(QvRangeDevice* dev) {
  if (!win || !dev) return;
  WindowLock lock;
  dev->paramWin = nullptr;
  win->Add(dev);
  char label[100];
  snprintf(label, sizeof label, "&Sensors/%s", dev->getName() ? dev->getName() : "");
  AddMenuItem(label, visible_cb, FL_MENU_VALUE, dev);
}

void QvFrame::AddAllSensors() {}

// ---- Fl_Value ----------------------------------------------------------------------

Fl_Value::Fl_Value(int x, int y, int w, int h, const char* label, const char* format)
    : Fl_Widget(x, y, w, h, label) {
  copy_text(str, format);
  copy_text(buf, format);
  align(FL_ALIGN_LEFT);
  labelcolor(FL_BLACK);
  labelfont(0);
  labelsize(14);
  c = FL_BLACK;
}

Fl_Value::~Fl_Value() = default;

void Fl_Value::value(int v) {
  snprintf(buf, sizeof buf, str, v);
  redrawText();
}

void Fl_Value::value(double v) {
  snprintf(buf, sizeof buf, str, v);
  redrawText();
}

void Fl_Value::value(const char* text) {
  if (text) {
    copy_text(str, text);
    copy_text(buf, text);
  }
  redrawText();
}

// A text wider than the box runs on to its right; that strip of the parent is redrawn
// too, so a shorter text leaves nothing of a longer one behind.
void Fl_Value::redrawText() {
  redraw();
  Fl_Group* p = parent();
  if (p && p->x() + p->w() > x() + w())
    p->damage(FL_DAMAGE_ALL, x() + w(), y(), p->x() + p->w() - x() - w(), h());
}

void Fl_Value::draw() {
  fl_color(color());
  fl_rectf(x(), y(), w(), h());
  fl_font(FL_HELVETICA_BOLD, labelsize());
  fl_color(c);
  fl_draw(buf, x(), y() + h() / 2 + fl_height() / 2 - fl_descent());
}

// ---- QvMainFrame -------------------------------------------------------------------

namespace {
struct StatusField {
  const char* label;
  int y;
  const char* format;
};
const StatusField kStatus[10] = {
    {"X:", 40, "%6d"},     {"Y:", 55, "%6d"},      {"Th:", 70, "%6d"},    {nullptr, 95, "%s"},
    {"TV:", 110, "%6d"},   {"RV:", 125, "%6d"},    {"Mpac:", 150, "%6d"}, {"Spac:", 165, "%6d"},
    {"Vpac:", 180, "%6d"}, {"Bat:", 205, "%4.1f"},
};

// The least room that keeps each pane working: the status panel as wide as it is
// built, the map large enough to show the robot among its surroundings, the command
// window at the height it is built with.
constexpr int kStatusMinW = 100;
constexpr int kMapMinW = 100;
constexpr int kMapMinH = 100;
constexpr int kCommandMinH = 120;

// The main frame's panes: the status panel on the left, the view beside it and the
// command window across the bottom. The toolkit's own tile moves its dividers by the
// change of each resize and clamps them at zero, so a window once shrunk too far never
// gets its panes back. This tile places the panes from its size on every resize
// instead: the status panel keeps its width and the command window its height, as
// last set by dragging a divider, and the map takes the rest. Below the least size at
// which every pane works, the panes are laid out for that size and cut off by the
// window.
class QvPaneTile : public Fl_Tile {
 public:
  QvPaneTile(int x, int y, int w, int h) : Fl_Tile(x, y, w, h) {}

  // Called once the panes are built; the hidden limits box bounds the dividers' drags.
  void panes(Fl_Group* status, Fl_Group* view, Fl_Widget* command) {
    status_ = status;
    view_ = view;
    command_ = command;
    statusW_ = status->w();
    commandH_ = command->h();
    // The status panel is tall enough for all its fields and buttons, with a margin
    // below the last one.
    int bottom = status->y();
    for (int i = 0; i < status->children(); i++) {
      Fl_Widget* c = status->child(i);
      if (c->y() + c->h() > bottom) bottom = c->y() + c->h();
    }
    int statusMinH = bottom + 5 - status->y();
    topMinH_ = statusMinH > kMapMinH ? statusMinH : kMapMinH;
    limits_ = new Fl_Box(x(), y(), w(), h());
    limits_->hide();
    add(limits_);
    resizable(limits_);
    placeLimits();
  }

  // The least size of the tile at which every pane works.
  int minW() const { return kStatusMinW + kMapMinW; }
  int minH() const { return topMinH_ + kCommandMinH; }

  void resize(int X, int Y, int W, int H) override {
    if (!status_) {
      Fl_Tile::resize(X, Y, W, H);
      return;
    }
    place(X, Y, W, H);
  }

  int handle(int event) override {
    int r = Fl_Tile::handle(event);
    // A dragged divider sets the sizes that later resizes keep.
    if (r && status_ && (event == FL_DRAG || event == FL_RELEASE)) {
      statusW_ = status_->w();
      commandH_ = command_->h();
    }
    return r;
  }

 private:
  static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

  void place(int X, int Y, int W, int H) {
    int w = W > minW() ? W : minW();
    int h = H > minH() ? H : minH();
    Fl_Widget::resize(X, Y, w, h);
    int sw = clamp(statusW_, kStatusMinW, w - kMapMinW);
    int ch = clamp(commandH_, kCommandMinH, h - topMinH_);
    int top = h - ch;
    status_->resize(X, Y, sw, top);
    view_->resize(X + sw, Y, w - sw, top);
    command_->resize(X, Y + top, w, ch);
    placeLimits();
    redraw();
  }

  // The dividers move within the limits: the status panel no narrower than built, the
  // map and the top row no smaller than they need, the command window no lower. The
  // tile tells its dividers apart by the places it last noted, so it notes them anew.
  void placeLimits() {
    int lw = w() - kStatusMinW - kMapMinW;
    int lh = h() - topMinH_ - kCommandMinH;
    limits_->resize(x() + kStatusMinW, y() + topMinH_, lw > 0 ? lw : 0, lh > 0 ? lh : 0);
    init_sizes();
  }

  Fl_Group* status_ = nullptr;
  Fl_Group* view_ = nullptr;
  Fl_Widget* command_ = nullptr;
  Fl_Box* limits_ = nullptr;
  int statusW_ = 0;
  int commandH_ = 0;
  int topMinH_ = 0;
};
}  // namespace

QvMainFrame::QvMainFrame(int w, int h, const char* title) : QvFrame(w, h, title) {
  // The panes are laid out for at least 200 by 200 pixels.
  int cw = w < 200 ? 200 : w;
  int ch = h < 200 ? 200 : h;
  QvPaneTile* tile = new QvPaneTile(0, 30, cw, ch - 30);

  Fl_Group* status = new Fl_Group(0, 30, 100, ch - 150);
  status->box(FL_DOWN_BOX);
  for (int i = 0; i < 10; i++) {
    statlist[i] = new Fl_Value(40, kStatus[i].y, 45, 15, kStatus[i].label, kStatus[i].format);
    statlist[i]->labelsize(12);
  }
  // The connection state has no label; its box spans the panel, so that its longest
  // text, "no conn", fits.
  statlist[3]->resize(10, kStatus[3].y, 75, 15);
  statlist[10] = nullptr;
  for (int i : {0, 1, 2, 4, 5, 6, 7, 8}) statlist[i]->value(0);
  statlist[3]->value("no conn");
  statlist[3]->color(FL_GREEN);
  statlist[9]->value(12.0);
  behavior_button = new Fl_Light_Button(10, 275, 70, 20, "Behaviors");
  behavior_button->labelsize(11);
  behavior_button->callback(behavior_cb);
  motor_button = new Fl_Button(10, 305, 70, 20, "Motors");
  motor_button->labelsize(11);
  motor_button->callback(motor_cb);
  status->resizable(nullptr);
  status->end();

  Fl_Group* view = new Fl_Group(100, 30, cw - 100, ch - 150);
  view->box(FL_FLAT_BOX);
  win = new QvWindow(100, 30, cw - 100, ch - 150, 20.0);
  view->end();

  QvKestrinGraphicStream* cmd = new QvKestrinGraphicStream(0, ch - 120, cw, 120);
  qvSetDefaultOutput(cmd->StreamIndex());
  // Connection reports of the robot-interface library belong there too: people start
  // the client from a menu and never see its standard output.
  ZrLog::setSink(log_to_command_window, nullptr);

  tile->panes(status, view, cmd);
  tile->end();
  end();
  // The window manager keeps the window at least as large as every pane needs.
  size_range(tile->minW(), 30 + tile->minH());
  AddAllSensors();
  QvFr::Current(this);
}

QvMainFrame::~QvMainFrame() = default;

void QvMainFrame::Process() {
  if (win) win->ServiceRedraw();
  int taken = passCount++;
  if (taken >= 9) {
    passCount = 0;
    ZrRobot* robot = Qv::robot();
    if (robot) {
      statlist[0]->value(static_cast<int>(robot->getX()));
      statlist[1]->value(static_cast<int>(robot->getY()));
      statlist[2]->value(static_cast<int>(robot->getTh()));
      statlist[3]->value(status_string());
      statlist[4]->value(static_cast<int>(robot->getVel()));
      statlist[5]->value(static_cast<int>(robot->getRotVel()));
      statlist[6]->value(robot->getMotorPacCount());
      statlist[7]->value(robot->getSonarPacCount());
      QvLaserDevice* laser = Qv::laser();
      statlist[8]->value(laser && laser->getLaser() ? laser->getLaser()->getLaserPacCount() : 0);
      statlist[9]->value(robot->getBatteryVoltage());
      behavior_button->value(robot->isDirectMotion() ? 0 : 1);
    }
  }
  QvKestrinStream* stream = QvKestrinStream::GetDefaultStream();
  if (stream) stream->AddOutputFlush();
}

const char* status_string() {
  ZrRobot* robot = Qv::robot();
  if (!robot || !robot->isConnected()) return "no conn";
  if (robot->isLeftMotorStalled() || robot->isRightMotorStalled()) return "stall";
  return "power";
}

// ---- callbacks ---------------------------------------------------------------------

void qvFrame_cb(Fl_Widget* w, void* d) {
  if (reinterpret_cast<intptr_t>(d) == 1) exit_cb(w, d);
}

void exit_cb(Fl_Widget*, void*) {
  if (fl_choice("Really exit?", "Cancel", "No", "Yes") != 2) return;
  qvMessage("Exiting");
  if (Qv::robot()) Qv::robot()->stopRunning(true);
  Qv::isExited = true;
}

void behavior_cb(Fl_Widget* w, void*) {
  ZrRobot* robot = Qv::robot();
  if (!robot) return;
  if (static_cast<Fl_Light_Button*>(w)->value())
    robot->clearDirectMotion();
  else
    robot->stop();
}

void motor_cb(Fl_Widget*, void*) {
  if (Qv::robot()) Qv::robot()->enableMotors();
  qvMessage("Enabling motors");
}

void activity_cb(Fl_Widget*, void*) {
  QvFrame* frame = dynamic_cast<QvFrame*>(QvFr::Current());
  if (frame && frame->actWin) frame->actWin->show();
}

// ---- window thread -----------------------------------------------------------------

QvFlushTask::QvFlushTask() {
  lock();
  started = false;
  unlock();
}

QvFlushTask::~QvFlushTask() = default;

void QvFlushTask::task() {
  printf("Starting main frame...\n");
  fflush(stdout);
  ZrRobot* robot = Qv::robot();
  Fl::lock();
  robot->lock();
  Fl::visual(FL_RGB);
  QvMainFrame* frame = new QvMainFrame(500, 500, "Velmora main window");
  Qv::frame = frame;
  frame->show();
  frame->callback(exit_cb);
  if (Qv::sonar()) frame->addRangeDevice(Qv::sonar());
  if (Qv::laser()) frame->addRangeDevice(Qv::laser());
  frame->actWin = new QvActivityFrame(220, 300, false);
  frame->AddMenuItem("&View/Activity Window", activity_cb, 0, nullptr);
  frame->actWin->show();
  frame->actWin->hide();
  robot->unlock();
  Fl::check();

  lock();
  started = true;
  unlock();

  // The window lock is held for each event-processing and refresh pass and released
  // while the thread sleeps.
  while (Fl::check() && !Qv::isExited && getRunning()) {
    frame->Process();
    frame->actWin->Process();
    Fl::unlock();
    ZrUtil::sleep(100);
    Fl::lock();
  }
  Qv::isExited = true;
  qvMessage("Window update task finished");
  Fl::unlock();
}

// ---- plug-in entry -----------------------------------------------------------------

extern "C" void qvLoadInit() {
  // A second load of the plug-in finds the window thread already running.
  if (flushTask) return;
  flushTask = new QvFlushTask();
  flushTask->go();
  ZrTime timer;
  timer.setToNow();
  while (timer.mSecSince() <= 9999) {
    flushTask->lock();
    bool started = flushTask->started;
    flushTask->unlock();
    if (started) return;
    ZrUtil::sleep(100);
  }
  qvMessage("Aysnc Drawing took too long to start up, probable problem.");
  ZrUtil::sleep(2000);
}

extern "C" int flushit() {
  // Called from outside the window thread, so it takes the window lock like any other.
  WindowLock lock;
  int r = Fl::check();
  if (r == 0) Qv::isExited = true;
  return r;
}
