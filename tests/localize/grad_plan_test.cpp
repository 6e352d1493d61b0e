// Goals and the planning step of the planner grid, its size requests and map
// obstacles, the two actions, and the script functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "capture_stream.h"
#include "grad_probe.h"
#include "test_env.h"

extern "C" void qvLoadInit();

using P = QvGradGridProbe;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A fresh grid with the robot at (x, y) and no sensor readings.
std::unique_ptr<QvGradGrid> freshGrid(double x = 0, double y = 0) {
  Qv::init();
  placeRobot(x, y);
  Qv::robot()->getSonar()->clearBuffers();
  Qv::robot()->getLaser()->clearBuffers();
  QvVector none;
  return std::make_unique<QvGradGrid>(100, &none);
}

// One planning step; what it printed.
std::string step(QvGradGrid& g) {
  CaptureStdout();
  P::Process(g);
  return GetCapturedStdout();
}

// Planning steps while the search goes on (status 4), at most limit; what they printed.
std::string searchSteps(QvGradGrid& g, int limit, int* steps) {
  *steps = 0;
  CaptureStdout();
  while (g.goalStatus == 4 && *steps < limit) {
    P::Process(g);
    ++*steps;
  }
  return GetCapturedStdout();
}

void sonarReading(double x, double y) {
  ZrSonarDevice* s = Qv::robot()->getSonar();
  s->setCumulativeBufferSize(2000);
  s->getCumulativeRangeBuffer()->addReading(x, y);
}

void expectWindow(const QvGradGrid& g, double x1, double y1, double x2, double y2) {
  EXPECT_DOUBLE_EQ(g.size.x1, x1);
  EXPECT_DOUBLE_EQ(g.size.y1, y1);
  EXPECT_DOUBLE_EQ(g.size.x2, x2);
  EXPECT_DOUBLE_EQ(g.size.y2, y2);
}

}  // namespace

TEST(GradPlan, GoalRequestIsAppliedAndSearchedByTheNextStep) {
  CaptureStream msgs;
  auto g = freshGrid();
  ZrPose goal(1000, 0, 0);
  g->SetGoal(goal, true);
  EXPECT_EQ(g->goalStatus, 4);
  EXPECT_TRUE(g->WaitingToSync());
  EXPECT_EQ(P::gridsize(*g), 0);  // nothing applied yet

  std::string out = step(*g);
  EXPECT_TRUE(has(out, "Setting goal (1000, 0) in Process()\n")) << out;
  EXPECT_TRUE(has(out, "Searching...\nFound complete path\n\n")) << out;
  EXPECT_FALSE(g->WaitingToSync());
  expectWindow(*g, -2000, -2500, 3000, 2500);
  EXPECT_EQ(g->pnum, 150);
  EXPECT_EQ(g->goalStatus, 1);
  EXPECT_TRUE(g->doGoal);
  EXPECT_TRUE(msgs.waitFor("Success finding path", 1000));
  // The look-ahead point lies about pathDist down the path, towards the goal.
  EXPECT_TRUE(g->pathFlag);
  const ZrPose& pp = P::pathPoint(*g);
  EXPECT_GT(pp.getX(), 400);
  EXPECT_LT(pp.getX(), 600);
  EXPECT_NEAR(pp.getY(), 0, 60);
}

TEST(GradPlan, WindowGrowsToTheMaximumThenTheSearchFails) {
  CaptureStream msgs;
  auto g = freshGrid();
  msgs.take();
  ZrPose goal(20000, 0, 0);
  g->SetGoal(goal, true);
  std::string out = step(*g);
  EXPECT_TRUE(has(out, "Expanding size...5000 -2500 15000 2500\n")) << out;
  EXPECT_EQ(g->goalStatus, 4);
  expectWindow(*g, 5000, -4500, 15000, 4500);  // 4000 mm taller, width held at the maximum

  out = step(*g);
  EXPECT_TRUE(has(out, "Expanding size...5000 -4500 15000 4500\n")) << out;
  expectWindow(*g, 5000, -5000, 15000, 5000);
  EXPECT_TRUE(g->IsMaxSize());

  out = step(*g);
  EXPECT_TRUE(has(out, "*** Failed to find path\n\n")) << out;
  EXPECT_EQ(g->goalStatus, 3);
  EXPECT_FALSE(g->doGoal);
  // The user sees the failure, and what limited the search, in the command window.
  EXPECT_EQ(msgs.take(),
            "Failed to find path to (20000, 0): no path within the largest search window, 10000 x 10000 mm\n");
}

TEST(GradPlan, GoalWalledInBySonarReadingsIsUnreachable) {
  auto g = freshGrid();
  for (int a = 0; a < 360; a += 3)
    sonarReading(1500 + 600 * std::cos(a * M_PI / 180), 600 * std::sin(a * M_PI / 180));
  ZrPose goal(1500, 0, 0);
  g->SetGoal(goal, true);
  int steps = 0;
  std::string out = searchSteps(*g, 10, &steps);
  EXPECT_EQ(g->goalStatus, 3);
  EXPECT_EQ(steps, 3);  // two window growths, then the maximum
  EXPECT_TRUE(has(out, "*** Failed to find path")) << out;
  // Inside the wall the goal cost is low, outside nothing was reached.
  EXPECT_LT(P::cost(*g)[g->grid_index(1500, 0)], 2);
  EXPECT_FLOAT_EQ(P::cost(*g)[g->grid_index(0, 0)], 1000);
  Qv::robot()->getSonar()->clearBuffers();
}

TEST(GradPlan, GoalWithoutSearchAndReplacedRequests) {
  auto g = freshGrid();
  ZrPose a(1000, 0, 0), b(2000, 500, 0);
  g->SetGoal(a, false);
  EXPECT_EQ(g->goalStatus, 4);
  std::string out = step(*g);
  EXPECT_EQ(g->goalStatus, 0);
  EXPECT_FALSE(has(out, "Searching")) << out;

  g->SetGoal(a, true);
  g->SetGoal(b, true);
  out = step(*g);
  EXPECT_FALSE(has(out, "Setting goal (1000, 0)")) << out;
  EXPECT_TRUE(has(out, "Setting goal (2000, 500) in Process()")) << out;
  EXPECT_DOUBLE_EQ(g->goal.getX(), 2000);
  EXPECT_EQ(g->goalStatus, 1);
}

TEST(GradPlan, ReplanningPeriodWhileFollowing) {
  auto g = freshGrid();
  ZrPose goal(2000, 0, 0);
  g->SetGoal(goal, true);
  CaptureStdout();
  P::Process(*g);
  ASSERT_EQ(g->goalStatus, 1);
  g->gcalcCycleNum = 5;
  sonarReading(1000, 1000);
  int cell = g->grid_index(1000, 1000);
  for (int step = 1; step <= 6; ++step) {
    placeRobot(step * 50, 0);
    P::Process(*g);
    SCOPED_TRACE(step);
    // The obstacle only enters at the sixth step; the look-ahead point moves every step.
    EXPECT_FLOAT_EQ(g->acc[cell], step < 6 ? 1.0f : 0.0f);
    EXPECT_NEAR(P::pathPoint(*g).getX(), step * 50 + 450, 60);
  }
  GetCapturedStdout();
  placeRobot(0, 0);
  Qv::robot()->getSonar()->clearBuffers();
}

TEST(GradPlan, CellSizeBelowOneMillimetreIsRefused) {
  CaptureStream msgs;
  auto g = freshGrid();
  QvVector b(0, 0, 20000, 15000);
  g->SetGradSize(0.4, b);
  step(*g);
  EXPECT_DOUBLE_EQ(g->gridres, 100);
  EXPECT_TRUE(has(msgs.take(), "refused"));

  // A valid change of cell size re-lays the present window with the new cells.
  ZrPose goal(1000, 0, 0);
  g->SetGoal(goal, true);
  CaptureStdout();
  P::Process(*g);
  g->SetGradSize(50, b);
  P::Process(*g);
  GetCapturedStdout();
  EXPECT_DOUBLE_EQ(g->gridres, 50);
  EXPECT_EQ(g->xsize, 100);
  EXPECT_GE(P::gridsize(*g), g->xsize * g->ysize);
}

TEST(GradPlan, WallsOfTheMapAreObstacles) {
  CaptureStream msgs;
  std::string dir = testsupport::make_temp_dir("grad_plan");
  std::string world = dir + "/wall.wld";
  // A 10 x 6 m room split by a wall from the floor up to 4 m at x = 3 m.
  std::ofstream(world) << "width 10000\nheight 6000\norigin 0 0\n3000 0 3000 4000\n";
  ASSERT_EQ(qvLoadWorldFile(world.c_str()), 0);
  auto g = freshGrid(1500, 1500);
  g->UseArtifacts(true);
  EXPECT_TRUE(g->WaitingToSync());
  std::string out = step(*g);
  EXPECT_TRUE(has(out, "Setting size: -500 -500 10500 6500\nSetting size in Process()\n")) << out;
  EXPECT_DOUBLE_EQ(P::maxWidth(*g), 11000);
  EXPECT_DOUBLE_EQ(P::maxHeight(*g), 7000);

  ZrPose goal(4500, 1500, 0);
  g->SetGoal(goal, true);
  CaptureStdout();
  for (int i = 0; i < 6 && g->goalStatus == 4; ++i) P::Process(*g);
  GetCapturedStdout();
  ASSERT_EQ(g->goalStatus, 1);
  // The path climbs over the wall's end instead of running through it.
  std::list<ZrPose*> path;
  g->BuildPath(&path);
  double crossY = -1;
  for (ZrPose* p : path) {
    if (std::fabs(p->getX() - 3000) < 60) crossY = std::max(crossY, p->getY());
    delete p;
  }
  EXPECT_GT(crossY, 4000);

  // With a maximum beyond the map the window stops growing at the map's edges; a goal
  // walled in by sonar readings then fails instead of being searched for ever.
  g->SetMaxBounds(50000, 50000);
  for (int a = 0; a < 360; a += 3)
    sonarReading(7000 + 600 * std::cos(a * M_PI / 180), 3000 + 600 * std::sin(a * M_PI / 180));
  ZrPose walled(7000, 3000, 0);
  g->SetGoal(walled, true);
  msgs.take();
  CaptureStdout();
  for (int i = 0; i < 10 && g->goalStatus == 4; ++i) P::Process(*g);
  std::string failed = GetCapturedStdout();
  EXPECT_EQ(g->goalStatus, 3);
  EXPECT_TRUE(has(failed, "*** Failed to find path")) << failed;
  EXPECT_TRUE(has(msgs.take(), "Failed to find path to (7000, 3000): no path within the map's bounds\n"));
  Qv::robot()->getSonar()->clearBuffers();
  qvRemoveWorld();
  placeRobot(0, 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(GradPlan, GoalDistanceAndNewGoalCallbacks) {
  auto g = freshGrid();
  ZrPose p(0, 0, 0), goal(1000, 0, 0);
  g->ResetGoal(goal);
  EXPECT_DOUBLE_EQ(g->GoalDist(p), 1000);

  // A segment goal: perpendicular distance between its ends, else to the first end.
  ZrPose e1(1000, 0, 0), e2(1000, 2000, 0);
  g->SetGoal2(e1, false);
  g->SetGoal2(e2, false);
  EXPECT_EQ(g->goalStatus, 4);
  ZrPose beside(0, 1000, 0), below(1000, -500, 0);
  EXPECT_NEAR(g->GoalDist(beside), 1000, 1e-6);
  EXPECT_NEAR(g->GoalDist(below), 500, 1e-6);

  struct Count : ZrFunctor {
    int n = 0;
    void invoke() override { ++n; }
  } f;
  g->addNewGoalCallback(&f, ZrListPos::FIRST);
  g->addNewGoalCallback(&f, ZrListPos::LAST);
  g->addNewGoalCallback(&f, static_cast<ZrListPos::Pos>(3));
  ZrPose next(500, 0, 0);
  g->SetGoal(next, true);
  step(*g);
  EXPECT_EQ(f.n, 2);
  g->remNewGoalCallback(&f);
  g->SetGoal(next, true);
  step(*g);
  EXPECT_EQ(f.n, 2);
}

// ---------------------------------------------------------------- actions

TEST(GradActions, SpeedRules) {
  Qv::init();
  QvGradAction a(500, 200, -100, 0, 0);
  const double cases[][2] = {{5, 500}, {-15, 350}, {25, 200}, {25.1, 20}};
  for (auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_DOUBLE_EQ(P::MaxSpeed(a, c[0]), c[1]);
  }
  a.SetSpeed(300, 400, 100);
  EXPECT_DOUBLE_EQ(P::velTop(a), 300);
  EXPECT_DOUBLE_EQ(P::velMid(a), 300);
  EXPECT_DOUBLE_EQ(P::velBack(a), -100);
  a.SetSpeed(300, 200, -50);
  EXPECT_DOUBLE_EQ(P::velBack(a), -50);
  CaptureStream msgs;
  a.SetAcc(0);
  EXPECT_DOUBLE_EQ(P::robotAcc(a), 200);
  EXPECT_TRUE(has(msgs.take(), "refused"));
  EXPECT_FALSE(P::isRadiusClear(a, 0));  // no grid to look at
}

TEST(GradActions, FollowingEndsAtTheGoalOrWhenItCannot) {
  CaptureStream msgs;
  auto g = freshGrid();
  QvGradAction a(500, 200, -100, 0, 0);
  a.SetGrid(g.get());
  EXPECT_EQ(a.fire(ZrActionDesired()), nullptr);  // planner idle

  ZrPose goal(2000, 0, 0);
  g->SetGoal(goal, true);
  step(*g);
  ASSERT_TRUE(g->doGoal);
  ZrActionDesired* d = a.fire(ZrActionDesired());
  ASSERT_NE(d, nullptr);
  EXPECT_DOUBLE_EQ(d->getVel(), 500);  // straight path, far from the goal
  EXPECT_NEAR(d->getHeading(), 0, 2);

  placeRobot(1500, 0);  // within nearGoal: the moderate speed
  d = a.fire(ZrActionDesired());
  EXPECT_DOUBLE_EQ(d->getVel(), 200);

  placeRobot(1750, 0);  // within doneGoal
  d = a.fire(ZrActionDesired());
  EXPECT_DOUBLE_EQ(d->getVel(), 0);
  EXPECT_EQ(g->goalStatus, 2);
  EXPECT_FALSE(g->doGoal);
  EXPECT_TRUE(has(msgs.take(), "Made it to goal"));
  EXPECT_EQ(a.fire(ZrActionDesired()), nullptr);

  // A flat spot under the robot: nothing to follow.
  placeRobot(0, 0);
  g->doGoal = true;
  for (int k = 0; k < g->xsize * g->ysize; ++k) P::gradx(*g)[k] = P::grady(*g)[k] = 0, P::cost(*g)[k] = 1000;
  d = a.fire(ZrActionDesired());
  EXPECT_EQ(g->goalStatus, 3);
  EXPECT_TRUE(has(msgs.take(), "Cannot get to goal"));

  // The goal outside the window.
  g->doGoal = true;
  g->goal = ZrPose(90000, 0, 0);
  d = a.fire(ZrActionDesired());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getVelStrength(), 0);
  EXPECT_EQ(g->goalStatus, 3);
  EXPECT_TRUE(has(msgs.take(), "Goal out of bounds"));
}

TEST(GradActions, BrakesInTimeForTheSlowStretchAhead) {
  auto g = freshGrid();
  ZrPose goal(1050, 0, 0);
  g->SetGoal(goal, true);
  step(*g);
  ASSERT_TRUE(g->doGoal);
  QvGradAction a(500, 200, -100, 0, 0);
  a.SetGrid(g.get());
  // 1050 mm out the robot may start at top speed, but the look-ahead reaches the
  // moderate-speed zone (nearGoal 700) at its second 200 mm step: the speed is the one
  // from which it can brake to 200 mm/s within 400 mm at 200 mm/s/s.
  ZrActionDesired* d = a.fire(ZrActionDesired());
  EXPECT_NEAR(d->getVel(), std::sqrt(200.0 * 200 + 2 * 400 * 200), 1e-6);
  // A gentler deceleration: the same stretch, a lower starting speed.
  a.SetAcc(100);
  d = a.fire(ZrActionDesired());
  EXPECT_NEAR(d->getVel(), std::sqrt(200.0 * 200 + 2 * 400 * 100), 1e-6);
  // A start at the moderate speed skips the look-ahead.
  a.SetSpeed(200, 200, 100);
  d = a.fire(ZrActionDesired());
  EXPECT_DOUBLE_EQ(d->getVel(), 200);
}

TEST(GradActions, BackingUpInsteadOfTurning) {
  auto g = freshGrid();
  ZrPose goal(2000, 0, 0);
  g->SetGoal(goal, true);
  step(*g);
  ASSERT_TRUE(g->doGoal);
  // The robot faces away from the path: always backing (mode 2) backs at the more
  // negative of the backing speed and the forward speed; heading error 180 gives 20.
  placeRobot(0, 0, 180);
  QvGradAction a(500, 200, -100, 300, 2);
  a.SetGrid(g.get());
  ZrActionDesired* d = a.fire(ZrActionDesired());
  EXPECT_DOUBLE_EQ(d->getVel(), -100);
  EXPECT_NEAR(std::fabs(d->getHeading()), 180, 2);
  EXPECT_TRUE(P::backing(a));
  placeRobot(0, 0, 0);  // facing the path: 500 forward becomes -500 backwards
  d = a.fire(ZrActionDesired());
  EXPECT_DOUBLE_EQ(d->getVel(), -500);

  // Mode 1 turns in place when the disc is free...
  QvGradAction b(500, 200, -100, 300, 1);
  b.SetGrid(g.get());
  placeRobot(0, 0, 90);
  d = b.fire(ZrActionDesired());
  EXPECT_GT(d->getVel(), 0);
  EXPECT_FALSE(P::backing(b));
  // ...and gives up when it is blocked and the path point is not behind.
  CaptureStream msgs;
  EXPECT_TRUE(P::isRadiusClear(b, 0));
  for (int k = 0; k < g->xsize * g->ysize; ++k)
    if (std::abs(k % g->xsize - g->grid_index(0, 0) % g->xsize) == 2) g->acc[k] = 0;
  EXPECT_FALSE(P::isRadiusClear(b, 300));
  EXPECT_TRUE(P::isRadiusClear(b, 0));
  std::string out;
  CaptureStdout();
  d = b.fire(ZrActionDesired());
  out = GetCapturedStdout();
  EXPECT_TRUE(has(out, "Stuck 8") || has(out, "Stuck 9")) << out;
  EXPECT_TRUE(has(msgs.take(), "Stuck on the way to the goal."));
  EXPECT_EQ(g->goalStatus, 3);
  placeRobot(0, 0, 0);
}

TEST(GradActions, FinalApproach) {
  CaptureStream msgs;
  auto g = freshGrid();
  ZrPose goal(1000, 0, 0);
  g->SetGoal(goal, true);
  step(*g);
  g->useStraightLine = true;
  QvGradFinalApproachAction f(15, 300);
  f.SetGrid(g.get());
  ZrActionDesired* d = f.fire(ZrActionDesired());
  EXPECT_NEAR(d->getVel(), 100, 1e-9);  // sqrt(10 * 1000)
  f.SetSpeed(50);
  d = f.fire(ZrActionDesired());
  EXPECT_NEAR(d->getVel(), 50, 1e-9);
  placeRobot(0, 0, 1.5);  // heading error above 1 degree: turn in place
  d = f.fire(ZrActionDesired());
  EXPECT_DOUBLE_EQ(d->getVel(), 0);
  EXPECT_NEAR(d->getHeading(), 0, 1e-9);
  f.SetSpeed(-100);  // backwards: the back points at the goal
  placeRobot(0, 0, 180);
  d = f.fire(ZrActionDesired());
  EXPECT_NEAR(d->getVel(), -100, 1e-9);
  placeRobot(985, 0, 0);  // exactly the done distance: not yet done
  d = f.fire(ZrActionDesired());
  EXPECT_EQ(g->goalStatus, 1);
  placeRobot(986, 0, 0);
  d = f.fire(ZrActionDesired());
  EXPECT_EQ(g->goalStatus, 2);
  EXPECT_TRUE(has(msgs.take(), "Made it to goal"));
  placeRobot(0, 0, 0);
}

// ---------------------------------------------------------------- script functions

namespace {
QvGradGrid* builtFor = nullptr;
QvGradGrid* myGradWhenBuilt = reinterpret_cast<QvGradGrid*>(1);
int updates = 0;
void builder(QvGradGrid* g, QvFr*) {
  builtFor = g;
  myGradWhenBuilt = my_grad;
}
void updater(QvGradGrid*, QvFr*) { ++updates; }
}  // namespace

TEST(GradScript, FunctionsBeforeAndAfterTheGridExists) {
  Qv::init();
  placeRobot(0, 0);
  CaptureStream msgs;
  qvLoadInit();
  // No grid, no actions: nothing happens, and the queries give 0.
  qvGradSetGoal(1, 2);
  qvGradDoGoal(1);
  qvGradUseFinalApproach(1);
  qvGradSetTurnRadius(5);
  qvGradStop();
  EXPECT_EQ(qvGradStatus(), 0);
  EXPECT_EQ(qvGradIsActive(), 0);
  EXPECT_EQ(qvGradGetTurnRadius(), 0);
  EXPECT_EQ(check_complete(), 0);

  qvGradFrameFn = builder;
  qvGradUpdateFn = updater;
  msgs.AddInput("qvGradInitRes(100, 500)");
  ASSERT_NE(my_grad, nullptr);
  EXPECT_EQ(builtFor, my_grad);
  EXPECT_EQ(myGradWhenBuilt, nullptr);  // the builder runs before my_grad is set
  EXPECT_EQ(qvGradGetTurnRadius(), 500);
  EXPECT_EQ(qvGradGetCanBack(), 1);
  EXPECT_FALSE(theGradFinalApproachAction->isActive());
  EXPECT_TRUE(theGradAction->isActive());

  QvGradGrid* first = my_grad;
  QvGradAction* firstAction = theGradAction;
  struct Row {
    int radius;
    int canBack;
  };
  for (Row r : {Row{0, 0}, Row{-5, 0}}) {
    qvGradInitRes(100, r.radius);
    EXPECT_EQ(qvGradGetCanBack(), r.canBack);
  }
  EXPECT_EQ(my_grad, first);
  EXPECT_NE(theGradAction, firstAction);

  qvGradSetCanBack(1);
  qvGradSetTurnRadius(300);
  EXPECT_EQ(qvGradGetCanBack(), 1);
  qvGradSetTurnRadius(0);
  EXPECT_EQ(qvGradGetCanBack(), 0);

  qvGradObsParams(250, 600);
  EXPECT_DOUBLE_EQ(my_grad->fcost, 2.5);
  EXPECT_DOUBLE_EQ(my_grad->fdecay, 6);

  msgs.take();
  msgs.AddInput("qvGradSetGoal(1000.5, 2000)");
  msgs.AddInput("qvGradStatus()");
  EXPECT_TRUE(has(msgs.take(), "= 4"));
  EXPECT_TRUE(my_grad->WaitingToSync());

  qvGradDoGoal(5);
  EXPECT_EQ(qvGradIsActive(), 1);
  EXPECT_EQ(qvGradStatus(), 1);
  qvGradStop();
  EXPECT_EQ(qvGradIsActive(), 0);
  EXPECT_EQ(qvGradStatus(), 0);
  Qv::robot()->clearDirectMotion();

  int before = updates;
  msgs.AddInput("qvGradUseSonar(0)");
  EXPECT_FALSE(my_grad->sonarFlag);
  EXPECT_EQ(updates, before + 1);

  qvGradUseFinalApproach(1);
  EXPECT_TRUE(my_grad->useStraightLine);
  EXPECT_TRUE(theGradFinalApproachAction->isActive());
  EXPECT_FALSE(theGradAction->isActive());
  qvGradUseFinalApproach(0);
  EXPECT_FALSE(my_grad->useStraightLine);

  qvGradSetPnum(7);
  EXPECT_EQ(my_grad->pnum, 7);
  EXPECT_EQ(firsttrace, 1);
  qvGradSetMax(20000, 20000);
  EXPECT_DOUBLE_EQ(P::maxWidth(*my_grad), 20000);

  // A cell size below 1 mm is refused when the request is applied.
  msgs.take();
  qvGradInitRes(0, 0);
  CaptureStdout();
  P::Process(*my_grad);
  GetCapturedStdout();
  EXPECT_DOUBLE_EQ(my_grad->gridres, 100);
  EXPECT_TRUE(has(msgs.take(), "Cell size 0 mm refused"));
  qvGradFrameFn = nullptr;
  qvGradUpdateFn = nullptr;
}

// Goals and window limits a script can hand over: every search ends, found or failed,
// within a few planning steps, and nothing reads outside the blocks.
TEST(GradPlan, HostileGoalsAndLimitsEndTheSearch) {
  struct Case {
    const char* name;
    double gx, gy, maxW, maxH, res;
    int status;
  };
  const double nan = std::nan(""), inf = HUGE_VAL;
  for (Case c : {Case{"far outside", 1e30, -1e30, 10000, 10000, 100, 3},
                 Case{"nan", nan, 1000, 10000, 10000, 100, 3},
                 Case{"infinite", inf, -inf, 10000, 10000, 100, 3},
                 Case{"zero maximum", 1000, 0, 0, 0, 100, 3},
                 Case{"negative maximum", 1000, 0, -500, -500, 100, 3},
                 Case{"1 mm cells: window refused", 1000, 0, 10000, 10000, 1, 3},
                 Case{"cells larger than the window", 1000, 0, 10000, 10000, 2e9, 3}}) {
    SCOPED_TRACE(c.name);
    auto g = freshGrid();
    g->SetMaxBounds(c.maxW, c.maxH);
    QvVector b(0, 0, 20000, 15000);
    g->SetGradSize(c.res, b);
    ZrPose goal(c.gx, c.gy, 0);
    g->SetGoal(goal, true);
    int steps = 0;
    searchSteps(*g, 20, &steps);
    EXPECT_EQ(g->goalStatus, c.status);
    EXPECT_FALSE(g->doGoal);
    EXPECT_LE(static_cast<long long>(g->xsize) * g->ysize, P::gridsize(*g));
  }
  // A keep-out distance beyond any window blocks every cell.
  auto g = freshGrid();
  g->fcost = g->fdecay = 2e9;
  ZrPose goal(1000, 0, 0);
  g->SetGoal(goal, true);
  CaptureStdout();
  for (int i = 0; i < 20 && g->goalStatus == 4; ++i) P::Process(*g);
  GetCapturedStdout();
  EXPECT_EQ(g->goalStatus, 3);
}

// ---------------------------------------------------------------- issue 9, items 1, 3, 4, 5, 7

// A cell size that the present window, or the cost map, cannot take is refused whole
// while the robot follows a path: cell size, window, blocks and cost map stay as they
// were, following goes on, and a later goal plans normally. (Before, the window was put
// back with its cell counts recomputed at the refused size and the next step wrote past
// its blocks.)
TEST(GradPlan, RefusedCellSizeLeavesThePlannerAsItWas) {
  CaptureStream msgs;
  auto g = freshGrid();
  ZrPose goal(1000, 0, 0);
  g->SetGoal(goal, true);
  step(*g);
  ASSERT_EQ(g->goalStatus, 1);
  struct State {
    double x1, y1, x2, y2, res;
    int xsize, ysize, gridsize, pnum;
    float* acc;
  };
  auto state = [&] {
    return State{g->size.x1, g->size.y1, g->size.x2, g->size.y2, g->gridres, g->xsize, g->ysize,
                 P::gridsize(*g), g->pnum,  g->acc};
  };
  const State before = state();
  struct Case {
    const char* name;
    double res;
    const char* message;
  };
  for (Case c : {Case{"1 mm: the window would have 5000 x 5000 cells", 1, "Search window of 5000 x 5000 cells refused"},
                 Case{"below 1 mm", 0.4, "Cell size 0.4 mm refused"},
                 Case{"beyond an int", 1e12, "refused"},
                 Case{"not a number", std::nan(""), "refused"}}) {
    SCOPED_TRACE(c.name);
    QvVector b(0, 0, 20000, 15000);
    g->SetGradSize(c.res, b);
    placeRobot(100, 0);
    std::string out = step(*g);  // applies the request, then recomputes and follows
    EXPECT_TRUE(has(msgs.take(), c.message));
    State now = state();
    EXPECT_EQ(now.res, before.res);
    EXPECT_EQ(now.x1, before.x1);
    EXPECT_EQ(now.y1, before.y1);
    EXPECT_EQ(now.x2, before.x2);
    EXPECT_EQ(now.y2, before.y2);
    EXPECT_EQ(now.xsize, before.xsize);
    EXPECT_EQ(now.ysize, before.ysize);
    EXPECT_EQ(now.gridsize, before.gridsize);
    EXPECT_EQ(now.pnum, before.pnum);
    EXPECT_EQ(now.acc, before.acc);
    EXPECT_EQ(g->goalStatus, 1);
    EXPECT_TRUE(g->doGoal);
    EXPECT_TRUE(g->pathFlag);
    EXPECT_NEAR(P::pathPoint(*g).getX(), 550, 60);
    placeRobot(0, 0);
  }
  // A later goal plans normally, in the old cell size.
  ZrPose next(-1500, 800, 0);
  g->SetGoal(next, true);
  step(*g);
  EXPECT_EQ(g->goalStatus, 1);
  EXPECT_DOUBLE_EQ(g->gridres, 100);
  EXPECT_LE(static_cast<long long>(g->xsize) * g->ysize, P::gridsize(*g));

  // A cell size at which the map's cost map cannot be built is refused the same way;
  // the map stays an obstacle at the old cell size.
  std::string dir = testsupport::make_temp_dir("grad_plan");
  std::string world = dir + "/big.wld";
  std::ofstream(world) << "width 200000\nheight 200000\norigin 0 0\n3000 -5000 3000 5000\n";
  ASSERT_EQ(qvLoadWorldFile(world.c_str()), 0);
  g->UseArtifacts(true);
  step(*g);
  QvGrid* map = P::costGrid(*g);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(map->grid, nullptr);
  QvVector b(0, 0, 20000, 15000);
  g->SetGradSize(20, b);  // 10000 x 10000 cells of map: too large for the core library
  step(*g);
  EXPECT_TRUE(has(msgs.take(), "Cell size 20 mm refused"));
  EXPECT_DOUBLE_EQ(g->gridres, 100);
  EXPECT_EQ(P::costGrid(*g), map);
  EXPECT_EQ(map->getGridRes(), 100);
  EXPECT_NE(map->GridVal(3050, 0), 0);
  qvRemoveWorld();
  std::system(("rm -rf '" + dir + "'").c_str());
}

namespace {
// A sonar whose lock runs a hook once: the moment a planning step that has taken its
// requests reads the sonar readings, before its search ends.
struct HookedSonar : ZrSonarDevice {
  std::function<void()> hook;
  int lockDevice() override {
    if (hook) {
      std::function<void()> h;
      h.swap(hook);
      h();
    }
    return ZrSonarDevice::lockDevice();
  }
};
}  // namespace

// After a goal request the status is that request's: 4 until its own search ends, then
// its result. A planning step that took its requests before the request came, and so
// searches the older goal, does not write its outcome; nor does an action ending the
// older goal's run.
TEST(GradPlan, StatusAfterAGoalRequestIsThatRequests) {
  CaptureStream msgs;
  auto g = freshGrid();
  HookedSonar sonar;
  g->sd0 = &sonar;
  ZrPose reachable(1000, 0, 0);
  g->SetGoal(reachable, true);
  step(*g);
  ASSERT_EQ(g->goalStatus, 1);

  // The sequence: a reachable goal, then a goal that is not a number, requested
  // while the step following the first one runs. That step's search of the first goal
  // finds its path again: before, it wrote 1 over the new request's 4.
  sonar.hook = [&] {
    ZrPose bad(std::nan(""), 1000, 0);
    g->SetGoal(bad, true);
  };
  std::string out = step(*g);
  EXPECT_EQ(g->goalStatus, 4) << out;
  EXPECT_TRUE(g->WaitingToSync());
  out = step(*g);
  EXPECT_TRUE(has(out, "Setting goal (nan, 1000)")) << out;
  EXPECT_EQ(g->goalStatus, 3) << out;
  EXPECT_TRUE(has(msgs.take(), "Failed to find path to (nan, 1000): its search window holds no cell\n"));

  // The same while the older goal's search gives up at the maximum window: before, it
  // wrote 3 over the new request's 4.
  ZrPose far(20000, 0, 0);
  g->SetGoal(far, true);
  step(*g);
  step(*g);
  ASSERT_EQ(g->goalStatus, 4);
  ASSERT_TRUE(g->IsMaxSize());
  sonar.hook = [&] {
    ZrPose near(500, 0, 0);
    g->SetGoal(near, true);
  };
  out = step(*g);
  EXPECT_EQ(g->goalStatus, 4) << out;
  out = step(*g);
  EXPECT_DOUBLE_EQ(g->goal.getX(), 500);
  EXPECT_EQ(g->goalStatus, 1) << out;
  // The superseded search says nothing of its end: the new goal's run goes on.
  EXPECT_FALSE(has(msgs.peek(), "Failed to find path")) << msgs.peek();

  // An action that ends the older goal's run while a request waits leaves its 4.
  QvGradAction a(500, 200, -100, 0, 0);
  a.SetGrid(g.get());
  placeRobot(400, 0);  // within doneGoal of (500, 0)
  ZrPose other(-1000, 0, 0);
  g->SetGoal(other, true);
  ASSERT_NE(a.fire(ZrActionDesired()), nullptr);
  EXPECT_TRUE(has(msgs.take(), "Made it to goal"));
  EXPECT_FALSE(g->doGoal);
  EXPECT_EQ(g->goalStatus, 4);
  step(*g);
  EXPECT_EQ(g->goalStatus, 1);
  placeRobot(0, 0);
  g->sd0 = nullptr;
}

// The script loop from another thread, with the planning step run as the robot
// thread runs it: request a reachable goal, wait while 4, request a goal that is not a
// number, wait while 4, read. The read is 3 every time.
TEST(GradPlan, StatusAfterAGoalRequestFromAnotherThread) {
  auto g = freshGrid();
  std::atomic<bool> stop(false);
  CaptureStdout();
  std::thread robot([&] {
    while (!stop.load()) P::Process(*g);
  });
  auto waitWhile4 = [&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g->goalStatus == 4 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  };
  int wrong = 0;
  for (int i = 0; i < 60; ++i) {
    ZrPose reachable(1000 + i, 0, 0);
    g->SetGoal(reachable, true);
    waitWhile4();
    ZrPose bad(std::nan(""), 1000, 0);
    g->SetGoal(bad, true);
    waitWhile4();
    if (g->goalStatus != 3) ++wrong;
  }
  stop = true;
  robot.join();
  GetCapturedStdout();
  EXPECT_EQ(wrong, 0) << "reads other than 3 out of 60";
}

// Switching the map on while the window reaches past the map's lower-left corner: every
// map cell lands on the window cell at the same world position (before, a conversion
// clamped to -1 shifted the walls by the window's overhang less one cell).
TEST(GradPlan, MapCellsLandOnTheWindowCellsAtTheirWorldPosition) {
  // The core library's conversion gives the true column and row outside the rectangle.
  QvCellIndex c;
  c.setGridRes(100);
  c.setSize(QvVector(0, 0, 2000, 1000));
  struct Row {
    double x, y;
    int ix, iy;
  };
  for (Row r : {Row{-50, 150, -1, 1}, Row{-1250, -350, -13, -4}, Row{2050, 1050, 20, 10}, Row{-4000000, 5, -40000, 0}}) {
    int ix = 0, iy = 0;
    EXPECT_FALSE(c.grid_coords(r.x, r.y, &ix, &iy));
    EXPECT_EQ(ix, r.ix) << r.x;
    EXPECT_EQ(iy, r.iy) << r.y;
  }
  int ix = 0, iy = 0;
  EXPECT_FALSE(c.grid_coords(-1e300, 1e300, &ix, &iy));  // far off: held, still outside
  EXPECT_LT(ix + 46340, 0);

  std::string dir = testsupport::make_temp_dir("grad_plan");
  std::string world = dir + "/wall.wld";
  // A 10 x 6 m room split by a wall from the floor up to 4 m at x = 3 m; its cost map
  // spans (-500, -500)-(10500, 6500).
  std::ofstream(world) << "width 10000\nheight 6000\norigin 0 0\n3000 0 3000 4000\n";
  ASSERT_EQ(qvLoadWorldFile(world.c_str()), 0);
  auto g = freshGrid(500, 500);
  ZrPose goal(1000, 500, 0);
  g->SetGoal(goal, true);
  step(*g);
  expectWindow(*g, -1750, -2000, 3250, 3000);  // 12.5 and 15 cells past the map's corner
  g->UseArtifacts(true);
  step(*g);
  expectWindow(*g, -1750, -2000, 3250, 3000);  // the window stays until the next goal
  QvGrid* map = P::costGrid(*g);
  ASSERT_NE(map, nullptr);
  P::Reset(*g);
  int X = g->xsize, Y = g->ysize, walls = 0, onInnerWall = 0;
  for (int j = 1; j < Y - 1; ++j) {
    for (int i = 1; i < X - 1; ++i) {
      double x = g->size.x1 + i * g->gridres, y = g->size.y1 + j * g->gridres;  // the cell's corner
      bool seeded = P::cost(*g)[j * X + i] == 1.0f;
      ASSERT_EQ(seeded, map->GridVal(x, y) != 0) << x << " " << y;
      if (!seeded) continue;
      ++walls;
      // On a wall: the one at x = 3000 or the room's border. A window cell lies at most
      // half a cell off the map cell it takes (their corners differ by 50 mm here).
      double cx = x + g->gridres / 2, cy = y + g->gridres / 2;
      double off = std::min({std::fabs(cx) + std::max(0.0, -cy), std::fabs(cy) + std::max(0.0, -cx),
                             std::fabs(cx - 3000) + std::max(0.0, cy - 4000)});
      EXPECT_LE(off, 150) << x << " " << y;
      if (std::fabs(cx - 3000) <= 150) ++onInnerWall;
    }
  }
  EXPECT_GT(walls, 60);
  EXPECT_GE(onInnerWall, 29);  // from y = 0 up to the window's top row
  qvRemoveWorld();
  placeRobot(0, 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// When the look-ahead search of "Grad Action" ends in the goal's own cell, the action
// steers at the goal itself: before, at the point of an earlier search, or at (0, 0) on
// its first fire.
TEST(GradActions, SteersAtTheGoalWhenTheLookAheadEndsInItsCell) {
  auto g = freshGrid();
  ZrPose goal(2000, 0, 0);
  g->SetGoal(goal, true);
  step(*g);
  ASSERT_EQ(g->goalStatus, 1);
  struct Row {
    const char* name;
    double x, y;
    bool firedFarFirst;
  };
  for (Row r : {Row{"first fire, 350 mm short", 1650, 50, false}, Row{"first fire, 350 mm beside", 2050, 350, false},
                Row{"first fire, 320 mm below", 2050, -320, false}, Row{"after a fire far off", 2050, 350, true},
                Row{"after a fire far off, 390 mm short", 1610, 0, true}}) {
    SCOPED_TRACE(r.name);
    QvGradAction a(500, 200, -100, 0, 0);
    a.SetGrid(g.get());
    if (r.firedFarFirst) {
      placeRobot(0, 0);
      ASSERT_NE(a.fire(ZrActionDesired()), nullptr);
    }
    placeRobot(r.x, r.y, 0);
    ZrActionDesired* d = a.fire(ZrActionDesired());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(g->goalStatus, 1);
    double toGoal = std::atan2(-r.y, 2000 - r.x) * 180 / M_PI;
    EXPECT_NEAR(ZrMath::subAngle(d->getHeading(), toGoal), 0, 1e-3);
    EXPECT_DOUBLE_EQ(d->getVel(), 200);  // within nearGoal
  }
  placeRobot(0, 0);
}

// A turn radius near INT_MAX, and any radius the action's arguments can hold, is
// computed with: backing adds 100 mm to it, which overflowed the conversion to an int
// (the disc then counted as free, so a robot walled in turned instead of stopping).
TEST(GradActions, TurnRadiusNearIntMaxWhileBacking) {
  CaptureStream msgs;
  for (int r : {INT_MAX, INT_MAX - 50, INT_MIN, -1, 0, 300}) {
    QvGradAction a(500, 200, -100, 0, 1);
    a.setTurnRadius(r);
    EXPECT_EQ(a.getTurnRadius(), r);
  }
  struct Row {
    const char* name;
    double radius;
  };
  for (Row r : {Row{"INT_MAX - 50, backing", INT_MAX - 50.0}, Row{"INT_MAX, backing", static_cast<double>(INT_MAX)},
                Row{"1e300 through the action's arguments", 1e300}}) {
    SCOPED_TRACE(r.name);
    auto g = freshGrid();
    ZrPose goal(2000, 0, 0);
    g->SetGoal(goal, true);
    step(*g);
    ASSERT_EQ(g->goalStatus, 1);
    QvGradAction a(500, 200, -100, 0, 1);
    a.SetGrid(g.get());
    P::turnRadius(a) = r.radius;
    P::backing(a) = true;
    EXPECT_FALSE(P::isRadiusClear(a, r.radius + 100));  // the disc holds the window's blocked border
    // The path point 90 degrees off: the turn test runs, the disc is not free and the
    // point is not behind, so the run ends.
    placeRobot(0, 0, 90);
    CaptureStdout();
    a.fire(ZrActionDesired());
    std::string out = GetCapturedStdout();
    EXPECT_TRUE(has(out, "Stuck ")) << out;
    EXPECT_TRUE(has(msgs.take(), "Stuck on the way to the goal."));
    EXPECT_EQ(g->goalStatus, 3);
    EXPECT_EQ(a.getTurnRadius(), r.radius > INT_MAX ? INT_MAX : static_cast<int>(r.radius));
  }
  placeRobot(0, 0);
}
