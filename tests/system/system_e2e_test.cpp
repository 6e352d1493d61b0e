// The client as a user starts it: the bundled sysStartup.act and myStartup.act load
// the main window, the planner, the localization, their panels and the blob client,
// and create the planner grid and the sample set on the lab map. Connected to the
// simulator, a Shift+click sets a goal that the robot drives to.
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

TEST(System, BundledStartUpLoadsEveryPlugInAndAClickedGoalIsReached) {
  ClientSession s("load \"" + testsupport::data_dir() + "/myStartup.act\";\nqvConnect();\n", true,
                  lab_world());
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("connected") == "1"; }, kWaitMs))
      << s.client().output();

  // The planner panel's menu and the localization panel's menu, built when the start-up
  // created the grid and the sample set.
  ProbeView v;
  ASSERT_TRUE(s.waitFor(
      [](const ProbeView& p) {
        return item_flags(menu_block(p, "&Gradient"), "Left Click goes to Goal") == 2 &&
               !menu_block(p, "&Localize").empty();
      },
      kWaitMs, &v))
      << joined(v.menu);
  // Every plug-in was found and loaded once, without a complaint.
  std::string out = s.client().output() + v.text;
  for (const char* bad : {"Cannot find", "already loaded", "no qvLoadInit", "rror"})
    EXPECT_EQ(std::string::npos, out.find(bad)) << bad << "\n" << out;

  // The first click into the graphics window only gives it the focus.
  ASSERT_TRUE(focus_graphics(s));

  // Shift+click 100 pixels east of the view centre: the goal there, and the robot
  // drives to it through the lab.
  View view = view_of(s.probe());
  s.click(kViewX + 300, kViewY + 175, 1, "shift");
  char goal[64];
  std::snprintf(goal, sizeof goal, "Goal: %.0f %.0f", view.offx + 100 * view.scale, view.offy);
  ASSERT_TRUE(s.waitForText(goal, kWaitMs)) << goal << "\n" << s.probe().text;

  // A command typed while the robot drives and the planner reports comes through whole.
  command(s, "print 4321 + 1234;");
  EXPECT_TRUE(s.waitForText("5555", kWaitMs)) << s.probe().text;

  EXPECT_TRUE(s.waitFor([](const ProbeView& q) { return pose_x(q) > 400; }, 60000, &v))
      << v.get("pose");
  EXPECT_TRUE(s.waitForText("Made it to goal", 60000)) << s.probe().text;
  EXPECT_EQ(1u, count_of(s.probe().text, "Made it to goal"));
  EXPECT_TRUE(s.screenshot("system_goal_reached.png"));
}

}  // namespace
