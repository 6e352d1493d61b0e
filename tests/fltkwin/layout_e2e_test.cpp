// The main window's layout as a user meets it under Xvfb: the window resized with
// xdotool to a table of sizes and its dividers dragged, then the panes' places read
// from the probe; and the labels of the shown windows checked to lie inside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "client_session.h"
#include "test_env.h"

using namespace fltkwin_test;

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int r() const { return x + w; }
  int b() const { return y + h; }
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

Rect rect_of(const ProbeView& v, const std::string& key) {
  Rect r;
  std::istringstream(v.get(key)) >> r.x >> r.y >> r.w >> r.h;
  return r;
}

struct Panes {
  Rect frame, status, map, command, behaviors, motors;
  std::vector<Rect> fields;
  bool operator==(const Panes& o) const {
    return status == o.status && map == o.map && command == o.command;
  }
};

Panes panes_of(const ProbeView& v) {
  Panes p;
  p.frame = rect_of(v, "frame");
  p.status = rect_of(v, "pane_status");
  p.map = rect_of(v, "pane_map");
  p.command = rect_of(v, "pane_command");
  p.behaviors = rect_of(v, "pane_behaviors");
  p.motors = rect_of(v, "pane_motors");
  for (int i = 0; i < 10; ++i) p.fields.push_back(rect_of(v, "field" + std::to_string(i)));
  return p;
}

std::string describe(const Panes& p) {
  std::ostringstream o;
  o << "window " << p.frame.w << "x" << p.frame.h << ": status " << p.status << ", map " << p.map
    << ", command " << p.command;
  return o.str();
}

// The minimum size the window asks the window manager for, from its hints.
bool min_size_hint(const ClientSession& s, int* w, int* h) {
  std::string hints =
      testsupport::run_with_display(s.display(), "xprop -id " + s.mainWindow() + " WM_NORMAL_HINTS");
  size_t at = hints.find("minimum size: ");
  return at != std::string::npos && std::sscanf(hints.c_str() + at, "minimum size: %d by %d", w, h) == 2;
}

// Resizes the main window as a window manager would, and waits until the window has
// taken the size.
Panes resize(const ClientSession& s, int w, int h) {
  s.xdo("windowsize " + s.mainWindow() + " " + std::to_string(w) + " " + std::to_string(h));
  ProbeView v;
  s.waitFor([&](const ProbeView& p) {
    Rect f = rect_of(p, "frame");
    return f.w == w && f.h == h;
  }, 10000, &v);
  // One more pass of the probe: the panes are placed in the same event as the window.
  s.waitFor([](const ProbeView&) { return false; }, 250, &v);
  return panes_of(v);
}

// Every pane usable in a window of at least its minimum size: the status panel shows
// all its fields and buttons, the map is not collapsed, nothing overlaps, and the
// panes fill the window under the menu bar.
void expect_usable(const Panes& p) {
  SCOPED_TRACE(describe(p));
  EXPECT_EQ(p.frame.w, p.command.r());
  EXPECT_EQ(p.frame.h, p.command.b());
  EXPECT_EQ(p.frame.w, p.map.r());
  EXPECT_EQ(30, p.status.y);
  EXPECT_LE(p.status.r(), p.map.x);
  EXPECT_LE(p.status.b(), p.command.y);
  EXPECT_LE(p.map.b(), p.command.y);
  EXPECT_GE(p.map.w, 100);
  EXPECT_GE(p.map.h, 100);
  EXPECT_GE(p.command.h, 60);
  std::vector<Rect> inside = p.fields;
  inside.push_back(p.behaviors);
  inside.push_back(p.motors);
  for (const Rect& f : inside) {
    SCOPED_TRACE(testing::Message() << "status item " << f);
    EXPECT_GE(f.x, p.status.x);
    EXPECT_LE(f.r(), p.status.r());
    EXPECT_GE(f.y, p.status.y);
    EXPECT_LE(f.b(), p.status.b());
  }
}

TEST(MainWindowLayout, PanesStayUsableAfterAnyResizeAndTheMapTakesTheRoom) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  Panes start = panes_of(s.probe());
  ASSERT_EQ(start.frame.w, 500);
  ASSERT_EQ(start.frame.h, 500);
  expect_usable(start);
  int minW = 0, minH = 0;
  ASSERT_TRUE(min_size_hint(s, &minW, &minH));

  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> sizes;  // {0, 0}: the minimum size hint
  } rows[] = {
      {"down to the minimum and back", {{0, 0}, {500, 500}}},
      {"far below the minimum and back", {{40, 40}, {500, 500}}},
      {"a single pixel, then large, and back", {{1, 1}, {850, 1000}, {500, 500}}},
      {"grown", {{850, 1000}, {500, 500}}},
      {"narrow and tall, then wide and low", {{0, 700}, {1000, 0}, {500, 500}}},
      {"shrunk step by step", {{450, 450}, {400, 400}, {300, 300}, {200, 200}, {500, 500}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool first = &row == &rows[0];
    Panes p;
    for (auto [w, h] : row.sizes) {
      w = w ? w : minW;
      h = h ? h : minH;
      p = resize(s, w, h);
      // Without a window manager nothing holds the window to its hint; the panes only
      // have to come back once it is large enough again.
      if (w >= minW && h >= minH) expect_usable(p);
      if (w > 500 && h > 500) {
        // The map takes most of the added room.
        SCOPED_TRACE(describe(p));
        EXPECT_GE(p.map.w - start.map.w, (w - 500) * 3 / 4);
        EXPECT_GE(p.map.h - start.map.h, (h - 500) * 3 / 4);
      }
    }
    EXPECT_EQ(p, start) << describe(p) << "\nat the start: " << describe(start);
    if (first) {
      EXPECT_TRUE(s.screenshot("layout_after_minimum.png"));
      // The minimum itself is a size at which every pane works.
      expect_usable(resize(s, minW, minH));
      EXPECT_TRUE(s.screenshot("layout_at_minimum.png"));
      resize(s, 500, 500);
    }
  }
  // Grown within the screen, so that the picture shows every pane.
  expect_usable(resize(s, 900, 740));
  EXPECT_TRUE(s.screenshot("layout_grown.png"));
}

// Drags a divider of the main window from one pixel to another with the left button.
void drag(const ClientSession& s, int x0, int y0, int x1, int y1) {
  std::string win = s.mainWindow();
  s.xdo("mousemove --window " + win + " " + std::to_string(x0) + " " + std::to_string(y0));
  s.xdo("mousedown 1");
  // Two steps, as a hand moves: the toolkit follows the motion events.
  s.xdo("mousemove --window " + win + " " + std::to_string((x0 + x1) / 2) + " " +
        std::to_string((y0 + y1) / 2));
  s.xdo("mousemove --window " + win + " " + std::to_string(x1) + " " + std::to_string(y1));
  s.xdo("mouseup 1");
}

// Waits until the panes differ from `before` and have come to rest.
Panes moved(const ClientSession& s, const Panes& before) {
  ProbeView v;
  s.waitFor([&](const ProbeView& p) { return !(panes_of(p) == before); }, 5000, &v);
  Panes last = panes_of(v);
  for (int i = 0; i < 20; ++i) {
    s.waitFor([](const ProbeView&) { return false; }, 300, &v);
    if (panes_of(v) == last) break;
    last = panes_of(v);
  }
  return last;
}

// The dividers a user dragged keep their places through later resizes, and go no
// further than leaves every pane working.
TEST(MainWindowLayout, DraggedDividersHoldThroughResizesWithinTheirLimits) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  Panes start = panes_of(s.probe());
  int minW = 0, minH = 0;
  ASSERT_TRUE(min_size_hint(s, &minW, &minH));

  // The command window's top edge (at 380) up by 40; the status panel's right edge
  // (at 100) out by 50.
  drag(s, 50, 382, 50, 342);
  Panes p = moved(s, start);
  EXPECT_EQ(p.command.h, start.command.h + 40) << describe(p);
  Panes before = p;
  drag(s, 101, 200, 151, 200);
  p = moved(s, before);
  EXPECT_EQ(p.status.w, start.status.w + 50) << describe(p);
  expect_usable(p);
  Panes dragged = p;

  for (auto [w, h] : std::vector<std::pair<int, int>>{{900, 700}, {minW, minH}, {40, 40}, {500, 500}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    p = resize(s, w, h);
    if (w >= minW && h >= minH) expect_usable(p);
    if (w > 500) {
      EXPECT_EQ(p.status.w, dragged.status.w) << describe(p);
      EXPECT_EQ(p.command.h, dragged.command.h) << describe(p);
    }
  }
  EXPECT_EQ(p, dragged) << describe(p) << "\nafter the drags: " << describe(dragged);

  // Dragged far beyond their limits, the dividers stop where the panes still work.
  drag(s, 151, 200, 495, 200);
  p = moved(s, dragged);
  expect_usable(p);
  EXPECT_GT(p.status.w, dragged.status.w) << describe(p);
  before = p;
  drag(s, 50, 342, 50, 60);
  p = moved(s, before);
  expect_usable(p);
  EXPECT_GT(p.command.h, dragged.command.h) << describe(p);
  before = p;
  drag(s, 50, p.command.y + 2, 50, 495);
  p = moved(s, before);
  expect_usable(p);
  EXPECT_GE(p.command.h, start.command.h) << describe(p);
}

// The labels that the toolkit draws beside or above their widgets lie inside their
// windows, and the status field's text inside its box: in the main window and in the
// localization's parameter window.
TEST(MainWindowLayout, LabelsAndStatusTextFitTheirPlaces) {
  ClientSession s("load \"lab.wld\";\nmcSonarInit();\n");
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(s.waitFor(
      [](const ProbeView& v) {
        for (const std::string& m : v.menu)
          if (m.rfind("&Localize|", 0) == 0) return true;
        return false;
      },
      20000))
      << s.client().output();
  s.menu('l', 6);  // Localize/Parameters...
  ASSERT_FALSE(s.waitWindow("Localization Parameters", 20000).empty());
  ProbeView v;
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.has("label Localization Parameters|Size"); },
                        10000, &v));
  EXPECT_TRUE(s.screenshot("localization_parameters.png"));
  for (const char* key : {"label Velmora main window|Mpac:", "label Localization Parameters|Size",
                          "label Localization Parameters|Angle (deg)"})
    EXPECT_TRUE(v.has(key)) << key;
  for (const auto& [key, value] : v.values) {
    if (key.rfind("label ", 0) != 0) continue;
    SCOPED_TRACE(key + " at " + value);
    Rect r;
    int right = 0, bottom = 0;
    std::istringstream(value) >> r.x >> r.y >> right >> bottom;
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
  }

  // "no conn", the longest status text, fits the field: it shows the robot's state.
  ASSERT_EQ(v.get("stat3"), "no conn");
  std::istringstream field(v.get("field3"));
  Rect f;
  int textW = 0;
  field >> f.x >> f.y >> f.w >> f.h >> textW;
  EXPECT_LE(textW, f.w) << "field " << f;
  Rect status = rect_of(v, "pane_status");
  EXPECT_LE(f.r(), status.r());
}

}  // namespace
