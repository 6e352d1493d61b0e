// The FLTK frames of the client: QvFrame (a window with a menu bar that implements the
// core frame interface and offers other plug-ins a menu service), the main frame with
// its status panel, the small display widget Fl_Value, and the window thread.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include "QvFr.h"
#include "ZrThread.h"

class QvWindow;
class QvActivityFrame;
class QvRangeDevice;

// A frame: an FLTK window with a menu bar. Calls of the menu service from outside the
// window thread take the window lock themselves.
class QvFrame : public QvFr, public Fl_Window {
 public:
  QvFrame(int w, int h, const char* title);
  ~QvFrame() override;

  void addRangeDevice(QvRangeDevice* dev) override;

  Fl_Menu_Item* AddMenuItem(const char* label, Fl_Callback* cb, int flags, void* data);
  Fl_Menu_Item* FindMenuItem(const char* label, Fl_Callback* cb);
  bool UpdateMenuItem(bool on, const char* label, Fl_Callback* cb);
  void AddAllSensors();
  QvWindow* Win() { return win; }
  Fl_Menu_Bar* menubar() { return mb; }

  QvWindow* win;
  QvActivityFrame* actWin;

 private:
  Fl_Menu_Bar* mb;
};

// A line of text in a box: a number printed with a format, or a text.
class Fl_Value : public Fl_Widget {
 public:
  Fl_Value(int x, int y, int w, int h, const char* label, const char* format);
  ~Fl_Value() override;
  void value(int v);
  void value(double v);
  void value(const char* text);
  const char* text() const { return buf; }

  Fl_Color c;
  char str[100];
  char buf[100];

 protected:
  void draw() override;

 private:
  void redrawText();
};

// The main window: menus, status panel, graphics window and command window.
class QvMainFrame : public QvFrame {
 public:
  QvMainFrame(int w, int h, const char* title);
  ~QvMainFrame() override;
  // One pass of the window thread: status refresh (every 10th) and output flush.
  void Process();

  Fl_Value* statlist[11];
  Fl_Light_Button* behavior_button;
  Fl_Button* motor_button;

 private:
  int passCount = 0;
};

// The window thread: builds the main frame, then pumps FLTK events every 100 ms.
class QvFlushTask : public ZrRecurrentTask {
 public:
  QvFlushTask();
  ~QvFlushTask() override;
  void task() override;

  bool started;
};

const char* status_string();
void qvFrame_cb(Fl_Widget* w, void* d);
void exit_cb(Fl_Widget* w, void* d);
void behavior_cb(Fl_Widget* w, void* d);
void motor_cb(Fl_Widget* w, void* d);
void activity_cb(Fl_Widget* w, void* d);

extern QvFlushTask* flushTask;
extern "C" void qvLoadInit();
extern "C" int flushit();
