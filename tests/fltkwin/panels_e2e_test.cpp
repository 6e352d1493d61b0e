// The activity display and the sensor panel of the real client under Xvfb, operated
// with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "client_session.h"

using fltkwin_test::ClientSession;
using fltkwin_test::ProbeView;

namespace {

int line_of(const ProbeView& v, const std::string& name) {
  for (size_t i = 0; i < v.activity.size(); ++i)
    if (v.activity[i].find(name + "\t") != std::string::npos) return static_cast<int>(i) + 1;
  return 0;
}

std::string line_text(const ProbeView& v, const std::string& name) {
  int l = line_of(v, name);
  return l ? v.activity[l - 1] : "";
}

// "readings/size" of a buffer.
std::pair<int, int> buffer(const ProbeView& v, const std::string& key) {
  std::string s = v.get(key);
  size_t slash = s.find('/');
  if (slash == std::string::npos) return {-1, -1};
  return {std::atoi(s.c_str()), std::atoi(s.c_str() + slash + 1)};
}

TEST(ActivityDisplay, ShowsRunningActivitiesAndInterruptsAndResumesOnDoubleClick) {
  ClientSession s(
      "act walker() { while (1) { wait 5; } }\n"
      "act brief() { wait 40; }\n"
      "start walker();\n");
  ASSERT_TRUE(s.ready()) << s.failure();
  s.menu('v', 8);  // View/Activity Window
  std::string win = s.waitWindow("Activity Display", 15000);
  ASSERT_FALSE(win.empty());
  ProbeView v;
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return line_of(p, "walker") > 0; }, 10000, &v));
  EXPECT_EQ(line_text(v, "walker").rfind("@b@C0walker\t[", 0), 0u) << line_text(v, "walker");

  // A new activity gets its line at the bottom, and loses it when it ends.
  s.click(490, 492);
  s.type("start brief();");
  s.key("Return");
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return line_of(p, "brief") > 0; }, 10000, &v));
  EXPECT_EQ(line_of(v, "brief"), static_cast<int>(v.activity.size()));
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return line_of(p, "brief") == 0; }, 10000));

  // Double clicks on the walker's line: interrupt, then resume.
  v = s.probe();
  int line = line_of(v, "walker");
  int h = std::atoi(v.get("act_font_h").c_str());
  ASSERT_GT(h, 0);
  int y = 2 + (line - 1) * h + h / 2;
  s.clickIn(win, 60, y, 1, "", 2);
  ASSERT_TRUE(s.waitFor(
      [](const ProbeView& p) {
        return line_text(p, "walker").find("\t[interrupt]") != std::string::npos;
      },
      10000, &v))
      << line_text(v, "walker") << "\n"
      << v.text;
  EXPECT_EQ(line_text(v, "walker").rfind("@i@C0walker", 0), 0u);
  EXPECT_TRUE(s.waitForText("Interrupting walker", 10000));
  // Clicks within a second of the last one would count on as a triple click.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  s.clickIn(win, 60, y, 1, "", 2);
  EXPECT_TRUE(s.waitForText("Resuming walker", 10000));
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return line_text(p, "walker").rfind("@b@C0walker", 0) == 0; }, 10000,
      &v))
      << line_text(v, "walker") << "\n"
      << v.text;
}

TEST(SensorPanel, SetsBufferSizesClearsAndSwitchesDrawing) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(s.connectLocal());
  ProbeView v = s.probe();
  ASSERT_EQ(v.get("sonar_panel"), "none");
  s.menu('s', 1);  // Sensors/<sonar>
  std::string win = s.waitWindow("Sensor Parameters", 15000);
  ASSERT_FALSE(win.empty());
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& p) { return p.get("sonar_panel") == "shown"; }, 10000, &v));
  EXPECT_EQ(v.get("sonar_panel_values"), "30 100");

  auto click_panel = [&](int x, int y) { s.clickIn(win, x, y); };
  // The "Current Readings" slider's track runs from x 50 to 120: a click near its left
  // end takes a small value, the arrow keys step it by 5 down to 0; the buffer takes
  // each value as the slider is let go.
  click_panel(54, 42);
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return buffer(p, "sonar_current").second <= 10; },
                        10000, &v))
      << v.get("sonar_current") << " " << v.get("sonar_panel_values");
  s.key("Left Left Left");
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return buffer(p, "sonar_current").second == 0; },
                        10000, &v))
      << v.get("sonar_current") << " " << v.get("sonar_panel_values");
  EXPECT_EQ(v.get("sonar_panel_values"), "0 100");
  EXPECT_EQ(buffer(v, "sonar_current").first, 0);
  s.key("Right Right Right Right Right Right Right Right Right");
  ASSERT_TRUE(s.waitFor([](const ProbeView& p) { return buffer(p, "sonar_current").second == 45; },
                        10000, &v))
      << v.get("sonar_current") << " " << v.get("sonar_panel_values");
  EXPECT_EQ(v.get("sonar_panel_values"), "45 100");
  EXPECT_TRUE(
      s.waitFor([](const ProbeView& p) { return buffer(p, "sonar_current").first > 0; }, 10000, &v))
      << v.get("sonar_current");

  // "Clear/Reset" of the accumulated readings empties the buffer and keeps its size.
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& p) { return buffer(p, "sonar_accum").first >= 40; }, 15000, &v))
      << v.get("sonar_accum");
  int size = buffer(v, "sonar_accum").second;
  click_panel(177, 92);
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& p) { return buffer(p, "sonar_accum").first < 20; }, 10000, &v))
      << v.get("sonar_accum");
  EXPECT_EQ(buffer(v, "sonar_accum").second, size);

  // The upper "Display" stops the drawing of the current readings only.
  click_panel(255, 42);
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("sonar_draw") == "0 1"; }, 10000, &v))
      << v.get("sonar_draw");

  // Closed and picked again, the same panel comes back with its settings.
  s.xdo("windowfocus --sync " + win);
  s.key("Escape");
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& p) { return p.get("sonar_panel") == "hidden"; }, 10000, &v));
  s.menu('s', 1);
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& p) { return p.get("sonar_panel") == "shown"; }, 10000, &v));
  EXPECT_EQ(v.get("sonar_panel_values"), "45 100");
  EXPECT_EQ(v.get("sonar_draw"), "0 1");
}

}  // namespace
