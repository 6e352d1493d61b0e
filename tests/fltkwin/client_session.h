// One running client for end-to-end tests: a private Xvfb, the simulator on a free
// port (with its own Xvfb), and the launcher in a temp folder that loads the main
// window and the probe plug-in. The probe's file tells what the window shows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "xvfb.h"

namespace fltkwin_test {

// What the probe wrote: "key=value" lines, the menu and activity lines, and the
// command window's text.
struct ProbeView {
  std::map<std::string, std::string> values;
  std::vector<std::string> menu;      // "label|flags", "<" for a submenu end
  std::vector<std::string> activity;  // browser lines
  std::vector<std::string> windows;   // shown windows: "title|label|label..."
  std::string text;                   // command window text
  std::string get(const std::string& key) const;
  bool has(const std::string& key) const { return values.count(key) != 0; }
};

// The view fields as the probe writes them.
struct View {
  double scale = 0, offx = 0, offy = 0;
  int displayCycle = 0, local = 0, follow = 0;
};

inline View view_of(const ProbeView& v) {
  View r;
  std::istringstream in(v.get("view"));
  in >> r.scale >> r.offx >> r.offy >> r.displayCycle >> r.local >> r.follow;
  return r;
}

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class ClientSession {
 public:
  // extraStartup: activity-language lines appended to myStartup.act; world: the
  // simulator's world file, the bundled room when empty; sysStartup: the text of
  // sysStartup.act, the bundled file (every plug-in) when empty.
  explicit ClientSession(const std::string& extraStartup = "", bool withSimulator = true,
                         const std::string& world = "", const std::string& sysStartup = "");
  ~ClientSession();

  // False when the main window did not come up; the reason is in failure().
  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }

  ProbeView probe() const;
  // Polls the probe until pred holds; the last view is left in *last.
  bool waitFor(const std::function<bool(const ProbeView&)>& pred, int timeoutMs,
               ProbeView* last = nullptr) const;
  // Waits until the command window shows text.
  bool waitForText(const std::string& text, int timeoutMs) const;

  // xdotool against the client's display.
  std::string xdo(const std::string& args, int* status = nullptr) const;
  void focusMain() const;
  void key(const std::string& keys) const;
  void type(const std::string& text) const;
  // Click at a pixel of the main window.
  void click(int x, int y, int button = 1, const std::string& modifiers = "") const;
  // Click (repeat times) at a pixel of another window of the client.
  void clickIn(const std::string& window, int x, int y, int button = 1,
               const std::string& modifiers = "", int repeat = 1) const;
  // Opens a menu with Alt and its letter, walks down `downs` items, presses the keys
  // in `then` (a submenu's "Right Down ..."), and picks the item; false when a pop-up
  // did not open or close in time.
  bool menu(char letter, int downs, const std::string& then = "") const;
  // Waits for a window with this name; its id, or "".
  std::string waitWindow(const std::string& name, int timeoutMs) const;
  // Waits until no window with this name is shown; true when it went.
  bool waitWindowGone(const std::string& name, int timeoutMs) const;
  // Waits until a shown window of the client holds a widget labelled `label` (a
  // dialog's message), or with shown false until none does.
  bool waitDialog(const std::string& label, bool shown, int timeoutMs) const;
  // Picks "&Connect/Local" and waits for "power".
  bool connectLocal();
  bool screenshot(const std::string& name) const;

  testsupport::ChildProcess& client() { return *client_; }
  // Only with the simulator started.
  testsupport::ChildProcess& simulator() { return *sim_; }
  const std::string& dir() const { return dir_; }
  const std::string& display() const { return xvfb_.display(); }
  int port() const { return port_; }
  std::string mainWindow() const { return mainWin_; }

 private:
  testsupport::XvfbServer xvfb_;
  std::unique_ptr<testsupport::XvfbServer> simXvfb_;
  std::unique_ptr<testsupport::ChildProcess> sim_;
  std::unique_ptr<testsupport::ChildProcess> client_;
  std::string dir_;
  std::string mainWin_;
  int port_ = 0;
  bool ready_ = false;
  std::string failure_;
};

}  // namespace fltkwin_test
