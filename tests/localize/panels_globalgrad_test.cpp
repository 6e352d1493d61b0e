// The planner panel with test commands in the real client under Xvfb, driven with
// xdotool: loaded after the other planner panel it provides the "&Gradient" menu; its
// Shift+click sets the goal and marks the planner active at once; its three script
// commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "panels_support.h"

using namespace panels_test;
using fltkwin_test::ClientSession;
using fltkwin_test::ProbeView;
using fltkwin_test::View;
using fltkwin_test::count_of;
using fltkwin_test::view_of;

namespace {

const std::vector<std::string> kMenu = {
    "&Gradient|64", "Display|64", "Accel|2",   "Gradient|2",           "Path|6",
    "Goal|6",       "<",          "Use Sonars|6", "Use LRF|6", "Artifact Obstacles|2",
    "Parameters...|0", "<"};

TEST(PlannerTestPanel, LoadedLastItProvidesTheMenuClickGoalsAndTestCommands) {
  // A first goal from the script lays the planner's search window around the robot.
  ClientSession s(startup({"grad", "localize", "flgrad", "globalgrad"},
                          "qvGradInit();\nqvGradSetGoal(1500, 500);\n"),
                  true, lab_world(), window_only());
  ASSERT_TRUE(s.ready()) << s.failure();
  PanelsView p;
  ASSERT_TRUE(wait_panels(
      s, [](const PanelsView& v) { return v.count("status") && v.at("status") != "4"; }, kWaitMs,
      &p))
      << s.client().output() << s.probe().text;
  const std::string first = p["grid"];
  const std::string status = p["status"];
  EXPECT_EQ(p["params"], "1");

  std::vector<std::string> menu = wait_menu(s, "&Gradient", kMenu);
  EXPECT_EQ(menu, kMenu) << joined(menu);

  // A plain left click is not taken: the window reports it in whole millimetres.
  s.click(kViewX + 200, kViewY + 175);
  ASSERT_TRUE(s.waitFor([](const ProbeView& q) { return q.get("focus") == "graphics"; }, kWaitMs));
  View view = view_of(s.probe());
  s.click(kViewX + 200, kViewY + 175);
  char loc[96];
  snprintf(loc, sizeof loc, "Loc: %.0f %.0f\n", view.offx, view.offy);
  ASSERT_TRUE(s.waitForText(loc, kWaitMs)) << loc << s.probe().text;

  // Shift+click: the panel reports the point in full, sets the goal there, computes
  // the fields and marks the planner active at once; the goal status stays.
  s.click(kViewX + 300, kViewY + 125, 1, "shift");
  double gx = view.offx + 100 * view.scale, gy = view.offy + 50 * view.scale;
  snprintf(loc, sizeof loc, "Loc: %f %f", gx, gy);
  ASSERT_TRUE(s.waitForText(loc, kWaitMs)) << loc << "\n" << s.probe().text;
  char goal[64];
  snprintf(goal, sizeof goal, "%.2f %.2f", gx, gy);
  EXPECT_TRUE(wait_panels(
      s, [&](const PanelsView& v) { return v.at("goal") == goal && v.at("active") == "1"; }, kWaitMs,
      &p))
      << p["goal"] << " active " << p["active"] << "\n"
      << s.probe().text;
  EXPECT_EQ(p["status"], status);

  // test_obs runs the obstacle wave on the grid and returns without a word.
  command(s, "test_obs();");
  command(s, "qvGradStatus();");
  ProbeView v;
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& q) {
        return q.text.find("> test_obs();\n> qvGradStatus();\n= ") != std::string::npos;
      },
      kWaitMs, &v))
      << v.text;

  // reset_map: the map's artifacts become the only obstacles and periodic replanning
  // stops; the menu keeps its old marks, as this panel has no updater.
  command(s, "reset_map();");
  EXPECT_TRUE(wait_panels(
      s, [](const PanelsView& v) { return v.at("sources") == "0 0 1 0"; }, kWaitMs, &p))
      << p["sources"];
  EXPECT_EQ(p["gcalc"], "100000000");
  menu = menu_block(s.probe(), "&Gradient");
  EXPECT_EQ(item_flags(menu, "Use Sonars"), 6);
  EXPECT_EQ(item_flags(menu, "Use LRF"), 6);

  // test_global: a second grid, run through the builder (its own parameter window, the
  // same menu items), made the current one; the next click sets its goal.
  command(s, "test_global();");
  ASSERT_TRUE(wait_panels(s, [&](const PanelsView& v) { return v.at("grid") != first; }, kWaitMs, &p))
      << s.probe().text;
  EXPECT_EQ(p["params"], "1");
  EXPECT_EQ(p["goal"], "0.00 0.00");
  menu = wait_menu(s, "&Gradient", kMenu);
  EXPECT_EQ(menu, kMenu) << joined(menu);
  s.click(kViewX + 200, kViewY + 175);
  s.click(kViewX + 300, kViewY + 125, 1, "shift");
  EXPECT_TRUE(wait_panels(s, [&](const PanelsView& v) { return v.at("goal") == goal; }, kWaitMs, &p))
      << p["goal"];

  // Run again and again, each adds a grid and runs the builder once more: the menu
  // stays as it was and the client keeps running.
  const std::string second = p["grid"];
  command(s, "test_global();");
  command(s, "test_global();");
  command(s, "test_obs();");
  ASSERT_TRUE(wait_panels(s, [&](const PanelsView& v) { return v.at("grid") != second; }, kWaitMs, &p))
      << s.probe().text;
  menu = wait_menu(s, "&Gradient", kMenu);
  EXPECT_EQ(menu, kMenu) << joined(menu);
  EXPECT_TRUE(s.client().running());
}

}  // namespace
