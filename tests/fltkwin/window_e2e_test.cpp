// The main window of the real client under Xvfb, driven with xdotool against the real
// simulator: menus, connecting, the status panel, drive keys, clicks and exit.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "client_session.h"
#include "test_env.h"

using namespace fltkwin_test;

namespace {

// The graphics window sits at (100, 30) in the main window and is 400 by 350 pixels.
constexpr int kViewX = 100;
constexpr int kViewY = 30;

int stat_int(const ProbeView& v, int i) {
  return std::atoi(v.get("stat" + std::to_string(i)).c_str());
}

TEST(MainWindow, MenusHoldTheirItemsInOrder) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  ProbeView v = s.probe();
  std::string sonar = v.get("sonar_name");
  ASSERT_FALSE(sonar.empty());
  std::vector<std::string> expected = {"&File|64",
                                       "&Exit|128",
                                       "Load World File...|0",
                                       "Load Activity File...|0",
                                       "Load Library File...|128",
                                       "Enable Motors|0",
                                       "<",
                                       "&View|64",
                                       "Shrink|0|80078",  // Alt+x
                                       "Grow|0|8007a",    // Alt+z
                                       "Robot onscreen|6",
                                       "Robocentric|2",
                                       "Rate|64",
                                       "Off|8",
                                       "2 Hz|8",
                                       "5 Hz|12",
                                       "10 Hz|136",
                                       "<",
                                       "Robot visible|6",
                                       "Artifacts visible|6",
                                       "Activity Window|0",
                                       "<",
                                       "&Connect|64",
                                       "Serial port|64",
                                       "ttyS0|0",
                                       "ttyS1|0",
                                       "ttyS2|0",
                                       "ttyS3|0",
                                       "ttyUSB0|0",
                                       "<",
                                       "Local|0",
                                       "TCP port|128",
                                       "Disconnect|128",
                                       "<",
                                       "&Sensors|64",
                                       sonar + "|4",
                                       "<",
                                       "<"};
  // The sonar's item comes before the laser's.
  std::string laser = v.get("laser_name");
  if (!laser.empty()) expected.insert(expected.end() - 2, laser + "|4");
  EXPECT_EQ(v.menu, expected);
  EXPECT_EQ(v.get("stat3"), "no conn");
  EXPECT_EQ(v.get("stat8"), "     0");
  EXPECT_EQ(v.get("activity_shown"), "0");
  View view = view_of(v);
  EXPECT_DOUBLE_EQ(view.scale, 20);
  EXPECT_EQ(view.displayCycle, 2);
  EXPECT_EQ(view.follow, 1);
  EXPECT_EQ(view.local, 0);
}

// The simulator's room with the client's origin at the robot's start (2000, 5000), so
// the readings and the walls line up in the client's view.
std::string room_seen_from_start() {
  std::string dir = testsupport::make_temp_dir("fltkwin-world");
  std::ifstream in(testsupport::data_dir() + "/worlds/room.wld");
  std::ofstream out(dir + "/room_from_start.wld");
  out << "origin -2000 -5000\nwidth 20000\nheight 10000\npush -2000 -5000 0\n";
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("origin", 0) != 0 && line.rfind("width", 0) != 0 &&
        line.rfind("height", 0) != 0 && line.rfind("position", 0) != 0)
      out << line << "\n";
  out << "pop\n";
  return dir + "/room_from_start.wld";
}

TEST(MainWindow, ConnectsLocalDrivesWithKeysAndReportsClicks) {
  std::string world = room_seen_from_start();
  ClientSession s("load \"" + world + "\";");
  ASSERT_TRUE(s.ready()) << s.failure();
  EXPECT_EQ(s.probe().get("walls"), "15");
  EXPECT_EQ(s.probe().get("stat3"), "no conn");
  ASSERT_TRUE(s.connectLocal()) << s.probe().text;
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& v) { return stat_int(v, 6) > 0 && stat_int(v, 7) > 0; }, 10000));
  EXPECT_TRUE(s.waitForText("Connecting to robot...", 10000));
  // The library's report of the connection shows there too, and stays on standard output.
  EXPECT_TRUE(s.waitForText("Connected to robot ", 10000)) << s.probe().text;
  EXPECT_TRUE(s.client().wait_for_output("Connected to robot ", 10000)) << s.client().output();

  // Connected: both TCP items only report it.
  s.menu('c', 2);
  s.menu('c', 3);
  ProbeView v;
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return count_of(p.text, "Already connected") == 2; }, 10000, &v))
      << v.text;

  // With the focus in the command window, the first click into the graphics window
  // only gives it the focus.
  s.click(490, 492);
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("focus") == "command"; }, 10000));
  s.click(kViewX + 200, kViewY + 175);
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("focus") == "graphics"; }, 10000));
  EXPECT_EQ(s.probe().text.find("Loc:"), std::string::npos);

  // A second left click reports the world point; the centre pixel is the view centre.
  View view = view_of(s.probe());
  s.click(kViewX + 200, kViewY + 175);
  char loc[64];
  snprintf(loc, sizeof loc, "Loc: %.0f %.0f", view.offx, view.offy);
  EXPECT_TRUE(s.waitForText(loc, 10000)) << loc << "\n" << s.probe().text;
  // With Shift or Ctrl held nothing is reported.
  s.click(kViewX + 100, kViewY + 100, 1, "shift");
  s.click(kViewX + 100, kViewY + 100, 1, "ctrl");
  // A right click reports, recentres there and stops the following.
  s.click(kViewX + 300, kViewY + 175, 3);
  snprintf(loc, sizeof loc, "Loc: %.0f %.0f", view.offx + 100 * view.scale, view.offy);
  ASSERT_TRUE(s.waitForText(loc, 10000)) << loc << "\n" << s.probe().text;
  v = s.probe();
  EXPECT_EQ(count_of(v.text, "Loc:"), 2u) << v.text;
  View moved = view_of(v);
  EXPECT_NEAR(moved.offx, view.offx + 100 * view.scale, 1e-6);
  EXPECT_EQ(moved.follow, 0);

  // Drive keys: each step is 33 mm/s above the robot's present velocity.
  std::istringstream pose0(s.probe().get("pose"));
  double x0 = 0;
  pose0 >> x0;
  s.key("Up");
  EXPECT_TRUE(
      s.waitFor([](const ProbeView& p) { return std::atof(p.get("vel").c_str()) > 25; }, 10000))
      << s.probe().get("vel");
  s.key("i");
  EXPECT_TRUE(
      s.waitFor([](const ProbeView& p) { return std::atof(p.get("vel").c_str()) > 55; }, 10000))
      << s.probe().get("vel");
  EXPECT_TRUE(s.waitFor(
      [&](const ProbeView& p) {
        std::istringstream in(p.get("pose"));
        double x = 0;
        in >> x;
        return x > x0 + 30;
      },
      10000));
  s.key("space");
  EXPECT_TRUE(
      s.waitFor([](const ProbeView& p) { return std::atof(p.get("vel").c_str()) == 0; }, 10000));
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("behaviors") == "0"; }, 10000));
  s.key("a");
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("behaviors") == "1"; }, 10000));

  // The connected client, kept for people to look at: the whole room in view.
  s.menu('v', 1);
  s.menu('v', 1);
  s.menu('v', 1);
  s.click(kViewX + 200, kViewY + 175, 3);
  s.key("i");
  ASSERT_TRUE(s.waitFor(
      [](const ProbeView& p) { return std::abs(view_of(p).scale - 34.56) < 1e-6; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(s.screenshot("fltkwin_connected.png"));
  s.key("space");
  std::remove(world.c_str());

  s.menu('c', 4);  // Disconnect
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("stat3") == "no conn"; }, 10000));
  EXPECT_TRUE(s.waitForText("Disconnecting...", 10000));
  s.menu('c', 4);
  EXPECT_TRUE(s.waitForText("Not connected", 10000));
}

TEST(MainWindow, StatusReadsStallWhileTheRobotPushesAWall) {
  // A wall 600 mm ahead of the robot.
  std::string dir = testsupport::make_temp_dir("fltkwin-wall");
  std::ofstream(dir + "/wall.wld") << "width 10000\nheight 10000\norigin 0 0\n"
                                   << "2600 3000 2600 7000\nposition 2000 5000 0\n";
  ClientSession s("", true, dir + "/wall.wld");
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(s.connectLocal());
  s.click(kViewX + 200, kViewY + 175);  // the keyboard focus
  s.key("i i i i i i");
  ProbeView v;
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("stat3") == "stall"; }, 15000, &v))
      << v.get("stat3") << " " << v.get("pose");
  // Backing away frees the motors.
  s.key("space m m m m m m");
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("stat3") == "power"; }, 10000, &v))
      << v.get("stat3") << " " << v.get("pose");
  s.key("space");
  std::remove((dir + "/wall.wld").c_str());
  // The simulator gone: the library's report of the lost connection shows in the
  // command window.
  s.simulator().kill_now(9);
  EXPECT_TRUE(s.waitForText("Lost connection to the robot on ", 20000)) << s.probe().text;
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("stat3") == "no conn"; }, 10000));
}

TEST(MainWindow, ExitAsksAndEndsTheProcessWithStatusZero) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(s.connectLocal());
  // "Really exit?" opens with "No" focused: Escape cancels, Return answers "No".
  s.menu('f', 1);
  std::string dialog;
  EXPECT_TRUE(s.waitFor(
      [&](const ProbeView& p) {
        for (const std::string& w : p.windows)
          if (w.find("|Really exit?|") != std::string::npos) dialog = w + "|";
        return !dialog.empty();
      },
      10000));
  for (const char* button : {"|Cancel|", "|No|", "|Yes|"})
    EXPECT_NE(dialog.find(button), std::string::npos) << button << " in " << dialog;
  // Keys go to the dialog only once it shows; before, they would reach the main window.
  s.key("Escape");
  ASSERT_TRUE(s.waitDialog("Really exit?", false, 10000));
  s.menu('f', 1);
  ASSERT_TRUE(s.waitDialog("Really exit?", true, 10000));
  s.key("Return");
  ASSERT_TRUE(s.waitDialog("Really exit?", false, 10000));
  ASSERT_TRUE(s.waitFor([](const ProbeView& v) { return v.get("stat3") == "power"; }, 10000));
  EXPECT_TRUE(s.client().running());
  // The "Motors" button enables the motors and says so; the "Behaviors" light off
  // stops the robot under direct motion, on gives the motion back to the actions.
  s.click(45, 315);
  EXPECT_TRUE(s.waitForText("Enabling motors", 10000)) << s.probe().text;
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("behaviors") == "1"; }, 10000));
  ASSERT_EQ(s.probe().get("direct"), "0");
  s.click(45, 285);
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return p.get("behaviors") == "0" && p.get("direct") == "1"; }, 10000));
  s.click(45, 285);
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return p.get("behaviors") == "1" && p.get("direct") == "0"; }, 10000));
  // The main window's own callback (Escape, like the close box) asks the same;
  // "Yes" is left of "No".
  s.focusMain();
  s.key("Escape");
  ASSERT_TRUE(s.waitDialog("Really exit?", true, 10000));
  s.key("shift+Tab space");
  ASSERT_TRUE(s.client().wait_exit(15000)) << s.client().output();
  EXPECT_EQ(s.client().exit_status(), 0);
  EXPECT_NE(s.client().output().find("Starting main frame..."), std::string::npos);
}

}  // namespace
