// Gradient, interpolation, look-ahead point, path checks and drawing of the planner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_stream.h"
#include "grad_probe.h"

using P = QvGradGridProbe;

namespace {

// Sets every window cell's cost from f(ix, iy) and empties the gradient cache.
template <class F>
void fillCost(QvGradGrid& g, F f) {
  for (int iy = 0; iy < g.ysize; ++iy)
    for (int ix = 0; ix < g.xsize; ++ix) {
      int k = iy * g.xsize + ix;
      P::cost(g)[k] = f(ix, iy);
      P::gradx(g)[k] = 0;
      P::grady(g)[k] = 0;
      g.acc[k] = 1;
    }
}

// Records the drawing calls as text.
class RecordWin : public QvWin {
 public:
  std::vector<std::string> calls;
  void Vector(double a, double b, double c, double d) override { add("V", a, b, c, d); }
  void Rectangle(double a, double b, double c, double d) override { add("R", a, b, c, d); }
  void CRectangle(double a, double b, double c, double d) override { add("C", a, b, c, d); }
  void PenColor(int c) override { calls.push_back("P" + std::to_string(c)); }
  int count(char kind) const {
    int n = 0;
    for (const auto& s : calls) n += s[0] == kind;
    return n;
  }

 private:
  void add(const char* kind, double a, double b, double c, double d) {
    char buf[128];
    snprintf(buf, sizeof buf, "%s %.0f %.0f %.0f %.0f", kind, a, b, c, d);
    calls.push_back(buf);
  }
};

}  // namespace

TEST(GradPath, GradientOfOneCell) {
  struct Case {
    const char* name;
    float c, left, right, below, above;
    float gx, gy;
  };
  const Case cases[] = {
      {"slopes", 12, 10, 14, 11, 13, 1, 0.5f},
      {"a difference of 150 drops out", 12, 10, 12, 12, 162, 1, 0},
      {"a difference of exactly 100 counts", 12, 10, 12, 12, 112, 0.02f, 1},
      {"all beyond 100: flat", 500, 10, 700, 300, 900, 0, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto g = gridOver(0, 0, 500, 500);
    fillCost(*g, [](int, int) { return 50.0f; });
    int k = 12;
    float* c = P::cost(*g);
    c[k] = t.c;
    c[k - 1] = t.left;
    c[k + 1] = t.right;
    c[k - 5] = t.below;
    c[k + 5] = t.above;
    P::Grad(*g, k);
    EXPECT_FLOAT_EQ(P::gradx(*g)[k], t.gx);
    EXPECT_FLOAT_EQ(P::grady(*g)[k], t.gy);
  }
}

TEST(GradPath, InterpolationInsideTheWindowOnly) {
  auto g = gridOver(0, 0, 1000, 1000);  // 10 x 10, cells at 0, 100, ...
  // Cost rising with x everywhere: gradx is 1 wherever both neighbours count.
  fillCost(*g, [](int ix, int iy) { return static_cast<float>(10 + ix * ix + iy); });
  // Cell (3, 4): left 14, right 34 around 19 with y neighbours 1 apart; its own value.
  P::Grad(*g, 4 * 10 + 3);
  float gx3 = P::gradx(*g)[43];
  P::Grad(*g, 44);
  float gx4 = P::gradx(*g)[44];
  EXPECT_FLOAT_EQ(g->GradValX(300, 400), gx3);
  EXPECT_NEAR(g->GradValX(350, 400), (gx3 + gx4) / 2, 1e-6);
  EXPECT_NEAR(g->GradValY(300, 400), 1.0 / 6, 1e-6);
  EXPECT_NEAR(g->GradValY(350, 400), (1.0 / 6 + 1.0 / 8) / 2, 1e-6);
  // Less than a cell left of the window: truncated into column 0, not rejected.
  EXPECT_NE(g->GradValX(-50, 400), 0);
  // A full cell outside, and the last column and row whose neighbours would lie
  // outside the window, give 0.
  EXPECT_EQ(g->GradValX(-100, 400), 0);
  EXPECT_EQ(g->GradValX(950, 400), 0);
  EXPECT_EQ(g->GradValY(300, 950), 0);
  EXPECT_EQ(g->GradValX(300, 1200), 0);
}

TEST(GradPath, LookAheadPointDownAStraightDescent) {
  auto g = gridOver(0, 0, 3000, 1000);  // 30 x 10
  fillCost(*g, [](int ix, int) { return static_cast<float>(10 + ix); });
  ZrPose goal(150, 550, 0);
  g->ResetGoal(goal);
  ZrPose start(2050, 550, 0), out(0, 0, 33);
  EXPECT_TRUE(g->CalcPathPoint(400, start, out));
  EXPECT_NEAR(out.getX(), 1550, 1e-3);  // the fifth step, 500 mm on, not 400
  EXPECT_NEAR(out.getY(), 550, 1e-3);
  EXPECT_DOUBLE_EQ(out.getTh(), 33);

  // Inside the goal's cell: no step, out untouched.
  ZrPose inGoal(120, 520, 0), keep(7, 7, 0);
  EXPECT_FALSE(g->CalcPathPoint(400, inGoal, keep));
  EXPECT_DOUBLE_EQ(keep.getX(), 7);

  // A flat field stalls at once with out at the start.
  fillCost(*g, [](int, int) { return 20.0f; });
  ZrPose flat(0, 0, 0);
  EXPECT_FALSE(g->CalcPathPoint(400, start, flat));
  EXPECT_DOUBLE_EQ(flat.getX(), 2050);

  // Goal outside the window.
  ZrPose away(9000, 0, 0);
  g->ResetGoal(away);
  EXPECT_FALSE(g->CalcPathPoint(400, start, flat));
}

TEST(GradPath, CompletePathJudgedByTheEndOfTheDescent) {
  auto g = gridOver(0, 0, 4000, 2000);  // 40 x 20
  fillCost(*g, [](int ix, int) { return static_cast<float>(10 + ix); });
  placeRobot(2050, 1050);
  struct Case {
    const char* name;
    double goalX;
    bool ok;
  };
  // The descent runs towards x = 0: it ends in the goal's cell, or stops at 500 mm from
  // the window's left edge.
  const Case cases[] = {
      {"goal 300 mm ahead", 1750, true},
      {"goal beyond the margin", 150, false},
      {"margin stop within 200 mm of the goal", 350, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ZrPose goal(t.goalX, 1050, 0);
    g->ResetGoal(goal);
    EXPECT_EQ(g->CheckCompletePath(), t.ok);
  }
  // The robot outside the window: only its own distance to the goal counts.
  placeRobot(-3000, 1050);
  ZrPose goal(1750, 1050, 0);
  g->ResetGoal(goal);
  EXPECT_FALSE(g->CheckCompletePath());
  placeRobot(0, 0);
}

TEST(GradPath, StraightLineCheck) {
  auto g = gridOver(0, 0, 3000, 1000);
  fillCost(*g, [](int, int) { return 10.0f; });
  g->useStraightLine = true;
  placeRobot(550, 550);
  ZrPose goal(2550, 550, 0);
  g->ResetGoal(goal);
  EXPECT_TRUE(g->CheckCompletePath());
  g->acc[5 * 30 + 15] = 0;  // a blocked cell on the line
  EXPECT_FALSE(g->CheckCompletePath());
  // 90 mm from the goal: no cell is tested, not even the robot's own blocked one.
  g->acc[5 * 30 + 5] = 0;
  ZrPose near(640, 550, 0);
  g->ResetGoal(near);
  EXPECT_TRUE(P::Straight(*g));
  placeRobot(0, 0);
}

// Only the stretch of the line inside the window is walked: a robot outside it still
// meets a blocked cell, and a goal very far off is judged at once instead of after
// countless steps.
TEST(GradPath, StraightLineCheckFromOutsideAndToFarGoals) {
  auto g = gridOver(0, 0, 3000, 1000);
  fillCost(*g, [](int, int) { return 10.0f; });
  g->useStraightLine = true;
  g->acc[5 * 30 + 15] = 0;
  placeRobot(-5000, 550);
  struct Case {
    double gx, gy;
    bool clear;
  };
  for (Case c : {Case{2550, 550, false}, Case{1e30, 550, false}, Case{1e30, -1e30, true},
                 Case{-1e30, 550, true}, Case{std::nan(""), 0, true}}) {
    SCOPED_TRACE(c.gx);
    ZrPose goal(c.gx, c.gy, 0);
    g->ResetGoal(goal);
    EXPECT_EQ(g->CheckCompletePath(), c.clear);
  }
  placeRobot(0, 0);
}

TEST(GradPath, DrawLayers) {
  auto g = gridOver(0, 0, 1000, 1000);
  fillCost(*g, [](int ix, int) { return static_cast<float>(10 + ix); });
  placeRobot(750, 550);
  ZrPose goal(250, 550, 0);
  g->ResetGoal(goal);
  g->acc[5 * 10 + 5] = 0.5f;
  g->goalStatus = 4;

  RecordWin all;
  g->displayAcc = true;
  g->displayGrad = true;
  g->draw(&all);
  EXPECT_EQ(all.calls.front(), "P1");
  EXPECT_EQ(all.calls[1], "V 0 0 0 1000");  // the window outline while a search is pending
  EXPECT_EQ(all.calls[5], "R 200 500 300 600");
  EXPECT_EQ(all.count('C'), 1);
  EXPECT_NE(std::find(all.calls.begin(), all.calls.end(), "C 500 500 50 50"), all.calls.end());
  EXPECT_NE(std::find(all.calls.begin(), all.calls.end(), "P5"), all.calls.end());
  // The path: 100 mm vectors from the robot to the goal's cell, in red.
  EXPECT_NE(std::find(all.calls.begin(), all.calls.end(), "V 750 550 650 550"), all.calls.end());
  EXPECT_EQ(all.calls.back(), "P0");

  // Idle, goal and path layers off: only pen changes.
  RecordWin none;
  g->goalStatus = 0;
  g->displayAcc = g->displayGrad = g->displayGoal = g->displayPath = false;
  g->draw(&none);
  EXPECT_EQ(none.count('V') + none.count('R') + none.count('C'), 0);

  // Final-approach mode with the straight line blocked: no path.
  RecordWin straight;
  g->displayPath = true;
  g->useStraightLine = true;
  g->acc[5 * 10 + 4] = 0;
  g->draw(&straight);
  EXPECT_EQ(straight.count('V'), 0);
  g->acc[5 * 10 + 4] = 1;
  g->acc[5 * 10 + 5] = 1;
  RecordWin line;
  g->draw(&line);
  EXPECT_EQ(line.count('V'), 1);
  placeRobot(0, 0);
}

TEST(GradPath, NoFieldsYet) {
  Qv::init();
  CaptureStream out;
  QvVector none;
  QvGradGrid g(100, &none);
  out.take();
  EXPECT_EQ(g.GradValX(0, 0), 0);
  EXPECT_EQ(g.GradValY(0, 0), 0);
  EXPECT_NE(out.take().find("Incorrect NULL for grady in QvGradGrid::GradValY"), std::string::npos);
  ZrPose p;
  EXPECT_FALSE(g.CalcPathPoint(400, p));
  std::list<ZrPose*> path;
  g.BuildPath(&path);
  EXPECT_TRUE(path.empty());
  g.BuildPath(nullptr);
  EXPECT_NE(out.take().find("QvGradGrid called with NULL path pointer."), std::string::npos);
}

TEST(GradPath, BuildPathRunsFromTheLastPointBackToTheRobot) {
  auto g = gridOver(0, 0, 1000, 1000);
  fillCost(*g, [](int ix, int) { return static_cast<float>(10 + ix); });
  placeRobot(750, 550);
  ZrPose goal(250, 550, 0);
  g->ResetGoal(goal);
  std::list<ZrPose*> path;
  g->BuildPath(&path);
  ASSERT_EQ(path.size(), 5u);  // 750, 650, 550, 450, 350; 250 is the goal's cell
  EXPECT_NEAR(path.back()->getX(), 750, 1e-6);
  EXPECT_NEAR(path.front()->getX(), 350, 1e-6);
  for (ZrPose* p : path) delete p;
  placeRobot(0, 0);
}

// A descent that bounces across a valley floor never stalls and never leaves; however
// many steps a script allows, it takes no more than the window has cells.
TEST(GradPath, BouncingDescentEndsWithinTheWindowsCells) {
  auto g = gridOver(0, 0, 3000, 3000);
  fillCost(*g, [](int ix, int) { return ix <= 15 ? 10.0f * (15 - ix) : 7.0f * (ix - 15); });
  placeRobot(1420, 1550);
  ZrPose goal(1550, 2850, 0);
  g->ResetGoal(goal);
  g->pnum = 2000000000;
  ZrPose start(1420, 1550, 0), out;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(g->CalcPathPoint(400, start, out));
  EXPECT_FALSE(g->CheckCompletePath());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  // The drawn path follows the same descent, bounded the same way: the window thread
  // draws it while it holds the robot lock, so with pnum steps a large qvGradSetPnum
  // stalled the robot thread for seconds. Counted in steps: past a limit the window
  // stops the drawing.
  struct CountWin : QvWin {
    long steps = 0, limit = 0;
    void Vector(double, double, double, double) override {
      if (++steps > limit) throw std::runtime_error("path drawn past the limit");
    }
  };
  const long cells = static_cast<long>(g->xsize) * g->ysize;
  CountWin win;
  win.limit = 100 * cells;
  g->displayGoal = false;
  EXPECT_NO_THROW(g->draw(&win));
  EXPECT_GT(win.steps, 0);
  EXPECT_LE(win.steps, cells + 1);  // and the line to the look-ahead point

  // BuildPath too: a point per step.
  g->pnum = 100 * cells;
  std::list<ZrPose*> path;
  g->BuildPath(&path);
  EXPECT_GT(path.size(), 0u);
  EXPECT_LE(static_cast<long>(path.size()), cells + 1);
  for (ZrPose* p : path) delete p;
  placeRobot(0, 0);
}
