// The main window of the real client under Xvfb, driven with xdotool against the real
// simulator: menus, connecting, the status panel, drive keys, clicks and exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "client_session.h"

using fltkwin_test::ClientSession;
using fltkwin_test::ProbeView;

namespace {

// The graphics window sits at (100, 30) in the main window and is 400 by 350 pixels.
constexpr int kViewX = 100;
constexpr int kViewY = 30;

int stat_int(const ProbeView& v, int i) { return std::atoi(v.get("stat" + std::to_string(i)).c_str()); }

struct View {
  double scale = 0, offx = 0, offy = 0;
  int displayCycle = 0, local = 0, follow = 0;
};

View view_of(const ProbeView& v) {
  View r;
  std::istringstream in(v.get("view"));
  in >> r.scale >> r.offx >> r.offy >> r.displayCycle >> r.local >> r.follow;
  return r;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(MainWindow, MenusHoldTheirItemsInOrder) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  ProbeView v = s.probe();
  std::string sonar = v.get("sonar_name");
  ASSERT_FALSE(sonar.empty());
  std::vector<std::string> expected = {
      "&File|64", "&Exit|128", "Load World File...|0", "Load Activity File...|0",
      "Load Library File...|128", "Enable Motors|0", "<",
      "&View|64", "Shrink|0", "Grow|0", "Robot onscreen|6", "Robocentric|2", "Rate|64", "Off|8",
      "2 Hz|8", "5 Hz|12", "10 Hz|136", "<", "Robot visible|6", "Artifacts visible|6",
      "Activity Window|0", "<",
      "&Connect|64", "Serial port|64", "ttyS0|0", "ttyS1|0", "ttyS2|0", "ttyS3|0", "ttyUSB0|0", "<",
      "Local|0", "TCP port|128", "Disconnect|128", "<",
      "&Sensors|64", sonar + "|4", "<", "<"};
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

TEST(MainWindow, ConnectsLocalDrivesWithKeysAndReportsClicks) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  EXPECT_EQ(s.probe().get("stat3"), "no conn");
  ASSERT_TRUE(s.connectLocal()) << s.probe().text;
  ASSERT_TRUE(s.waitFor([](const ProbeView& v) { return stat_int(v, 6) > 0 && stat_int(v, 7) > 0; },
                        5000));
  EXPECT_TRUE(s.waitForText("Connecting to robot...", 2000));

  // Connected: both TCP items only report it.
  s.menu('c', 2);
  s.menu('c', 3);
  ProbeView v;
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return count_of(p.text, "Already connected") == 2; },
                        3000, &v))
      << v.text;

  // With the focus in the command window, the first click into the graphics window
  // only gives it the focus.
  s.click(490, 492);
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("focus") == "command"; }, 3000));
  s.click(kViewX + 200, kViewY + 175);
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("focus") == "graphics"; }, 3000));
  EXPECT_EQ(s.probe().text.find("Loc:"), std::string::npos);

  // A second left click reports the world point; the centre pixel is the view centre.
  View view = view_of(s.probe());
  s.click(kViewX + 200, kViewY + 175);
  char loc[64];
  snprintf(loc, sizeof loc, "Loc: %.0f %.0f", view.offx, view.offy);
  EXPECT_TRUE(s.waitForText(loc, 3000)) << loc << "\n" << s.probe().text;
  // With Shift or Ctrl held nothing is reported.
  s.click(kViewX + 100, kViewY + 100, 1, "shift");
  s.click(kViewX + 100, kViewY + 100, 1, "ctrl");
  // A right click reports, recentres there and stops the following.
  s.click(kViewX + 300, kViewY + 175, 3);
  snprintf(loc, sizeof loc, "Loc: %.0f %.0f", view.offx + 100 * view.scale, view.offy);
  ASSERT_TRUE(s.waitForText(loc, 3000)) << loc << "\n" << s.probe().text;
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
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return std::atof(p.get("vel").c_str()) > 25; }, 5000))
      << s.probe().get("vel");
  s.key("i");
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return std::atof(p.get("vel").c_str()) > 55; }, 5000))
      << s.probe().get("vel");
  EXPECT_TRUE(s.waitFor(
      [&](const ProbeView& p) {
        std::istringstream in(p.get("pose"));
        double x = 0;
        in >> x;
        return x > x0 + 30;
      },
      5000));
  s.key("space");
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return std::atof(p.get("vel").c_str()) == 0; }, 5000));
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("behaviors") == "0"; }, 3000));
  s.key("a");
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("behaviors") == "1"; }, 3000));

  // The connected client, kept for people to look at.
  s.key("i");
  EXPECT_TRUE(s.screenshot("fltkwin_connected.png"));
  s.key("space");

  s.menu('c', 4);  // Disconnect
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("stat3") == "no conn"; }, 5000));
  EXPECT_TRUE(s.waitForText("Disconnecting...", 2000));
  s.menu('c', 4);
  EXPECT_TRUE(s.waitForText("Not connected", 2000));
}

TEST(MainWindow, ViewMenuZoomsSwitchesModesAndRate) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  s.menu('v', 1);  // Shrink
  s.menu('v', 2);  // Grow
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return std::abs(view_of(p).scale - 19.2) < 1e-6; }, 3000))
      << s.probe().get("view");
  s.focusMain();
  s.key("alt+x");  // Shrink by its shortcut
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return std::abs(view_of(p).scale - 23.04) < 1e-6; }, 3000));
  s.menu('v', 4);  // Robocentric on
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return view_of(p).local == 1; }, 3000));
  s.menu('v', 4);  // and off
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return view_of(p).local == 0; }, 3000));
  s.menu('v', 3);  // Robot onscreen off
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return view_of(p).follow == 0; }, 3000));
  // Rate submenu: Off, 2 Hz, 5 Hz, 10 Hz.
  struct Case {
    int item;
    int displayCycle;
  } cases[] = {{1, 0}, {4, 1}, {2, 5}, {3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate item " << c.item);
    std::string then = "Right";
    for (int i = 1; i < c.item; ++i) then += " Down";
    s.menu('v', 5, then);
    EXPECT_TRUE(s.waitFor([&](const ProbeView& p) { return view_of(p).displayCycle == c.displayCycle; }, 3000))
        << s.probe().get("view");
  }
  s.menu('v', 6);  // Robot visible off
  s.menu('v', 7);  // Artifacts visible off
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("robot_visible") == "0 artifacts_visible=0"; }, 3000))
      << s.probe().get("robot_visible");
}

TEST(MainWindow, ExitAsksAndEndsTheProcessWithStatusZero) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(s.connectLocal());
  // "Really exit?" opens with "No" focused: Escape cancels, Return answers "No".
  s.menu('f', 1);
  s.key("Escape");
  s.menu('f', 1);
  s.key("Return");
  ASSERT_TRUE(s.waitFor([](const ProbeView& v) { return v.get("stat3") == "power"; }, 3000));
  EXPECT_TRUE(s.client().running());
  // "Yes" is left of "No".
  s.menu('f', 1);
  s.key("shift+Tab space");
  ASSERT_TRUE(s.client().wait_exit(5000)) << s.client().output();
  EXPECT_EQ(s.client().exit_status(), 0);
  EXPECT_NE(s.client().output().find("Starting main frame..."), std::string::npos);
}

}  // namespace
