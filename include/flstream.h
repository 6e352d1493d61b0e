// The command window: an FLTK multi-line input that is also an output stream of the
// activity-language interpreter. Messages land above the prompt "> "; Enter hands the
// command after the prompt to the interpreter.
#pragma once

#include <FL/Fl_Multiline_Input.H>

#include <mutex>
#include <string>
#include <vector>

#include "QvKestrin.h"

class ZrDeviceConnection;

class QvKestrinGraphicStream : public QvKestrinStream, public Fl_Multiline_Input {
 public:
  QvKestrinGraphicStream(int x, int y, int w, int h);
  ~QvKestrinGraphicStream() override;

  // Any thread: queues a copy of the text for the next flush.
  void AddOutput(const char* text) override;
  // Window thread: shows the queued texts above the prompt.
  void AddOutputFlush() override;

  int OutputPosition() const { return output_position; }
  void OutputPosition(int p) { output_position = p; }
  // Replaces the command after the prompt; null clears it.
  void ReplaceInput(const char* text);
  // Scrolls the view back to the first character of the lines.
  void ShowLineStarts();
  int handle(int event) override;

 private:
  int output_position;
  std::vector<std::string> msgList;
  std::mutex msgLock;
};

// The text is never longer than this when output is flushed or Enter is pressed...
constexpr int kStreamTextLimit = 20000;
// ...and this much of its oldest part is dropped when it would be.
constexpr int kStreamTrim = 2000;

void enter_cb(Fl_Widget* w);
void connect_serial_cb(Fl_Widget* w, void* d);
void connect_local_cb(Fl_Widget* w, void* d);
void connect_tcp_cb(Fl_Widget* w, void* d);
void disconnect_cb(Fl_Widget* w, void* d);
void load_file_act_cb(Fl_Widget* w, void* d);
void load_file_lib_cb(Fl_Widget* w, void* d);
void enable_cb(Fl_Widget* w, void* d);
void connect_to_robot(ZrDeviceConnection* con);
// Sink for the robot-interface library's log: each text goes to standard output, as
// the library writes it without a sink, and is queued for the command window while
// that is the message output. It only queues, so any thread may log, the robot thread
// included, without taking the window lock.
void log_to_command_window(int level, const char* text, void* data);
