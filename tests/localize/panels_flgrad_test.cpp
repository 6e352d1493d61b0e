// The planner panel in the real client under Xvfb against the simulator, driven with
// xdotool: loaded after the other planner panel it provides the "&Gradient" menu, and
// a Shift+click in the graphics window sets a goal that the robot then drives to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "panels_support.h"

using namespace panels_test;
using fltkwin_test::ClientSession;
using fltkwin_test::ProbeView;
using fltkwin_test::View;
using fltkwin_test::count_of;
using fltkwin_test::view_of;

namespace {

TEST(PlannerPanel, LoadedLastItProvidesTheMenuAndShiftClickSetsAGoal) {
  ClientSession s(startup({"grad", "localize", "globalgrad", "flgrad", "flmonte"},
                          "qvGradInit();\nmcSonarInit();\nmcPrintDuringUpdates(0);\nqvConnect();\n"),
                  true, lab_world(), window_only());
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(wait_panels(s, [](const PanelsView& v) { return v.count("grid") == 1; }, kWaitMs))
      << s.client().output();
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("connected") == "1"; }, kWaitMs))
      << s.client().output();

  // flgrad's items: it was loaded after globalgrad, so its builder made them.
  std::vector<std::string> expected = {
      "&Gradient|64",      "Display|64",   "Accel|2",
      "Gradient|2",        "Path|6",       "Goal|6",
      "<",                 "Left Click goes to Goal|2",
      "Use Sonars|6",      "Use LRF|6",    "Use Artifacts|2",
      "Use Scan Map|2",    "Parameters...|0",
      "<"};
  std::vector<std::string> menu = wait_menu(s, "&Gradient", expected);
  EXPECT_EQ(menu, expected) << joined(menu);

  // Use Scan Map without a grid map: the grid refuses, the mark stays until a refresh.
  s.menu('g', 6);
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return item_flags(menu_block(p, "&Gradient"), "Use Scan Map") == 6; },
      kWaitMs));
  EXPECT_EQ(panels_probe(s)["sources"], "1 1 0 0");

  // A plain left click is not the panel's: the window reports the point.
  ASSERT_TRUE(focus_graphics(s));
  s.click(kViewX + 200, kViewY + 175);
  ASSERT_TRUE(s.waitForText("Loc: ", kWaitMs)) << s.probe().text;

  // Shift+click 100 pixels east of the view centre: the goal there, then the robot
  // drives towards it.
  View view = view_of(s.probe());
  s.click(kViewX + 300, kViewY + 175, 1, "shift");
  char goal[64];
  snprintf(goal, sizeof goal, "Goal: %.0f %.0f", view.offx + 100 * view.scale, view.offy);
  ASSERT_TRUE(s.waitForText(goal, kWaitMs)) << goal << "\n" << s.probe().text;
  EXPECT_EQ(count_of(s.probe().text, "Loc: "), 1u);
  PanelsView p;
  EXPECT_TRUE(wait_panels(
      s, [](const PanelsView& v) { return v.at("status") == "1" || v.at("status") == "2"; }, kWaitMs,
      &p))
      << p["status"] << "\n"
      << s.probe().text;
  ProbeView v;
  EXPECT_TRUE(s.waitFor([](const ProbeView& q) { return pose_x(q) > 400; }, 30000, &v))
      << v.get("pose");
  // The planner's path and goal and the sample cloud, as the user sees them.
  EXPECT_TRUE(s.screenshot("panels_planner_and_samples.png"));

  // Typing waits for the robot's arrival, whose messages would land amid the line.
  EXPECT_TRUE(s.waitForText("Made it to goal", 30000)) << s.probe().text;

  // The script switch is shown at the next refresh, which also clears Use Scan Map.
  command(s, "qvGradLeftClickGoesToGoal(1);");
  EXPECT_EQ(item_flags(menu_block(s.probe(), "&Gradient"), "Left Click goes to Goal"), 2);
  command(s, "qvGradUseSonar(0);");
  ASSERT_TRUE(s.waitFor(
      [](const ProbeView& q) {
        std::vector<std::string> m = menu_block(q, "&Gradient");
        return item_flags(m, "Left Click goes to Goal") == 6 && item_flags(m, "Use Sonars") == 2 &&
               item_flags(m, "Use Scan Map") == 2;
      },
      kWaitMs, &v))
      << joined(menu_block(v, "&Gradient")) << v.text;

  // Now a plain left click sets a goal too.
  ASSERT_TRUE(focus_graphics(s));
  s.click(kViewX + 200, kViewY + 100);
  EXPECT_TRUE(s.waitFor([](const ProbeView& q) { return count_of(q.text, "Goal: ") == 2; }, kWaitMs,
                        &v))
      << v.text;

  // Parameters... shows the placeholder window (last: it opens over the view).
  s.menu('g', 7);
  ASSERT_FALSE(s.waitWindow("Grad Parameters", kWaitMs).empty());
  bool shown = false;
  for (const std::string& w : s.probe().windows)
    shown = shown || w == "Grad Parameters|Speeds|button1";
  EXPECT_TRUE(shown) << joined(s.probe().windows);
}

}  // namespace
