// The graphics window's mapping, view and drawing operations, drawn into an
// off-screen image under a private Xvfb and read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "flwin.h"
#include "Qv.h"
#include "display_env.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

namespace {

class QvEnv : public fltkwin_test::DisplayEnv {
 public:
  void SetUp() override {
    DisplayEnv::SetUp();
    Qv::init();
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new QvEnv);

// The window with its drawing pass reachable from the tests.
class TestWin : public QvWindow {
 public:
  TestWin() : QvWindow(0, 0, 400, 300, 20.0) {}
  using QvWindow::draw;
};

// A drawable that counts its passes and draws a point in its own colour.
class Dot : public QvDrawable {
 public:
  Dot(double x, double y, int pen) : x_(x), y_(y), pen_(pen) {}
  void draw(QvWin* w) override {
    ++draws;
    w->PenColor(pen_);
    w->Point(x_, y_);
  }
  int draws = 0;

 private:
  double x_, y_;
  int pen_;
};

struct Rgb {
  int r, g, b;
  bool black() const { return r < 80 && g < 80 && b < 80; }
  bool white() const { return r > 200 && g > 200 && b > 200; }
  bool red() const { return r > 180 && g < 80 && b < 80; }
};

// A picture read back from a white off-screen image that `paint` drew into.
class Image {
 public:
  Image(Fl_Window& shown, const std::function<void()>& paint) {
    shown.make_current();
    Fl_Offscreen off = fl_create_offscreen(kW, kH);
    fl_begin_offscreen(off);
    fl_color(FL_WHITE);
    fl_rectf(0, 0, kW, kH);
    fl_color(FL_BLACK);
    paint();
    uchar* p = fl_read_image(nullptr, 0, 0, kW, kH);
    pixels_.assign(p, p + kW * kH * 3);
    delete[] p;
    fl_end_offscreen();
    fl_delete_offscreen(off);
  }
  Rgb at(int x, int y) const {
    const uchar* p = &pixels_[(y * kW + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Columns of row y that are not white.
  std::vector<int> inked(int y) const {
    std::vector<int> xs;
    for (int x = 0; x < kW; ++x)
      if (!at(x, y).white()) xs.push_back(x);
    return xs;
  }
  const std::vector<uchar>& pixels() const { return pixels_; }

  static constexpr int kW = 400;
  static constexpr int kH = 300;

 private:
  std::vector<uchar> pixels_;
};

class GraphicsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Fl_Group::current(nullptr);
    // The map (and the robot it draws) stays out of the pictures.
    Qv::artList->visible = false;
    win = std::make_unique<TestWin>();
    win->show();
    Fl::check();
  }
  void TearDown() override {
    win->hide();
    win.reset();
    Fl::check();
    Qv::artList->visible = true;
  }
  std::unique_ptr<TestWin> win;
};

TEST_F(GraphicsWindow, DefaultViewMapsWorldToPixelsAndBack) {
  struct Case {
    double wx, wy;
    int px, py;
  } cases[] = {
      {0, 0, 200, 150}, {1000, 1000, 250, 100}, {-4000, 3000, 0, 0}, {2000, -1000, 300, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "world " << c.wx << "," << c.wy);
    Image img(*win, [&] {
      win->PenColor(0);
      win->Point(c.wx, c.wy);
    });
    EXPECT_TRUE(img.at(c.px, c.py).black());
    double x = 0, y = 0;
    win->Coords(&x, &y, c.px, c.py);
    EXPECT_DOUBLE_EQ(x, c.wx);
    EXPECT_DOUBLE_EQ(y, c.wy);
  }
}

TEST_F(GraphicsWindow, RotatedViewDrawsDirectionsTurnedAndCoordsInvertsIt) {
  win->Rotate(90);
  win->Center(0, 0);
  // Rotate(90) draws the world direction -90 (down) to the right.
  Image img(*win, [&] { win->Point(0, -1000); });
  EXPECT_TRUE(img.at(250, 150).black());
  double x = 0, y = 0;
  win->Coords(&x, &y, 250, 150);
  EXPECT_NEAR(x, 0, 1e-9);
  EXPECT_NEAR(y, -1000, 1e-9);
  win->Coords(&x, &y, 200, 100);  // up on the screen is world +x
  EXPECT_NEAR(x, 1000, 1e-9);
  EXPECT_NEAR(y, 0, 1e-9);
}

TEST_F(GraphicsWindow, ScaleAndCenterMoveTheView) {
  win->Zoom(1.2);
  win->Zoom(0.8);
  EXPECT_NEAR(win->scale, 19.2, 1e-9);
  win->Scale(10);
  win->Center(1000, 500);
  double x = 0, y = 0;
  win->Coords(&x, &y, 200, 150);
  EXPECT_DOUBLE_EQ(x, 1000);
  EXPECT_DOUBLE_EQ(y, 500);
  win->Coords(&x, &y, 0, 0);
  EXPECT_DOUBLE_EQ(x, -1000);
  EXPECT_DOUBLE_EQ(y, 2000);
}

TEST_F(GraphicsWindow, RectangleIsAnOutlineOfAtLeastTwoPixelsInAnyCornerOrder) {
  Image tiny(*win, [&] { win->Rectangle(0, 0, 1, 1); });
  EXPECT_TRUE(tiny.at(200, 149).black());
  EXPECT_TRUE(tiny.at(201, 150).black());
  EXPECT_EQ(tiny.inked(149).size() + tiny.inked(150).size(), 4u);

  Image a(*win, [&] {
    win->Rectangle(-1000, -1000, 1000, 1000);
  });
  Image b(*win, [&] { win->Rectangle(1000, 1000, -1000, -1000); });
  EXPECT_EQ(a.pixels(), b.pixels());
  EXPECT_TRUE(a.at(150, 150).black());  // left edge
  EXPECT_TRUE(a.at(200, 100).black());  // top edge
  EXPECT_TRUE(a.at(200, 150).white());  // inside
}

TEST_F(GraphicsWindow, CircleTakesItsDiameter) {
  Image img(*win, [&] {
    win->Circle(0, 0, 400);  // 20 pixels across at 20 mm a pixel
  });
  std::vector<int> xs = img.inked(150);
  ASSERT_FALSE(xs.empty());
  EXPECT_NEAR(xs.front(), 190, 1);
  EXPECT_NEAR(xs.back(), 209, 2);
  EXPECT_TRUE(img.at(200, 150).white());
}

TEST_F(GraphicsWindow, RectangleRelativeToAPoseTurnsWithIt) {
  ZrPose p(0, 0, 90);
  Image img(*win, [&] { win->Rectangle(0, -100, 500, 100, &p); });
  // 500 mm tall (25 px) and 200 mm wide (10 px), from the pose upwards.
  EXPECT_TRUE(img.at(200, 150).black());  // base at the pose
  EXPECT_TRUE(img.at(200, 125).black());  // far end
  EXPECT_TRUE(img.at(195, 140).black());  // left side
  EXPECT_TRUE(img.at(205, 140).black());  // right side
  EXPECT_TRUE(img.at(200, 140).white());  // inside
  EXPECT_TRUE(img.at(200, 120).white());  // beyond the far end
}

TEST_F(GraphicsWindow, PoseRelativeOperationsMapAlongTheHeading) {
  ZrPose p(1000, 0, 90);
  Image img(*win, [&] {
    win->Vector(0, 0, 1000, 0, &p);  // 1000 ahead: up the screen
    win->Point(0, 1000, &p);         // 1000 to its left: world x 0
  });
  EXPECT_TRUE(img.at(250, 150).black());
  EXPECT_TRUE(img.at(250, 125).black());
  EXPECT_TRUE(img.at(250, 100).black());
  EXPECT_TRUE(img.at(200, 150).black());
}

TEST_F(GraphicsWindow, PenColorMinusOneTakesTheLastPenColor) {
  Dot first(0, 0, 1);
  Dot second(1000, 0, -1);
  win->Add(&second);
  win->Add(&first);  // added last: drawn first
  Image img(*win, [&] { win->draw(); });
  EXPECT_TRUE(img.at(200, 150).red());
  EXPECT_TRUE(img.at(250, 150).red());
  win->Remove(&first);
  win->Remove(&second);
}

TEST_F(GraphicsWindow, DrawingPassHonoursVisibilityAndDuplicates) {
  Dot twice(0, 0, 0), hidden(1000, 0, 0);
  hidden.visible = false;
  win->Add(&twice);
  win->Add(&twice);
  win->Add(&hidden);
  win->Add(nullptr);
  Image img(*win, [&] { win->draw(); });
  EXPECT_EQ(twice.draws, 2);
  EXPECT_EQ(hidden.draws, 0);
  EXPECT_TRUE(img.at(200, 150).black());
  EXPECT_TRUE(img.at(250, 150).white());
  win->Remove(&twice);
  Image again(*win, [&] { win->draw(); });
  EXPECT_EQ(twice.draws, 2);
  win->Remove(&hidden);
}

TEST_F(GraphicsWindow, TextUsesSmallHelveticaAndRestoresTheFont) {
  Image img(*win, [&] {
    fl_font(FL_COURIER, 20);
    win->Text("Wall", 0, 0);
    EXPECT_EQ(fl_font(), FL_COURIER);
    EXPECT_EQ(fl_size(), 20);
  });
  bool inked = false;
  for (int y = 138; y < 150 && !inked; ++y)
    for (int x = 200; x < 230; ++x)
      if (!img.at(x, y).white()) inked = true;
  EXPECT_TRUE(inked);
  for (int x = 0; x < 400; ++x) EXPECT_TRUE(img.at(x, 160).white()) << x;
}

TEST_F(GraphicsWindow, RobocentricPassCentresOnTheReferencePoseHeadingRight) {
  ZrPose ref(1000, 0, 90);
  win->Transform(&ref);
  win->displayLocal = true;
  Image img(*win, [&] { win->draw(); });
  double x = 0, y = 0;
  win->Coords(&x, &y, 200, 150);
  EXPECT_NEAR(x, 1000, 1e-6);
  EXPECT_NEAR(y, 0, 1e-6);
  win->Coords(&x, &y, 250, 150);  // to the right: along the heading (+y)
  EXPECT_NEAR(x, 1000, 1e-6);
  EXPECT_NEAR(y, 1000, 1e-6);
  win->Transform(nullptr);
  EXPECT_EQ(win->ourTrPose, nullptr);
  win->Transform(nullptr);
  EXPECT_EQ(win->ourTrPose, nullptr);
}

TEST_F(GraphicsWindow, ProcessPacesRedrawsAndFollowsTheRobot) {
  struct Case {
    int displayCycle;
    int calls;
    bool redraw;
  } cases[] = {{2, 1, false}, {2, 2, true}, {1, 1, true},
               {5, 4, false}, {5, 5, true}, {0, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "displayCycle " << c.displayCycle << " calls " << c.calls);
    // Start each case from a fresh count and no pending request.
    win->displayCycle = 1;
    win->Process();
    win->ServiceRedraw();
    win->displayCycle = c.displayCycle;
    for (int i = 0; i < c.calls; ++i) win->Process();
    EXPECT_EQ(win->ServiceRedraw(), c.redraw);
  }
  // The robot stands at (0, 0): a view whose left edge lies right of it recentres
  // horizontally on it, and keeps its vertical centre.
  win->displayCycle = 1;
  win->Center(5000, 700);
  win->Process();
  ASSERT_TRUE(win->ServiceRedraw());
  EXPECT_DOUBLE_EQ(win->offx, 0);
  EXPECT_DOUBLE_EQ(win->offy, 700);
  // Following off: no follow step.
  win->Center(5000, 700);
  win->setOnscreen(false);
  win->Process();
  ASSERT_TRUE(win->ServiceRedraw());
  EXPECT_DOUBLE_EQ(win->offx, 5000);
}

}  // namespace
