// Helpers of the panels' end-to-end tests: the start-up lines that load the planner,
// the localization and the panels into a client, the panels probe's file, and the
// items of one menu of the main window.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "test_env.h"

namespace panels_test {

// Every wait on the client (a window, a menu, a redraw, a probe file written each
// 100 ms) is this generous: a loaded machine under the sanitizers stretches each step.
constexpr int kWaitMs = 20000;

// The graphics window sits at (100, 30) in the main window and is 400 by 350 pixels.
constexpr int kViewX = 100;
constexpr int kViewY = 30;

inline std::string lab_world() { return testsupport::data_dir() + "/worlds/lab.wld"; }

// sysStartup.act of the panels' clients: the main window only, so that each test
// loads the planner, the localization and the panels in an order of its own.
inline std::string window_only() { return "load \"libfltkwin.so\";\n"; }

// Start-up lines: the lab map, then each plug-in in the order given ("grad",
// "flmonte", ...), then the panels probe, then the script lines.
inline std::string startup(const std::vector<std::string>& plugins, const std::string& script) {
  std::string s = "load \"lab.wld\";\n";
  for (const std::string& p : plugins)
    s += "load \"" + testsupport::lib_dir() + "/lib" + p + ".so\";\n";
  s += "load \"" + testsupport::lib_dir() + "/libpanels_probe.so\";\n";
  return s + script;
}

// What the panels probe wrote: "key=value" lines, sliders as "slider <label>".
inline std::map<std::string, std::string> panels_probe(const fltkwin_test::ClientSession& s) {
  std::map<std::string, std::string> v;
  std::ifstream in(s.dir() + "/panels_probe.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return v;
}

using PanelsView = std::map<std::string, std::string>;

// Polls the panels probe until pred holds; the last view is left in *last.
template <class Pred>
bool wait_panels(const fltkwin_test::ClientSession& s, Pred pred, int timeoutMs,
                 PanelsView* last = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  PanelsView v;
  do {
    v = panels_probe(s);
    if (pred(v)) {
      if (last) *last = v;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  if (last) *last = v;
  return false;
}

// The lines of one top-level menu ("label|flags", "<" closing a submenu), from its
// title to the line that closes it; empty when there is no such menu.
inline std::vector<std::string> menu_block(const fltkwin_test::ProbeView& v,
                                           const std::string& title) {
  std::vector<std::string> out;
  int depth = 0;
  bool in = false;
  for (const std::string& line : v.menu) {
    if (!in) {
      if (line.rfind(title + "|", 0) != 0) continue;
      in = true;
    }
    out.push_back(line);
    if (line == "<") {
      if (--depth == 0) break;
    } else if (std::atoi(line.substr(line.find('|') + 1).c_str()) & 64) {
      ++depth;
    }
  }
  return out;
}

// The flags of the first item with this label inside a menu block, -1 if none.
inline int item_flags(const std::vector<std::string>& block, const std::string& label) {
  for (const std::string& line : block)
    if (line.rfind(label + "|", 0) == 0) return std::atoi(line.substr(label.size() + 1).c_str());
  return -1;
}

// The main window's probe and the panels probe each write once a core cycle, one after
// the other: when one of them shows a change, the other may show it a cycle later.
// Waits until the menu block `title` is `expected`; the block last seen.
inline std::vector<std::string> wait_menu(const fltkwin_test::ClientSession& s,
                                          const std::string& title,
                                          const std::vector<std::string>& expected) {
  fltkwin_test::ProbeView v;
  s.waitFor([&](const fltkwin_test::ProbeView& q) { return menu_block(q, title) == expected; },
            kWaitMs, &v);
  return menu_block(v, title);
}

// Waits until the item `label` of the menu `title` has these flags; the flags last seen.
inline int wait_item_flags(const fltkwin_test::ClientSession& s, const std::string& title,
                           const std::string& label, int flags) {
  fltkwin_test::ProbeView v;
  s.waitFor([&](const fltkwin_test::ProbeView& q) { return item_flags(menu_block(q, title), label) == flags; },
            kWaitMs, &v);
  return item_flags(menu_block(v, title), label);
}

// Menu pop-ups show in the main window's probe as windows without a title or labels.
inline int popups(const fltkwin_test::ProbeView& v) {
  int n = 0;
  for (const std::string& w : v.windows) n += w.empty();
  return n;
}

// Picks item `pick` (0 the first) of the submenu whose title is item `title` of the
// menu opened with Alt+letter, from the keyboard. FLTK opens a submenu once its title
// is highlighted, after it has handled the keys that got there; a Right that comes
// before that does not enter it. So each Down waits for
// the pop-ups its item shows (the bar's menus open with a title and a list, a submenu
// adds its list; `submenus` holds the positions of the submenu titles before `title`);
// Right goes once the submenu is open.
inline bool submenu_pick(const fltkwin_test::ClientSession& s, char letter, int title,
                         const std::vector<int>& submenus, int pick) {
  const int base = popups(s.probe());
  auto wait_popups = [&](int n) {
    fltkwin_test::ProbeView last;
    if (s.waitFor([&](const fltkwin_test::ProbeView& v) { return popups(v) == n; }, kWaitMs, &last))
      return true;
    std::fprintf(stderr, "menu %c: %d pop-ups shown, %d awaited\n", letter, popups(last), n);
    return false;
  };
  s.focusMain();
  s.xdo("key alt+" + std::string(1, letter));
  if (!wait_popups(base + 2)) return false;
  for (int i = 0; i <= title; ++i) {
    s.xdo("key Down");
    bool sub = i == title || std::find(submenus.begin(), submenus.end(), i) != submenus.end();
    if (!wait_popups(base + (sub ? 3 : 2))) return false;
  }
  std::string keys = "key --delay 60 Right";
  for (int i = 0; i < pick; ++i) keys += " Down";
  s.xdo(keys + " Return");
  return wait_popups(base);
}

// The robot's x as the main window's probe shows it.
inline double pose_x(const fltkwin_test::ProbeView& v) { return std::atof(v.get("pose").c_str()); }

// Gives the graphics window the keyboard focus: a click into it while it does not
// have it does nothing else.
inline bool focus_graphics(const fltkwin_test::ClientSession& s) {
  if (s.probe().get("focus") == "graphics") return true;
  s.click(kViewX + 200, kViewY + 175);
  return s.waitFor([](const fltkwin_test::ProbeView& p) { return p.get("focus") == "graphics"; }, kWaitMs);
}

// Types a line into the command window and enters it.
inline void command(const fltkwin_test::ClientSession& s, const std::string& line) {
  s.click(490, 492);
  s.type(line);
  s.key("Return");
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace panels_test
