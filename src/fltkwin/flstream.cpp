// The command window: output stream of the interpreter and command line with
// history; it also fills the Connect menu and the file items of the File menu.
#include "flstream.h"

#include <cstdio>
#include <cstring>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "Qv.h"
#include "ZrSerialConnection.h"
#include "ZrTcpConnection.h"
#include "flframe.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

namespace {

constexpr int kSimulatorTcpPort = 8101;
const char* const kSerialDevices[] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3",
                                      "/dev/ttyUSB0"};

}  // namespace

QvKestrinGraphicStream::QvKestrinGraphicStream(int x, int y, int w, int h)
    : QvKestrinStream(100), Fl_Multiline_Input(x, y, w, h, "") {
  textsize(12);
  // Room for the trimmed text plus one long message or command before trimming.
  maximum_size(1 << 20);
  value("> ");
  position(2);
  output_position = 0;
  callback(enter_cb);
  when(FL_WHEN_ENTER_KEY);

  QvFrame* frame = dynamic_cast<QvFrame*>(window());
  if (frame && frame->menubar()) {
    Fl_Menu_Bar* mb = frame->menubar();
    mb->add("&Connect/Serial port", 0, nullptr, nullptr, FL_SUBMENU);
    for (const char* device : kSerialDevices) {
      // The menu keeps a copy of the label; the device path is static.
      std::string label = std::string("&Connect/Serial port/") + (device + 5);
      mb->add(label.c_str(), 0, connect_serial_cb, const_cast<char*>(device), 0);
    }
    mb->add("&Connect/Local", 0, connect_local_cb, nullptr, 0);
    mb->add("&Connect/TCP port", 0, connect_tcp_cb, nullptr, FL_MENU_DIVIDER);
    mb->add("&Connect/Disconnect", 0, disconnect_cb, nullptr, FL_MENU_DIVIDER);
    mb->add("&File/Load Activity File...", 0, load_file_act_cb, nullptr, 0);
    mb->add("&File/Load Library File...", 0, load_file_lib_cb, nullptr, FL_MENU_DIVIDER);
    mb->add("&File/Enable Motors", 0, enable_cb, nullptr, 0);
  }
}

QvKestrinGraphicStream::~QvKestrinGraphicStream() = default;

void QvKestrinGraphicStream::AddOutput(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> g(msgLock);
  msgList.emplace_back(text);
}

void QvKestrinGraphicStream::AddOutputFlush() {
  std::vector<std::string> queued;
  {
    std::lock_guard<std::mutex> g(msgLock);
    queued.swap(msgList);
  }
  for (const std::string& text : queued) {
    int before = size();
    if (output_position > before) output_position = before;
    replace(output_position, output_position, text.c_str(), static_cast<int>(text.size()));
    // Count what the widget really took, so the prompt position stays right.
    output_position += size() - before;
    while (output_position > kStreamTextLimit) {
      replace(0, kStreamTrim, nullptr, 0);
      output_position -= kStreamTrim;
    }
    position(size());
  }
  if (!queued.empty()) ShowLineStarts();
}

void QvKestrinGraphicStream::ShowLineStarts() {
  // The input keeps the sideways scroll a long line once needed and takes it back only
  // as far as the cursor needs, which cuts the start off every later line. It has no
  // call to set the scroll, but a change of width resets it.
  if (xscroll() == 0) return;
  Fl_Multiline_Input::resize(x(), y(), w() + 1, h());
  Fl_Multiline_Input::resize(x(), y(), w() - 1, h());
  redraw();
}

void QvKestrinGraphicStream::ReplaceInput(const char* text) {
  int start = output_position + 2;
  if (start > size()) start = size();
  replace(start, size(), text ? text : "", text ? static_cast<int>(strlen(text)) : 0);
}

int QvKestrinGraphicStream::handle(int event) {
  if (event == FL_KEYDOWN) {
    int key = Fl::event_key();
    if (Fl::event_state(FL_CTRL) && (key == 'n' || key == 'p')) {
      ReplaceInput(GetHistory(key == 'n' ? 1 : -1));
      return 1;
    }
    // Enter is taken here rather than by the input's own handling, which would move
    // the cursor to the end first and skip the callback for an unchanged text.
    if (key == FL_Enter || key == FL_KP_Enter) {
      enter_cb(this);
      return 1;
    }
  }
  return Fl_Multiline_Input::handle(event) ? 1 : 0;
}

void enter_cb(Fl_Widget* w) {
  QvKestrinGraphicStream* s = dynamic_cast<QvKestrinGraphicStream*>(w);
  if (!s) return;
  int n = s->size();
  int p = s->position();
  int o = s->OutputPosition();
  if (o > n) {
    o = n - 2 < 0 ? 0 : n - 2;
    s->OutputPosition(o);
  }
  if (p < o) {
    s->position(n);
    return;
  }
  int start = o + 2 < n ? o + 2 : n;
  std::string command(s->value() + start, n - start);
  s->AddInput(command.c_str());
  while (s->size() > kStreamTextLimit) s->replace(0, kStreamTrim, nullptr, 0);
  n = s->size();
  s->replace(n, n, "\n", 1);
  s->replace(n + 1, n + 1, "> ", 2);
  s->OutputPosition(n + 1);
  s->position(n + 3);
  s->ShowLineStarts();
}

// ---- Connect menu --------------------------------------------------------------------

void connect_to_robot(ZrDeviceConnection* con) {
  Qv::robot()->setDeviceConnection(con);
  if (Qv::robot()->asyncConnect())
    qvMessage("Connecting to robot...");
  else
    qvMessage("Connect failed");
}

void connect_serial_cb(Fl_Widget*, void* d) {
  if (Qv::robot()->isConnected()) {
    qvMessage("Already connected");
    return;
  }
  const char* path = static_cast<const char*>(d);
  if (!path) return;
  qvMessage("Using serial port %s", path);
  Qv::serialCon->setPort(path);
  connect_to_robot(Qv::serialCon);
}

void connect_local_cb(Fl_Widget*, void*) {
  if (Qv::robot()->isConnected()) {
    qvMessage("Already connected");
    return;
  }
  Qv::tcpCon->setPort(nullptr, qvComServerPort);
  connect_to_robot(Qv::tcpCon);
}

void connect_tcp_cb(Fl_Widget*, void*) {
  if (Qv::robot()->isConnected()) {
    qvMessage("Already connected");
    return;
  }
  const char* answer = fl_input("Computer name or TCP/IP address:", qvComServer.c_str());
  if (!answer) {
    qvMessage("No TCP address given");
    return;
  }
  qvComServer = answer;
  Qv::tcpCon->setPort(qvComServer.c_str(), kSimulatorTcpPort);
  connect_to_robot(Qv::tcpCon);
}

void disconnect_cb(Fl_Widget*, void*) {
  ZrRobot* robot = Qv::robot();
  if (!robot->isConnected()) {
    qvMessage("Not connected");
    return;
  }
  qvMessage("Disconnecting...");
  robot->lock();
  robot->disconnect();
  Qv::tcpCon->close();
  Qv::serialCon->close();
  robot->unlock();
}

void log_to_command_window(int, const char* text, void*) {
  std::string line = std::string(text ? text : "") + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  QvKestrinGraphicStream* cmd =
      dynamic_cast<QvKestrinGraphicStream*>(QvKestrinStream::GetDefaultStream());
  if (cmd) cmd->AddOutput(line.c_str());
}

// ---- File menu -----------------------------------------------------------------------

void load_file_act_cb(Fl_Widget*, void*) {
  const char* name = fl_file_chooser("Load a Kestrin activity file", "{*.dll,*.so,*.act}",
                                     qvLoadDirectory.c_str());
  if (name) qvLoadActivityFile(name);
}

void load_file_lib_cb(Fl_Widget*, void*) {
  const char* name =
      fl_file_chooser("Load a library file", "{*.dll,*.so}", qvLoadDirectory.c_str());
  if (name) qvLoadLibraryFile(name);
}

void enable_cb(Fl_Widget*, void*) { Qv::robot()->enableMotors(); }
