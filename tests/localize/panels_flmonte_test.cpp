// The localization panel in the real client under Xvfb, driven with xdotool: its menu,
// its parameter window's sliders and its switches reach the sample set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "panels_support.h"

using namespace panels_test;
using fltkwin_test::ClientSession;
using fltkwin_test::ProbeView;

namespace {

int num(const PanelsView& v, const std::string& key) {
  auto it = v.find(key);
  return it == v.end() ? -1 : std::atoi(it->second.c_str());
}

TEST(LocalizationPanel, MenuSlidersAndSwitchesReachTheSampleSet) {
  ClientSession s(startup({"grad", "localize", "flmonte"}, "mcSonarInit();\n"), true, lab_world(), window_only());
  ASSERT_TRUE(s.ready()) << s.failure();
  PanelsView p;
  // The script makes the set, then the panel: the probe may see the one before the other.
  ASSERT_TRUE(wait_panels(
      s, [](const PanelsView& v) { return num(v, "samples") == 2000 && v.count("slider Angle (deg)"); },
      kWaitMs, &p))
      << s.client().output();

  // The menu in its order; the builder's refresh shows the flags that mcSonarInit set
  // after it: updating on, pose correction off.
  std::vector<std::string> expected = {"&Localize|64",     "Display|64",
                                       "Grid|2",           "Samples|6",
                                       "Best|6",           "<",
                                       "Update Samples|6", "Update Robot Pos|2",
                                       "Sample Set|64",    "Center On Robot|0",
                                       "Uniform|0",        "<",
                                       "Update Map|0",     "Parameters...|0",
                                       "<"};
  std::vector<std::string> menu = wait_menu(s, "&Localize", expected);
  EXPECT_EQ(menu, expected) << joined(menu);

  // The sliders start from the set's values.
  EXPECT_EQ(p["slider Size"], "2000");
  EXPECT_EQ(p["slider Gain (percent)"], "30");
  EXPECT_EQ(p["slider Distance (mm)"], "1000");
  EXPECT_EQ(p["slider Angle (deg)"], "20");

  // Uniform spreads the samples over the lab; Center On Robot gathers them around the
  // robot at the origin (a 300 mm cloud).
  ASSERT_TRUE(submenu_pick(s, 'l', 3, {0}, 1));
  EXPECT_TRUE(wait_panels(s, [](const PanelsView& v) { return num(v, "spread") > 3000; }, kWaitMs, &p))
      << p["spread"];
  ASSERT_TRUE(submenu_pick(s, 'l', 3, {0}, 0));
  EXPECT_TRUE(wait_panels(s, [](const PanelsView& v) { return num(v, "spread") < 1600; }, kWaitMs, &p))
      << p["spread"];

  // Display/Grid switches the grid on through the set, whose refresh sets the mark.
  ASSERT_TRUE(submenu_pick(s, 'l', 0, {}, 0));
  EXPECT_TRUE(wait_panels(s, [](const PanelsView& v) { return v.at("display") == "1 1 1"; }, kWaitMs,
                          &p))
      << p["display"];
  EXPECT_EQ(wait_item_flags(s, "&Localize", "Grid", 6), 6);

  // Update Robot Pos writes the flag directly.
  s.menu('l', 3);
  EXPECT_TRUE(wait_panels(s, [](const PanelsView& v) { return v.at("update") == "1 1"; }, kWaitMs, &p))
      << p["update"];
  EXPECT_EQ(wait_item_flags(s, "&Localize", "Update Robot Pos", 6), 6);

  // Update Map rebuilds the grid and the wall map; the client goes on.
  s.menu('l', 5);
  EXPECT_TRUE(s.client().running());

  // Parameters... shows the window; a click on the Size slider's track sets the
  // sample count when the button is let go, in steps of 500.
  s.menu('l', 6);
  std::string win = s.waitWindow("Localization Parameters", kWaitMs);
  ASSERT_FALSE(win.empty()) << joined(s.probe().windows);
  s.clickIn(win, 200, 60);
  ASSERT_TRUE(wait_panels(s, [](const PanelsView& v) { return num(v, "samples") != 2000; }, kWaitMs,
                          &p))
      << p["slider Size"];
  int n = num(p, "samples");
  EXPECT_GT(n, 2000);
  EXPECT_EQ(n % 500, 0) << n;
  EXPECT_EQ(p["slider Size"], std::to_string(n));

  // The other pages: a click on the tab, then on the slider's track.
  s.clickIn(win, 80, 12);  // "Gain"
  s.clickIn(win, 150, 60);
  ASSERT_TRUE(wait_panels(s, [](const PanelsView& v) { return num(v, "gain") != 30; }, kWaitMs, &p))
      << p["slider Gain (percent)"];
  EXPECT_EQ(p["slider Gain (percent)"], std::to_string(num(p, "gain")));
  EXPECT_EQ(num(p, "gain") % 2, 0);
  s.clickIn(win, 140, 12);  // "Frequency"
  s.clickIn(win, 150, 60);
  s.clickIn(win, 200, 110);
  ASSERT_TRUE(wait_panels(
      s,
      [](const PanelsView& v) {
        return v.at("move").rfind("1000 ", 0) != 0 && v.at("move").find(" 20") == std::string::npos;
      },
      kWaitMs, &p))
      << p["move"];
  std::istringstream move(p["move"]);
  int ds = 0, da = 0;
  move >> ds >> da;
  EXPECT_EQ(p["slider Distance (mm)"], std::to_string(ds));
  EXPECT_EQ(p["slider Angle (deg)"], std::to_string(da));
  EXPECT_NE(ds, 1000);
  EXPECT_NE(da, 20);
}

}  // namespace
