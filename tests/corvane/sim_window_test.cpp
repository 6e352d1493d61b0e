// The simulator's window under a private Xvfb, read from the screen and driven
// with xdotool: title, labels, the "Disconnect" item, mouse jumps and zoom, and a
// screenshot of a bundled world kept as an artifact.
#include "sim_test_client.h"

#include <regex>

using namespace simtest;

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The simulator's drawing area: the largest window inside the simulator's shell
// that is as wide as the shell but not as high.
Rect drawing_area() {
  std::string tree = testsupport::run_with_display(xvfb().display(), "xwininfo -root -tree");
  std::regex geom(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
  Rect shell, best;
  std::istringstream in(tree);
  std::string line;
  std::vector<Rect> all;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, geom)) continue;
    Rect r{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
    if (line.find("\"Brennsim:") != std::string::npos) shell = r;
    all.push_back(r);
  }
  for (const Rect& r : all) {
    if (r.w != shell.w || r.h >= shell.h || r.x != shell.x) continue;
    if (r.w * r.h > best.w * best.h) best = r;
  }
  return best;
}

// Longest horizontal run of dark pixels inside the drawing area.
int longest_dark_run(ScreenReader& s, const Rect& a) {
  s.grab(a.x, a.y, a.w, a.h);
  int best = 0;
  for (int y = a.y; y < a.y + a.h; ++y) {
    int run = 0;
    for (int x = a.x; x < a.x + a.w; ++x) {
      run = s.luma(x, y) < 100 ? run + 1 : 0;
      if (run > best) best = run;
    }
  }
  return best;
}

// Dark pixels inside the drawing area.
int dark_pixels(ScreenReader& s, const Rect& a) {
  s.grab(a.x, a.y, a.w, a.h);
  int n = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) n += s.luma(x, y) < 100;
  return n;
}

// Polls `value` until it lies within tol of `want` or 10 s have passed; the last value.
template <class F>
double eventually_near(F value, double want, double tol) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  double v = value();
  while (std::abs(v - want) > tol && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    v = value();
  }
  return v;
}

// A simulator's window shows its start-up labels within this time, also on a slow
// machine under the sanitizers.
const int kStartUpMs = 30000;

std::string window_title() {
  return testsupport::run_with_display(xvfb().display(),
                                       "xdotool search --name '^Brennsim' getwindowname 2>/dev/null");
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testsupport::make_temp_dir("simwin");
    // One wall of 3000 mm, 1000 mm above the robot, in a box far off screen.
    write_text(dir_ + "/line.wld",
               "; a single wall\nwidth 20000\nheight 20000\norigin -10000 -10000\n"
               "-1500 1000 1500 1000\n");
    write_text(dir_ + "/abs.p", "AbsPacket 1\nDistConvFactor 0.785\n");
    sim_ = Sim::tcp({"-w", dir_ + "/line.wld", "-r", dir_ + "/abs.p"}).release();
  }
  static void TearDownTestSuite() {
    delete sim_;
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void SetUp() override { ASSERT_TRUE(screen_.ok()); }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "simulator output:\n" << sim_->output() << "\n";
      xvfb().screenshot(testsupport::artifact_dir() + "/sim_window_failure.png");
    }
  }
  std::unique_ptr<SimClient> opened() {
    auto c = sim_->connect();
    EXPECT_TRUE(c->open());
    EXPECT_TRUE(c->status(10000));
    return c;
  }
  static void hang_up(SimClient& c) {
    c.cmd_int(2, 1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (c.packet(500) && std::chrono::steady_clock::now() < end) {
    }
  }
  // Opens the "Quit" menu; true when its "Exit" item shows.
  bool open_quit_menu() { return screen_.click_text("Quit") && screen_.wait_text("Exit", 20000).has_value(); }
  void close_menu() {
    testsupport::run_with_display(xvfb().display(), "xdotool key Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  static std::string dir_;
  static Sim* sim_;
  ScreenReader screen_;
};
std::string Window::dir_;
Sim* Window::sim_ = nullptr;

TEST_F(Window, TitleAndLabelsAtStart) {
  auto labels_up = screen_.wait_text("Dir: " + testsupport::data_dir(), kStartUpMs);
  ASSERT_TRUE(labels_up) << "status label";
  // The world was loaded first, the robot's parameter file after it.
  EXPECT_TRUE(screen_.find_text("Processed " + dir_ + "/abs.p")) << "world label";
  EXPECT_EQ(window_title(), "Brennsim:  Tcp port " + std::to_string(sim_->port) +
                                "  -- dravik server [tz5w]\n");
  for (const char* item : {"Quit", "Load", "Grow", "Shrink", "Recenter", "Display", "Orig Pose"})
    EXPECT_TRUE(screen_.find_text(item)) << item;
}

TEST_F(Window, DisconnectIsUsableOnlyWhileAClientIsServed) {
  ASSERT_TRUE(open_quit_menu());
  EXPECT_FALSE(screen_.find_text("Disconnect")) << "greyed out while listening";
  close_menu();

  auto c = sim_->connect();
  ASSERT_TRUE(c->sync());
  ASSERT_TRUE(screen_.wait_text("Connected on TCP port"));
  ASSERT_TRUE(c->cmd(1));
  ASSERT_TRUE(screen_.wait_text("Client open request"));
  ASSERT_TRUE(c->cmd_str(15, "hello"));
  EXPECT_TRUE(screen_.wait_text("SAYING: hello"));
  ASSERT_TRUE(open_quit_menu());
  ASSERT_TRUE(screen_.click_text("Disconnect", 1, 20000)) << "usable while connected";
  // The simulator hangs up and listens again.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (c->packet(500) && std::chrono::steady_clock::now() < end) {
  }
  EXPECT_FALSE(c->packet(200));
  EXPECT_TRUE(screen_.wait_text("Listening on TCP port"));
  ASSERT_TRUE(open_quit_menu());
  EXPECT_FALSE(screen_.find_text("Disconnect")) << "greyed out again";
  close_menu();
}

TEST_F(Window, MouseButtonsMoveAndTurnTheRobotButNotTheOdometry) {
  auto c = opened();
  // The next absolute pose with true x, y and heading (tenths of a degree), within 3 s.
  auto pose_becomes = [&](int x, int y, int th) {
    Bytes last;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      auto p = c->packet_of({0xB0}, 10000);
      if (!p) break;
      last = *p;
      if (word(last, 1) == x && word(last, 5) == y && word(last, 9) == th) return true;
    }
    if (last.size() == 13)
      ADD_FAILURE() << "pose " << word(last, 1) << " " << word(last, 5) << " " << word(last, 9);
    return false;
  };
  ASSERT_TRUE(screen_.click_text("Recenter"));
  Rect a = drawing_area();
  ASSERT_GT(a.w, 100);
  ASSERT_GT(a.h, 100);
  // 40 pixels right of the centre is 600 mm at 15 mm per pixel.
  screen_.click(a.x + a.w / 2 + 40, a.y + a.h / 2, 1);
  EXPECT_TRUE(pose_becomes(600, 0, 0));
  auto st = c->status();
  ASSERT_TRUE(st);
  EXPECT_EQ(usint(*st, 1), 0u) << "odometry unchanged";
  // Button 3 straight above the robot turns it to 90 degrees.
  screen_.click(a.x + a.w / 2 + 40, a.y + a.h / 2 - 40, 3);
  EXPECT_TRUE(pose_becomes(600, 0, 900));
  // "Orig Pose" puts it back where the world file (no position line) left the origin.
  ASSERT_TRUE(screen_.click_text("Orig Pose"));
  EXPECT_TRUE(pose_becomes(0, 0, 0));
  hang_up(*c);
}

TEST_F(Window, GrowAndShrinkZoomTheWorld) {
  ASSERT_TRUE(screen_.click_text("Recenter"));
  Rect a = drawing_area();
  // 3000 mm at 15 mm per pixel.
  auto run = [&] { return static_cast<double>(longest_dark_run(screen_, a)); };
  EXPECT_NEAR(eventually_near(run, 200, 2), 200, 2);
  ASSERT_TRUE(screen_.click_text("Grow"));
  EXPECT_NEAR(eventually_near(run, 3000 / 13.5, 2), 3000 / 13.5, 2) << "enlarged";
  ASSERT_TRUE(screen_.click_text("Shrink"));
  ASSERT_TRUE(screen_.click_text("Shrink"));
  double shrunk = 3000 / (15 * 0.9 * 1.1 * 1.1);
  EXPECT_NEAR(eventually_near(run, shrunk, 2), shrunk, 2) << "shows more";
  ASSERT_TRUE(screen_.click_text("Grow"));
  double back = 3000 / (15 * 0.9 * 1.1 * 1.1 * 0.9);
  EXPECT_NEAR(eventually_near(run, back, 2), back, 2);
}

TEST_F(Window, BundledWorldScreenshot) {
  auto c = opened();
  ASSERT_TRUE(c->cmd_str(63, "office.wld"));
  ASSERT_TRUE(screen_.wait_text("World: office.wld", 20000)) << "loaded from TOLVEX/worlds";
  ASSERT_TRUE(c->cmd_str(15, "office world"));
  ASSERT_TRUE(screen_.wait_text("SAYING: office world"));
  std::string png = testsupport::artifact_dir() + "/corvane_office_world.png";
  ASSERT_TRUE(xvfb().screenshot(png));
  // The walls show: plenty of dark pixels in the drawing area.
  Rect a = drawing_area();
  auto dark = [&] { return static_cast<double>(dark_pixels(screen_, a)); };
  EXPECT_GT(dark(), 300);
  // Command 63 without a name empties the world: only the robot is left.
  ASSERT_TRUE(c->cmd(63));
  EXPECT_LT(eventually_near(dark, 0, 250), 250);
  hang_up(*c);
}

TEST_F(Window, WorldDialogLoadsTheChosenFile) {
  ASSERT_TRUE(screen_.click_text("Load"));
  ASSERT_TRUE(screen_.wait_text("Params", 20000)) << "the Load menu is open";
  ASSERT_TRUE(screen_.click_text("World"));
  // The dialog lists the world directory of TOLVEX.
  ASSERT_TRUE(screen_.click_text("room.wld", 1, 20000));
  ASSERT_TRUE(screen_.click_text("OK"));
  EXPECT_TRUE(screen_.wait_text("World: room.wld  11 segments"));
  EXPECT_FALSE(screen_.wait_text("Selection", 500)) << "the dialog went away";
}

TEST_F(Window, InvertColorTwiceReturnsToTheStartColours) {
  Rect a = drawing_area();
  auto dark_share = [&] { return static_cast<double>(dark_pixels(screen_, a)) / (a.w * a.h); };
  EXPECT_LT(dark_share(), 0.1);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(screen_.click_text("Display"));
    ASSERT_TRUE(screen_.wait_text("Wake", 20000));
    ASSERT_TRUE(screen_.click_text("Invert color"));
    if (k == 0)
      EXPECT_GT(eventually_near(dark_share, 1.0, 0.1), 0.9) << "white on black";
    else
      EXPECT_LT(eventually_near(dark_share, 0.0, 0.1), 0.1) << "back to black on white";
  }
}

TEST_F(Window, RobotVisibleHidesAndShowsTheRobot) {
  Rect a = drawing_area();
  auto dark = [&] { return static_cast<double>(dark_pixels(screen_, a)); };
  double with_robot = dark();
  auto toggle = [&] {
    ASSERT_TRUE(screen_.click_text("Display"));
    ASSERT_TRUE(screen_.wait_text("Wake", 20000));
    ASSERT_TRUE(screen_.click_text("Robot visible"));
  };
  toggle();
  // The robot's circle has a radius of 16 pixels: about a hundred pixels go.
  double hidden = eventually_near(dark, with_robot - 100, 40);
  EXPECT_LT(hidden, with_robot - 60);
  toggle();
  EXPECT_NEAR(eventually_near(dark, with_robot, 5), with_robot, 5);
}

// Start-up zoom: "-s 3" then "-g 2" zooms twice by 0.9.
TEST_F(Window, StartUpZoomOptions) {
  delete sim_;
  sim_ = Sim::tcp({"-w", dir_ + "/line.wld", "-s", "3", "-g", "2"}).release();
  ASSERT_TRUE(screen_.wait_text("Processed qm7r.p", kStartUpMs));
  ASSERT_TRUE(screen_.click_text("Recenter"));
  Rect a = drawing_area();
  auto run = [&] { return static_cast<double>(longest_dark_run(screen_, a)); };
  EXPECT_NEAR(eventually_near(run, 3000 / (15 * 0.81), 2), 3000 / (15 * 0.81), 2);
}

// The view follows a robot that comes within 1500 mm of the window's edge, and
// only then.
TEST_F(Window, ViewRecentresOnARobotNearTheEdge) {
  delete sim_;
  sim_ = Sim::tcp({"-w", dir_ + "/line.wld", "-r", dir_ + "/abs.p"}).release();
  ASSERT_TRUE(screen_.wait_text("Processed " + dir_ + "/abs.p", kStartUpMs));
  auto c = opened();
  ASSERT_TRUE(screen_.click_text("Recenter"));
  Rect a = drawing_area();
  ASSERT_GT(a.w, 300);
  // The right end of the wall 1000 mm above the robot (66 pixels at 15 mm each),
  // relative to the drawing area's centre.
  auto wall_end = [&] {
    screen_.grab(a.x, a.y, a.w, a.h);
    int best = 0, end = -1000;
    for (int y = a.y + a.h / 2 - 70; y <= a.y + a.h / 2 - 62; ++y) {
      int run = 0;
      for (int x = a.x; x < a.x + a.w; ++x) {
        run = screen_.luma(x, y) < 100 ? run + 1 : 0;
        if (run > best) {
          best = run;
          end = x - (a.x + a.w / 2);
        }
      }
    }
    return static_cast<double>(end);
  };
  EXPECT_NEAR(eventually_near(wall_end, 100, 1), 100, 1);
  // 900 mm to the right: well inside the margin, the view stays.
  screen_.click(a.x + a.w / 2 + 60, a.y + a.h / 2, 1);
  // The robot has jumped there; a few steps more would have recentred the view.
  bool jumped = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!jumped && std::chrono::steady_clock::now() < deadline) {
    auto p = c->packet_of({0xB0}, 10000);
    ASSERT_TRUE(p);
    jumped = word(*p, 1) == 900;
  }
  ASSERT_TRUE(jumped);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NEAR(wall_end(), 100, 1) << "no recentring";
  // 2250 mm: within 1500 mm of the right edge, the next step recentres on the robot.
  screen_.click(a.x + a.w / 2 + 150, a.y + a.h / 2, 1);
  EXPECT_NEAR(eventually_near(wall_end, -50, 1), -50, 1) << "recentred on the robot";
  hang_up(*c);
}

// "Wake" leaves a dot every eleventh step along the robot's path; a recentring
// clears them.
TEST_F(Window, WakeLeavesDotsUntilTheNextFullRedraw) {
  auto c = opened();
  for (int origin : {66, 67, 68}) ASSERT_TRUE(c->cmd_int(origin, 0));
  ASSERT_TRUE(c->cmd(69));  // the true pose jumps to (0, 0, 0)
  bool at_origin = false;
  for (int i = 0; i < 30 && !at_origin; ++i) {
    auto p = c->packet_of({0xB0}, 10000);
    ASSERT_TRUE(p);
    at_origin = word(*p, 1) == 0 && word(*p, 5) == 0;
  }
  ASSERT_TRUE(at_origin);
  auto toggle_wake = [&] {
    ASSERT_TRUE(screen_.click_text("Display"));
    ASSERT_TRUE(screen_.click_text("Wake", 1, 20000));
  };
  toggle_wake();
  ASSERT_TRUE(screen_.click_text("Recenter"));
  Rect a = drawing_area();
  const int cx = a.x + a.w / 2, cy = a.y + a.h / 2;
  // Columns from x0 up to x1 with a dark pixel on the robot's row or within two
  // rows of it (the robot's heading wanders a little as it drives).
  auto dark_on_row = [&](int x0, int x1) {
    screen_.grab(a.x, a.y, a.w, a.h);
    int n = 0;
    for (int x = x0; x < x1; ++x) {
      bool dark = false;
      for (int y = cy - 2; y <= cy + 2; ++y) dark = dark || screen_.luma(x, y) < 100;
      n += dark;
    }
    return n;
  };
  // 300 mm/s: 2 pixels a step, a dot every 22 pixels. Go until 70 pixels from the
  // start; braking ends well before the margin at 100, so the view stays.
  ASSERT_TRUE(c->cmd_int(11, 300));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    auto p = c->packet_of({0xB0}, 1000);
    if (p && word(*p, 1) >= 1050) break;
  }
  ASSERT_TRUE(c->cmd_int(11, 0));
  std::optional<Bytes> st;
  do st = c->status(10000);
  while (st && (*st)[0] != 0x32);
  auto pose = c->packet_of({0xB0}, 10000);
  ASSERT_TRUE(pose);
  int robot = cx + word(*pose, 1) / 15;
  ASSERT_LT(robot, cx + 95) << "the view must not have moved";
  // Between the start and the robot's circle: one dot where it stood, then one
  // every 22 pixels.
  int dots = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do dots = dark_on_row(cx - 2, robot - 20);
  while (dots < 2 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(dots, 2) << "dots behind the robot";
  EXPECT_LE(dots, 4) << "one dot in 11 steps";
  // The recentring moves the view by the robot's way: the dots would now lie left
  // of the centre, where the full redraw has left nothing.
  ASSERT_TRUE(screen_.click_text("Recenter"));
  int left = 0;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do left = dark_on_row(a.x + 10, cx - 20);
  while (left > 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(left, 0) << "the full redraw clears them";
  toggle_wake();
  hang_up(*c);
}

// Last: the menu's "Exit" ends the program.
TEST_F(Window, ExitMenuItemEndsTheProgram) {
  ASSERT_TRUE(screen_.click_text("Quit"));
  ASSERT_TRUE(screen_.click_text("Exit", 1, 20000));
  ASSERT_TRUE(sim_->proc->wait_exit(15000));
  EXPECT_EQ(sim_->proc->exit_status(), 0);
  EXPECT_NE(sim_->output().find("\n Exiting."), std::string::npos);
}

}  // namespace
