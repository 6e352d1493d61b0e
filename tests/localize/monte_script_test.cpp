// The localization's script interface: what each function does before and after the
// sample set exists, the set's creation and its hand-over to the panel.
#include <gtest/gtest.h>

#include <string>

#include "QvMonte.h"
#include "capture_stream.h"
#include "monte_test_util.h"
#include "sonar.h"

namespace {

// The panel hooks below count their calls, and `built` keeps the set handed to the build hook so
// the init test can compare it with `montePs`. SetUp zeroes the counters but leaves `built` as it
// was.
int builds = 0, updates = 0;
QvSamples* built = nullptr;
void countBuild(QvSamples* s, QvFr*) {
  ++builds;
  built = s;
}
void countUpdate(QvSamples*, QvFr*) { ++updates; }

// keepPointer stores whatever pointer the script passes it, so a test can see the value a script
// expression produced.
void* kept = nullptr;
void keepPointer(QvSamples* p) { kept = p; }

class MonteScript : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The box map is in place before qvLoadInit, and keepPointer is
  // registered as a void script function taking one pointer.
  static void SetUpTestSuite() {
    montetest::setBoxMap();
    qvLoadInit();
    qvAddEvalFn("keepPointer", keepPointer, QV_VOID, 1, QV_PTR);
  }
  // The hooks are installed for each test, and the counts start from zero so that each test sees
  // only its own calls. TearDown removes the hooks again.
  void SetUp() override {
    qvSampleFrameFn = countBuild;
    qvSampleUpdateFn = countUpdate;
    builds = updates = 0;
  }
  void TearDown() override {
    qvSampleFrameFn = nullptr;
    qvSampleUpdateFn = nullptr;
  }
  // Runs one line of the activity language; what it reported.
  std::string run(const std::string& line) {
    // Discards any text left over, so the returned text comes from this line alone.
    out.take();
    out.AddInput(line.c_str());
    return out.take();
  }
  CaptureStream out;
};

// Runs first (the tests of this program run in the order written): nothing exists yet.
TEST_F(MonteScript, BeforeTheSetExistsFunctionsDoNothing) {
  // This relies on the test running first: the loader is initialised but no sample set exists.
  ASSERT_TRUE(qvInternalLocInitted);
  ASSERT_EQ(nullptr, montePs);
  // Pointing `kept` at itself first means a later null can only come from keepPointer having run
  // with the null that mcGetObject gives when there is no set.
  kept = &kept;
  for (const char* line : {"keepPointer(mcGetObject())", "mcSetNumSamples(3000)", "test_update()",
                           "test_do(0)", "mcSetMove(30, 500, 0)", "mcSetGauss(100, 5)", "test_resample()",
                           "test_best()", "mcUpdateRobotPose(1)", "test_uniform(0, 0, 10, 10)"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ("", run(line));
  }
  EXPECT_EQ(nullptr, kept);
  EXPECT_EQ(nullptr, montePs);
  EXPECT_EQ(0, updates);
}

// The robot stands at (2000, 2500) heading 0, which is 1000 mm square to a wall of the box map, so
// the new cloud can be checked around x = 2000.
TEST_F(MonteScript, InitCreatesTheSetOnceAndHandsItToThePanel) {
  Qv::robot()->moveTo(ZrPose(2000, 2500, 0), true);
  testing::internal::CaptureStdout();
  std::string said = run("mcSonarInit()");
  EXPECT_EQ("PSD table recalc\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ("Loaded 5 wall segments\nWorld size is 10000 x 5000\n", said);
  ASSERT_NE(nullptr, montePs);
  EXPECT_EQ(1, builds);
  EXPECT_EQ(montePs, built);
  EXPECT_TRUE(montePs->updateFlag);
  EXPECT_FALSE(montePs->updatePoseFlag);
  EXPECT_FALSE(montePs->displayGrid);
  EXPECT_EQ(100, montePs->getGridRes());
  EXPECT_NE(nullptr, montePs->grid);
  EXPECT_EQ(300, montePs->gridsmear);
  EXPECT_EQ(2000, montePs->GetNum());
  EXPECT_DOUBLE_EQ(0.00001, montePs->err.drift);
  double sx = 0;
  for (int i = 0; i < montePs->ns; ++i) sx += montePs->Samples[i].getX();
  // The mean x over all samples must lie within 10 mm of the robot's x.
  EXPECT_NEAR(2000, sx / montePs->ns, 10);  // a cloud of 100 mm around the robot

  run("keepPointer(mcGetObject())");
  EXPECT_EQ(montePs, kept);

  // Again: the same set, refilled, with a new grid; the panel is not built twice.
  QvSamples* first = montePs;
  // The flag is raised here so the check below shows that a second init clears it.
  montePs->UpdatePoseFlag(true);
  run("mcSonarInitRes(200)");
  EXPECT_EQ(first, montePs);
  EXPECT_EQ(1, builds);
  EXPECT_FALSE(montePs->updatePoseFlag);
  EXPECT_EQ(200, montePs->getGridRes());
  // Puts the robot back at the origin, where later tests expect to find it.
  Qv::robot()->moveTo(ZrPose(0, 0, 0), true);
}

// Each case lies above 1000000 or below 1. After every refusal the grid resolution must still be
// the value read before the loop.
TEST_F(MonteScript, CellSizeOutsideItsRangeIsRefusedWithItsReason) {
  ASSERT_NE(nullptr, montePs);
  int res = montePs->getGridRes();
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"mcSonarInitRes(2000000000)", "Cell size 2e+09 mm refused: it must be at most 1000000 mm"},
      {"mcSonarInitRes(1000001)", "Cell size 1e+06 mm refused: it must be at most 1000000 mm"},
      {"mcSonarInitRes(0)", "Cell size 0 mm refused: it must be at least 1 mm"},
      {"mcSonarInitRes(-5)", "Cell size -5 mm refused: it must be at least 1 mm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string said = run(c.line);
    EXPECT_NE(std::string::npos, said.find(c.said)) << said;
    EXPECT_EQ(res, montePs->getGridRes());
  }
}

TEST_F(MonteScript, SettingsThroughTheScript) {
  ASSERT_NE(nullptr, montePs);
  EXPECT_EQ("", run("mcSetMove(30, 500, 0)"));
  EXPECT_EQ(30, montePs->move_da);
  EXPECT_EQ(500, montePs->move_ds);
  EXPECT_EQ(0, montePs->move_time);
  EXPECT_EQ(3, updates);

  run("mcMoveError(0.02, 0.05, 0.01)");
  EXPECT_NEAR(0.02, montePs->err.range, 1e-7);
  EXPECT_NEAR(0.05, montePs->err.angle, 1e-7);
  EXPECT_NEAR(0.00001, montePs->err.drift, 1e-10);  // given per metre, kept per mm

  run("test_minprob(12.9)");
  // 12.9 comes out as 12, and 150 comes out as 80, the highest value kept.
  EXPECT_EQ(12, montePs->MinProb());
  run("test_maxprob(150)");
  EXPECT_EQ(80, montePs->MaxProb());

  updates = 0;
  run("mcPrintDuringUpdates(5)");
  EXPECT_TRUE(montePs->printDuringUpdates);
  run("mcPrintDuringUpdates(0)");
  EXPECT_FALSE(montePs->printDuringUpdates);
  // Switching printing on and off does not call the update hook. mcUpdateRobotPose adds one call,
  // and test_update_map adds none.
  EXPECT_EQ(0, updates);
  run("mcUpdateRobotPose(1)");
  EXPECT_TRUE(montePs->updatePoseFlag);
  EXPECT_EQ(1, updates);
  run("test_update_map()");
  EXPECT_TRUE(montePs->updateMapFlag);
  EXPECT_EQ(1, updates);

  testing::internal::CaptureStdout();
  run("mcSetGain(50)");
  EXPECT_EQ("PSD table recalc\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(50, montePs->Gain());

  EXPECT_NE(std::string::npos, run("mcSetNumSamples(0)").find("refused"));
  EXPECT_EQ(2000, montePs->GetNum());
  run("mcSetNumSamples(2500)");
  EXPECT_EQ(2500, montePs->GetNum());
  // Restores the 2000 samples that later tests count on.
  run("mcSetNumSamples(2000)");

  run("qvFanHalfNum = 2; qvFanHalfAngle = 4.5; qvSonarDeviation = 80; nearmatch = 1; badmatch = 2");
  EXPECT_EQ(2, qvFanHalfNum);
  EXPECT_FLOAT_EQ(4.5f, qvFanHalfAngle);
  EXPECT_FLOAT_EQ(80, qvSonarDeviation);
  // Restores 4, 8 and 50, the same values MonteBeam's TearDown restores.
  run("qvFanHalfNum = 4; qvFanHalfAngle = 8; qvSonarDeviation = 50");
}

TEST_F(MonteScript, NearestWallIntoScriptVariables) {
  // The pose is 1000 mm from the wall. Checking that "-1" is absent shows the call wrote through
  // the pointer into `a`.
  std::string said = run("float r = 0; float a = -1; qvGetNearestWall(2000, 2500, 0, 16, &r, &a); print r, a");
  EXPECT_NE(std::string::npos, said.find("1000")) << said;
  EXPECT_EQ(std::string::npos, said.find("-1")) << said;
}

TEST_F(MonteScript, TestStepsFillMoveAndUpdate) {
  ASSERT_NE(nullptr, montePs);
  // With zero error, moves and spreads are exact, so sample 17 stands for every sample.
  montePs->MoveError(QvErrParams(0, 0, 0));
  run("test_gauss(1000, 2000, 45, 0, 0, 0, 0)");
  EXPECT_DOUBLE_EQ(1000, montePs->Samples[17].getX());
  EXPECT_NEAR(45, montePs->Samples[17].getTh(), 1e-9);
  run("test_move(100, 10, 0)");
  // Moving 100 mm along 45 degrees gives x = 1000 + 70.71 = 1070.71, and the 10-degree turn makes
  // the heading 55.
  EXPECT_NEAR(1000 + 100 * std::cos(3.141592653589793 / 4), montePs->Samples[17].getX(), 1e-6);
  EXPECT_NEAR(55, montePs->Samples[17].getTh(), 1e-9);
  run("test_expand(0, 0)");
  EXPECT_NEAR(55, montePs->Samples[17].getTh(), 1e-9);
  run("test_uniform(5000, 2500, 100, 100)");
  // The uniform fill covers a 100 by 100 mm box centred on (5000, 2500), so x lies within 50 mm of
  // 5000.
  EXPECT_NEAR(5000, montePs->Samples[17].getX(), 50);

  // test_do(1): an update, then a jitter of 400 mm; the robot stays where it is.
  run("test_gauss(3000, 1000, 0, 0, 0, 0, 0)");
  montePs->printDuringUpdates = true;
  std::string said = run("test_do(1)");
  EXPECT_NE(std::string::npos, said.find("Moving...\nUpdating...\n")) << said;
  EXPECT_NE(std::string::npos, said.find("Best: (3000, 1000, 0)")) << said;
  EXPECT_DOUBLE_EQ(0, Qv::robot()->getX());
  double off = 0;
  // The largest x offset must stay within 200 mm and exceed 100 mm. The second bound shows the
  // jitter actually moved the samples.
  for (int i = 0; i < montePs->ns; ++i) off = std::max(off, std::fabs(montePs->Samples[i].getX() - 3000));
  EXPECT_LE(off, 200);
  EXPECT_GT(off, 100);

  // test_do(0): the robot's pose becomes the best pose.
  run("test_gauss(4000, 1500, 90, 0, 0, 0, 0)");
  run("test_do(0)");
  EXPECT_NEAR(4000, Qv::robot()->getX(), 1e-6);
  EXPECT_NEAR(1500, Qv::robot()->getY(), 1e-6);
  EXPECT_NEAR(90, Qv::robot()->getTh(), 1e-6);
  montePs->printDuringUpdates = false;
  Qv::robot()->moveTo(ZrPose(0, 0, 0), true);
}

}  // namespace
