// The client as a user starts it: the bundled sysStartup.act and myStartup.act load
// the main window, the planner, the localization, their panels and the blob client,
// and create the planner grid and the sample set on the lab map. Connected to the
// simulator, a Shift+click sets a goal that the robot drives to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// The demo with each bundled world: the simulator starts its robot at the world's
// "position" while both odometries start at zero; the demo's start-up (the bundled
// myStartup.act with that world in place of lab.wld) must still show the robot at its
// place on the map, where the planner and the localization take it to be.
TEST(System, DemoStartUpPutsTheRobotAtTheWorldsStartOnEveryBundledWorld) {
  std::ifstream bundled(testsupport::data_dir() + "/myStartup.act");
  std::stringstream text;
  text << bundled.rdbuf();
  const std::string myStartup = text.str();
  ASSERT_NE(std::string::npos, myStartup.find("\"lab.wld\""));

  for (const char* world : {"lab.wld", "office.wld", "room.wld", "box.wld"}) {
    SCOPED_TRACE(world);
    std::string path = testsupport::data_dir() + "/worlds/" + world;
    double sx = 0, sy = 0, sth = 0;
    bool placed = false;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (std::sscanf(line.c_str(), "position %lf %lf %lf", &sx, &sy, &sth) == 3) placed = true;
    ASSERT_TRUE(placed) << "every bundled world places its robot";

    std::string startup = myStartup;
    startup.replace(startup.find("\"lab.wld\""), 9, std::string("\"") + world + "\"");
    ClientSession s(startup + "\nqvConnect();\n", true, path);
    ASSERT_TRUE(s.ready()) << s.failure();
    ProbeView v;
    bool there = s.waitFor(
        [&](const ProbeView& p) {
          double x = 0, y = 0, th = 0;
          std::istringstream(p.get("pose")) >> x >> y >> th;
          return p.get("connected") == "1" && std::atoi(p.get("stat6").c_str()) > 0 && std::fabs(x - sx) < 5 &&
                 std::fabs(y - sy) < 5 && std::fabs(std::remainder(th - sth, 360.0)) < 1;
        },
        kWaitMs, &v);
    EXPECT_TRUE(there) << "pose " << v.get("pose") << ", connected " << v.get("connected") << "\n"
                       << s.client().output();
    EXPECT_NE("0", v.get("walls"));
  }
}

}  // namespace
