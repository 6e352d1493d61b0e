/*
 * Runs one client under test. It starts a virtual display, optionally the simulator on a free port
 * with its own display, and the launcher in a temp folder whose start-up scripts load the probe
 * plug-in. The constructor does these steps in order and sets `ready_` only when each one
 * succeeds; otherwise `failure_` explains the stop. Afterwards, tests drive the client with
 * xdotool against its display and read its state back by polling the probe's file in that folder.
 * The destructor kills both processes and removes the folder.
 */
#include "client_session.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "net.h"
#include "test_env.h"

namespace fltkwin_test {

using namespace testsupport;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A missing or unreadable file gives an empty string rather than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void copy_file(const std::string& from, const std::string& to) {
  std::ofstream(to) << read_file(from);
}

// True when the kernel lists a listening TCP socket on the port. Looked up rather
// than connected to: the simulator would take a probing connection for its client.
bool listening(int port) {
  // Builds the local-address suffix as it appears in the kernel's tables, in upper-case hex padded
  // to four digits; for port 8080 that is ":1F90".
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(read_file(table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 0A is the kernel's listening state. The length check keeps the five-character
      // comparison inside the field.
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
    }
  }
  return false;
}

}  // namespace

// Returns "" both for a missing key and for an empty value; `has()` tells the two apart.
std::string ProbeView::get(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

// The main display is 1024x768; the simulator gets a separate 800x600 one.
ClientSession::ClientSession(const std::string& extraStartup, bool withSimulator,
                             const std::string& world, const std::string& sysStartup)
    : xvfb_("1024x768x24") {
  dir_ = make_temp_dir("fltkwin");
  if (withSimulator) {
    simXvfb_ = std::make_unique<XvfbServer>("800x600x24");
    // Without the simulator, `port_` stays 0, and that 0 is what `myStartup.act` receives.
    port_ = free_tcp_port();
    sim_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{bin_dir() + "/corvane", "-p", std::to_string(port_), "-w",
                                 world.empty() ? data_dir() + "/worlds/room.wld" : world},
        std::map<std::string, std::string>{{"TOLVEX", data_dir()},
                                           {"DISPLAY", simXvfb_->display()}});
    // A start-up script may connect at once: the simulator must listen first, which
    // a loaded machine may take seconds to reach.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 50 ms for up to 30 s, and stops early if the simulator exits.
    while (!listening(port_) && sim_->running() && std::chrono::steady_clock::now() < end)
      sleep_ms(50);
    if (!listening(port_)) {
      failure_ = "the simulator does not listen on port " + std::to_string(port_) +
                 "; its output:\n" + sim_->output();
      return;
    }
  }
  // An empty `sysStartup` copies the bundled script; any other text replaces it.
  if (sysStartup.empty())
    copy_file(data_dir() + "/sysStartup.act", dir_ + "/sysStartup.act");
  else
    std::ofstream(dir_ + "/sysStartup.act") << sysStartup;
  // The port line and the probe load come before `extraStartup`, so extra lines can rely on both.
  std::ofstream(dir_ + "/myStartup.act") << "// written by the main window's end-to-end tests\n"
                                         << "qvComServerPort = " << port_ << ";\n"
                                         << "load \"" << lib_dir() << "/libfltkwin_probe.so\";\n"
                                         << extraStartup << "\n";
  client_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{bin_dir() + "/launcher"},
      std::map<std::string, std::string>{{"DISPLAY", xvfb_.display()}, {"TOLVEX", data_dir()}},
      dir_);
  // The title must match exactly, because `waitWindow` anchors the pattern at both ends.
  mainWin_ = waitWindow("Velmora main window", 30000);
  if (mainWin_.empty()) {
    failure_ = "no main window; client output:\n" + client_->output();
    return;
  }
  // The constructor waits for the probe to write "stat3" before treating the client as running.
  if (!waitFor([](const ProbeView& v) { return v.has("stat3"); }, 30000)) {
    failure_ = "no probe output; client output:\n" + client_->output();
    return;
  }
  ready_ = true;
}

// Signal 9 cannot be caught, so the processes get no chance to clean up. Each is given up to 2 s
// to exit.
ClientSession::~ClientSession() {
  if (client_) {
    client_->kill_now(9);
    client_->wait_exit(2000);
  }
  if (sim_) {
    sim_->kill_now(9);
    sim_->wait_exit(2000);
  }
  // The folder name is put in single quotes for the shell. Failure of the removal is ignored.
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

ProbeView ClientSession::probe() const {
  ProbeView v;
  std::string all = read_file(dir_ + "/probe.txt");
  // Everything after the marker is the command window's text, kept verbatim so its lines are not
  // taken for keys.
  const std::string marker = "----text----\n";
  size_t m = all.find(marker);
  if (m != std::string::npos) {
    v.text = all.substr(m + marker.size());
    all = all.substr(0, m);
  }
  std::istringstream in(all);
  std::string line;
  // Lines are sorted by prefix. Other lines split at their first '=', a later value for the same
  // key replaces the earlier one, and lines without '=' are dropped.
  while (std::getline(in, line)) {
    if (line.rfind("menu ", 0) == 0)
      v.menu.push_back(line.substr(5));
    else if (line.rfind("act ", 0) == 0)
      v.activity.push_back(line.substr(4));
    else if (line.rfind("window ", 0) == 0)
      v.windows.push_back(line.substr(7));
    else {
      size_t eq = line.find('=');
      if (eq != std::string::npos) v.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return v;
}

bool ClientSession::waitFor(const std::function<bool(const ProbeView&)>& pred, int timeoutMs,
                            ProbeView* last) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ProbeView v;
  // `pred` is checked at least once even with a zero timeout. It is re-read every 50 ms until it
  // holds or the time runs out.
  do {
    v = probe();
    if (pred(v)) {
      if (last) *last = v;
      return true;
    }
    sleep_ms(50);
  } while (std::chrono::steady_clock::now() < end);
  // On timeout, `*last` receives the last view read, so callers can print it.
  if (last) *last = v;
  return false;
}

bool ClientSession::waitForText(const std::string& text, int timeoutMs) const {
  return waitFor([&](const ProbeView& v) { return v.text.find(text) != std::string::npos; },
                 timeoutMs);
}

// Runs xdotool on the client's own display; `status` may be null.
std::string ClientSession::xdo(const std::string& args, int* status) const {
  return run_with_display(xvfb_.display(), "xdotool " + args, status);
}

void ClientSession::focusMain() const { xdo("windowfocus --sync " + mainWin_); }

// The 150 ms pause gives the client time to handle the keys before the next step.
void ClientSession::key(const std::string& keys) const {
  xdo("key --delay 30 " + keys);
  sleep_ms(150);
}

void ClientSession::type(const std::string& text) const {
  xdo("type --delay 20 '" + text + "'");
  sleep_ms(150);
}

void ClientSession::click(int x, int y, int button, const std::string& modifiers) const {
  clickIn(mainWin_, x, y, button, modifiers);
}

void ClientSession::clickIn(const std::string& window, int x, int y, int button,
                            const std::string& modifiers, int repeat) const {
  // No --sync: xdotool would wait for a motion that never comes when the pointer is
  // already there.
  xdo("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
      " sleep 0.1");
  // Modifiers are held down only around the click and released afterwards. The 200 ms pause lets
  // the client react.
  if (!modifiers.empty()) xdo("keydown " + modifiers);
  xdo("click --repeat " + std::to_string(repeat) + " --delay 80 " + std::to_string(button));
  if (!modifiers.empty()) xdo("keyup " + modifiers);
  sleep_ms(200);
}

namespace {

// Menu pop-ups show in the probe as windows without a title or labels.
int popups(const ProbeView& v) {
  int n = 0;
  for (const std::string& w : v.windows) n += w.empty();
  return n;
}

}  // namespace

// With `menu('c', 2)` the keys sent are alt+c, then " Down Down Return". Success means the pop-up
// count rose after the first step and is back at or below the starting count after Return.
bool ClientSession::menu(char letter, int downs, const std::string& then) const {
  // Each step waits for the pop-up it opens or closes: a busy client may take its
  // time, and keys typed meanwhile would not reach the menu.
  const int base = popups(probe());
  // Sends the keys, then waits up to 10 s for the pop-up count to meet `done`. A timeout is logged
  // to stderr and returns false.
  auto step = [&](const std::string& keys, const std::function<bool(int)>& done, const char* what) {
    xdo("key --delay 60 " + keys);
    if (waitFor([&](const ProbeView& v) { return done(popups(v)); }, 10000)) return true;
    std::fprintf(stderr, "menu %c: %s\n", letter, what);
    return false;
  };
  focusMain();
  // The open must be seen as more pop-ups than at the start, not a fixed number, since others may
  // already be open.
  bool ok = step(std::string("alt+") + letter, [&](int n) { return n > base; }, "did not open");
  std::string keys;
  for (int i = 0; i < downs; ++i) keys += " Down";
  std::istringstream words(then);
  // Keys other than Right are collected and sent together with the next step. A failed step ends
  // the loop, and the `&&` below then skips Return.
  for (std::string key; ok && words >> key;) {
    if (key != "Right") {
      keys += " " + key;
      continue;
    }
    // Highlighting a submenu's title opens it, one pop-up more; Right enters it only
    // once it is open (typed earlier, it reached a menu without the submenu).
    int open = popups(probe());
    if (keys.empty())
      ok = waitFor([&](const ProbeView& v) { return popups(v) > open; }, 10000);
    else
      ok = step(keys, [&](int n) { return n > open; }, "submenu did not open");
    if (ok) xdo("key Right");
    keys.clear();
  }
  return ok && step(keys + " Return", [&](int n) { return n <= base; }, "did not close");
}

std::string ClientSession::waitWindow(const std::string& name, int timeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int st = -1;
    // The window's name is matched as an anchored pattern. The first id line printed is returned.
    std::string out = xdo("search --onlyvisible --name '^" + name + "$'", &st);
    if (st == 0 && !out.empty()) return out.substr(0, out.find('\n'));
    // Gives up at once if the client has exited, instead of waiting out the timeout.
    if (client_ && !client_->running()) return "";
    sleep_ms(100);
  } while (std::chrono::steady_clock::now() < end);
  return "";
}

bool ClientSession::waitWindowGone(const std::string& name, int timeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int st = -1;
    std::string out = xdo("search --onlyvisible --name '^" + name + "$'", &st);
    // Any empty search output counts as gone, whatever the exit status.
    if (out.empty()) return true;
    sleep_ms(100);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool ClientSession::waitDialog(const std::string& label, bool shown, int timeoutMs) const {
  return waitFor(
      [&](const ProbeView& v) {
        bool found = false;
        // Each window reads "title|label|...". Adding a '|' at the end and looking for "|label|"
        // matches whole label fields only, never the title or part of a label. For example,
        // "Alert|Saved" + "|" holds "|Saved|".
        for (const std::string& w : v.windows)
          if ((w + "|").find("|" + label + "|") != std::string::npos) found = true;
        return found == shown;
      },
      timeoutMs);
}

bool ClientSession::connectLocal() {
  // The result of `menu` is not checked; the wait below for "power" decides the outcome.
  menu('c', 2);
  return waitFor([](const ProbeView& v) { return v.get("stat3") == "power"; }, 20000);
}

// The file goes into the artifacts folder under the given name.
bool ClientSession::screenshot(const std::string& name) const {
  return xvfb_.screenshot(artifact_dir() + "/" + name);
}

}  // namespace fltkwin_test
