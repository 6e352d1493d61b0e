// The graphics window's mapping, view and drawing operations, drawn into an
// off-screen image under a private Xvfb and read back pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "flwin.h"
#include "Qv.h"
#include "capture_stream.h"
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
  // An event as FLTK delivers it: state, key and position, then the window's handle.
  int event(int e, int state, int key = 0, int x = 0, int y = 0) {
    Fl::e_state = state;
    Fl::e_keysym = key;
    Fl::e_x = x;
    Fl::e_y = y;
    return static_cast<Fl_Widget*>(this)->handle(e);
  }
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

// Pixel runs from (x0, y0) to (x1, y1), both included.
struct Span {
  int x0, y0, x1, y1;
};

// The outline fl_rect(x, y, w, h) draws.
std::vector<Span> outline(int x, int y, int w, int h) {
  return {{x, y, x + w - 1, y},
          {x, y + h - 1, x + w - 1, y + h - 1},
          {x, y, x, y + h - 1},
          {x + w - 1, y, x + w - 1, y + h - 1}};
}

TEST_F(GraphicsWindow, ShapesInkOnlyTheirOwnPixelsWhereverTheyLie) {
  // World (x, -y) is pixel (x, y).
  win->Scale(1);
  win->Center(200, -150);
  // Beyond 16 bits X coordinates wrap around into the window.
  const double wrap = 65536;
  struct Case {
    const char* what;
    std::function<void()> paint;
    std::vector<Span> ink;
  } cases[] = {
      {"2 by 2 box 3 px above the top", [&] { win->Rectangle(100, 3, 102, 1); }, {}},
      {"2 by 2 box 2 px above the top", [&] { win->Rectangle(100, 2, 102, 0); }, {}},
      {"2 by 2 box 3 px left of the left edge", [&] { win->Rectangle(-3, -100, -1, -102); }, {}},
      {"box 1 px below the bottom", [&] { win->Rectangle(50, -301, 60, -311); }, {}},
      {"box 1 px right of the right edge", [&] { win->Rectangle(401, -50, 411, -60); }, {}},
      {"centred 2 by 2 box above the top", [&] { win->CRectangle(300, 2, 2, 2); }, {}},
      {"box across the top edge", [&] { win->Rectangle(50, 5, 70, -5); }, outline(50, -5, 20, 10)},
      {"box across the left edge", [&] { win->Rectangle(-5, -50, 5, -70); },
       outline(-5, 50, 10, 20)},
      {"box across the bottom right corner", [&] { win->Rectangle(390, -290, 410, -310); },
       outline(390, 290, 20, 20)},
      {"box around the whole window", [&] { win->Rectangle(-3, 3, 403, -303); }, {}},
      {"box far beyond every edge", [&] { win->Rectangle(-1e7, 1e7, 1e7, -1e7); }, {}},
      {"point a wrap to the right", [&] { win->Point(wrap + 5, -5); }, {}},
      {"line from the centre past a wrap", [&] { win->Vector(200, -150, wrap - 20000, -150); },
       {{200, 150, 399, 150}}},
      {"circle a wrap to the right", [&] { win->Circle(wrap + 200, -150, 20); }, {}},
      {"circle far wider than the window, its top along the middle row",
       [&] { win->Circle(200, -50150, 100000); }, {{0, 150, 399, 150}}},
      {"text a wrap to the right", [&] { win->Text("Wall", wrap + 200, -150); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img(*win, [&] {
      win->PenColor(0);
      c.paint();
    });
    std::vector<bool> expected(Image::kW * Image::kH, false);
    for (const Span& r : c.ink)
      for (int y = std::max(r.y0, 0); y <= std::min(r.y1, Image::kH - 1); ++y)
        for (int x = std::max(r.x0, 0); x <= std::min(r.x1, Image::kW - 1); ++x)
          expected[y * Image::kW + x] = true;
    int stray = 0, missing = 0;
    std::string first;
    for (int y = 0; y < Image::kH; ++y)
      for (int x = 0; x < Image::kW; ++x) {
        bool inked = !img.at(x, y).white();
        if (inked == expected[y * Image::kW + x]) continue;
        (inked ? stray : missing)++;
        if (first.empty()) first = std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(stray, 0) << "first wrong pixel " << first;
    EXPECT_EQ(missing, 0) << "first wrong pixel " << first;
  }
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


// What the registered handlers were given, and whether they take the event.
struct HandlerLog {
  std::vector<std::string> calls;
  bool takeFirst = false, takeSecond = false;
};
HandlerLog g_log;

std::string args(const char* tag, std::initializer_list<int> values) {
  std::string s = tag;
  char buf[16];
  for (int v : values) {
    snprintf(buf, sizeof buf, " %x", v);
    s += buf;
  }
  return s;
}
int first_button(int x, int y, int buttons, int modifiers, QvWin*) {
  g_log.calls.push_back(args("b1", {x, y, buttons, modifiers}));
  return g_log.takeFirst;
}
int second_button(int x, int y, int buttons, int modifiers, QvWin*) {
  g_log.calls.push_back(args("b2", {x, y, buttons, modifiers}));
  return g_log.takeSecond;
}
int first_key(int key, int state, QvWin*) {
  g_log.calls.push_back(args("k1", {key, state}));
  return g_log.takeFirst;
}
int second_key(int key, int state, QvWin*) {
  g_log.calls.push_back(args("k2", {key, state}));
  return g_log.takeSecond;
}

constexpr int kButton1 = 0x01000000, kButton2 = 0x02000000, kButton3 = 0x04000000;

TEST_F(GraphicsWindow, ClicksGoToTheHandlersThenReportTheLocation) {
  CaptureStream out;
  g_log = HandlerLog();
  win->AddButtonHandler(first_button, 0);
  win->AddButtonHandler(second_button, 0);
  // Without the keyboard focus a click only takes it.
  Fl::focus(nullptr);
  EXPECT_EQ(win->event(FL_PUSH, kButton1, 0, 200, 150), 1);
  EXPECT_EQ(Fl::focus(), win.get());
  EXPECT_TRUE(g_log.calls.empty());
  EXPECT_EQ(out.peek(), "");

  // With it, every handler in list order, buttons and modifiers masked apart; none
  // takes the click, so button 1 reports the world point.
  EXPECT_EQ(win->event(FL_PUSH, kButton1 | FL_NUM_LOCK | FL_CAPS_LOCK | 0x7f, 0, 250, 100), 1);
  ASSERT_EQ(g_log.calls.size(), 2u);
  std::string a = g_log.calls[0].substr(3), b = g_log.calls[1].substr(3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, args("", {250, 100, kButton1, FL_NUM_LOCK | FL_CAPS_LOCK}).substr(1));
  EXPECT_EQ(out.peek(), "Loc: 1000 1000\n");

  // Shift, Ctrl or Alt: the handlers still run, nothing is reported.
  for (int mod : {FL_SHIFT, FL_CTRL, FL_ALT}) {
    SCOPED_TRACE(mod);
    g_log.calls.clear();
    win->event(FL_PUSH, kButton1 | mod, 0, 10, 10);
    EXPECT_EQ(g_log.calls.size(), 2u);
  }
  // Button 2, or two buttons at once: nothing more.
  win->event(FL_PUSH, kButton2, 0, 10, 10);
  win->event(FL_PUSH, kButton1 | kButton3, 0, 10, 10);
  EXPECT_EQ(out.peek(), "Loc: 1000 1000\n");
  EXPECT_TRUE(win->displayRobot);

  // The first handler that takes the click ends the dispatch.
  g_log.calls.clear();
  g_log.takeFirst = true;
  win->event(FL_PUSH, kButton3, 0, 300, 150);
  EXPECT_EQ(g_log.calls.size(), 1u);
  EXPECT_TRUE(win->displayRobot);
  EXPECT_DOUBLE_EQ(win->offx, 0);

  // Button 3 untaken: report, stop following and recentre on the point.
  g_log.takeFirst = false;
  win->event(FL_PUSH, kButton3, 0, 300, 150);
  EXPECT_EQ(out.peek(), "Loc: 1000 1000\nLoc: 2000 0\n");
  EXPECT_FALSE(win->displayRobot);
  EXPECT_DOUBLE_EQ(win->offx, 2000);
  EXPECT_DOUBLE_EQ(win->offy, 0);
}

TEST_F(GraphicsWindow, KeysGoToTheHandlersThenDriveTheRobot) {
  g_log = HandlerLog();
  win->AddKeyHandler(first_key, 0);
  win->AddKeyHandler(second_key, 0);
  Fl::focus(win.get());
  ZrRobot* robot = Qv::robot();
  robot->clearDirectMotion();
  // Key handlers get the full event state.
  const int state = FL_SHIFT | FL_NUM_LOCK | kButton1;
  g_log.takeSecond = true;
  EXPECT_EQ(win->event(FL_KEYBOARD, state, 'i'), 1);
  ASSERT_EQ(g_log.calls.size(), 2u);
  EXPECT_EQ(g_log.calls[0], args("k1", {'i', state}));
  EXPECT_EQ(g_log.calls[1], args("k2", {'i', state}));
  EXPECT_FALSE(robot->isDirectMotion());

  // Untaken, the drive keys act on the robot whatever the modifiers; 'a' gives the
  // motion back to the actions; other keys are not used.
  g_log.takeSecond = false;
  for (int key : std::initializer_list<int>{'i', FL_Up, 'm', FL_Down, 'j', FL_Left, 'l', FL_Right, ' '}) {
    SCOPED_TRACE(key);
    robot->clearDirectMotion();
    EXPECT_EQ(win->event(FL_KEYBOARD, FL_CTRL, key), 1);
    EXPECT_TRUE(robot->isDirectMotion());
  }
  EXPECT_EQ(win->event(FL_KEYBOARD, 0, 'a'), 1);
  EXPECT_FALSE(robot->isDirectMotion());
  for (int key : std::initializer_list<int>{'q', 'I', FL_Home, FL_Enter}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(win->event(FL_KEYBOARD, 0, key), 0);
    EXPECT_FALSE(robot->isDirectMotion());
  }
}

}  // namespace
