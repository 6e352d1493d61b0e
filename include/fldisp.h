// The activity display: a small window that shows the activities of the activity
// language as an indented tree, one line each, and interrupts or resumes an activity
// on a double click.
#pragma once

#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Window.H>

#include "QvTask.h"

class QvActivityFrame : public Fl_Window {
 public:
  QvActivityFrame(int w, int h, bool task);
  ~QvActivityFrame() override;

  // One refresh pass; the window thread calls it every 100 ms and it refreshes every
  // second call.
  void Process();
  int CheckLevel(int level, int line);
  int NewAll(int level, int line, QvActTask* task);
  void New(int level, int line, QvActTask* task);
  void Update(int level, int line, QvActTask* task);
  void DeleteAll(int line);

  Fl_Select_Browser* actBrowser;

 private:
  int passCount = 0;
  // The core library's activity list as it was when this refresh began; each line
  // carries the id of the activity it shows.
  QvActList acts;
};

void actions_cb(Fl_Widget* w, void* d);
// Line texts: built into one 100-character buffer shared by all activity windows
// (window thread only). set_state and set_action_state append the tail to a
// 100-character buffer.
char* set_text(int level, QvActTask* task);
void set_state(char* buffer, int state);
void set_action_state(char* buffer, QvActTask* task);
int level_of(const char* text);
