// The update cycle: when the user task starts an update, how it polls the worker, cuts
// a slow weighting short, discards an abandoned run and corrects the robot's pose.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "QvMonte.h"
#include "capture_stream.h"
#include "monte_test_util.h"

namespace {

const double kPi = 3.141592653589793;

// A set whose weighting waits at a gate the test opens.
class GatedSet : public QvSamples {
 public:
  GatedSet() : QvSamples(200, QvVector(0, 0, 10000, 5000)) {}
  ~GatedSet() override {
    open();
    ResetAsyncTask();
  }
  using QvSamples::move_a;
  using QvSamples::move_d;
  using QvSamples::move_dth;
  using QvSamples::prob_calc_cycles;
  using QvSamples::state;
  using QvSamples::stop_prob_calc;

  void PostProb(QvPoseP*, int) override {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(10), [this] { return open_; });
    stopSeen = stop_prob_calc;
  }
  void close() {
    std::lock_guard<std::mutex> l(m_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> l(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Runs robot cycles until no update is running (at most 5 s).
  bool finish() {
    for (int i = 0; i < 1000 && state != 0; ++i) {
      Process();
      if (state != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return state == 0;
  }
  // Clears the user task's own counters: a uniform re-initialisation does.
  void restartCycle() {
    bool f = updateFlag;
    updateFlag = false;
    Globalize();
    Process();
    updateFlag = f;
    rpos = Qv::robot()->getEncoderPose();
  }
  bool stopSeen = false;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
};

class MonteCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    montetest::setBoxMap();
    Qv::robot()->moveTo(ZrPose(0, 0, 0), true);
    s.updateFlag = true;
    s.restartCycle();
    out.take();
  }
  void TearDown() override { Qv::robot()->moveTo(ZrPose(0, 0, 0), true); }
  CaptureStream out;
  GatedSet s;
};

TEST_F(MonteCycle, DistanceAndTurnThresholds) {
  struct Case {
    ZrPose ref;  // the reference pose; the robot's odometry stays at (0, 0, 0)
    bool due;
  } cases[] = {
      {ZrPose(-1000, 0, 0), true},      // exactly move_ds: due
      {ZrPose(-999.9, 0, 0), false},
      {ZrPose(0, 0, -20), false},       // exactly move_da: not due
      {ZrPose(0, 0, -20.01), true},
      {ZrPose(0, 0, 20.01), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref.getX() << " " << c.ref.getTh());
    s.rpos = c.ref;
    int before = s.NumLocalizations();
    s.Process();
    EXPECT_EQ(c.due ? 1 : 0, s.state);
    EXPECT_EQ(before + (c.due ? 1 : 0), s.NumLocalizations());
    ASSERT_TRUE(s.finish());
    if (c.due) {
      EXPECT_EQ(0, s.rpos.getX());  // the reference follows the odometry
    }
  }
}

TEST_F(MonteCycle, MotionHandedToTheWorker) {
  // From (0, 1000) heading 90 to the odometry's (0, 0, 0): 1000 mm straight back,
  // a turn of -90 degrees.
  s.rpos = ZrPose(0, 1000, 90);
  s.Process();
  ASSERT_EQ(1, s.state);
  EXPECT_DOUBLE_EQ(1000, s.move_d);
  EXPECT_DOUBLE_EQ(-kPi / 2, s.move_dth);
  EXPECT_DOUBLE_EQ(-kPi, s.move_a);
  ASSERT_TRUE(s.finish());
}

TEST_F(MonteCycle, IdleUpdateAfterMoveTimeCyclesOnlyOnce) {
  s.SetMoveTime(3);
  s.Process();
  s.Process();
  EXPECT_EQ(0, s.state);
  s.Process();  // the third idle cycle
  EXPECT_EQ(1, s.state);
  ASSERT_TRUE(s.finish());
  for (int i = 0; i < 10; ++i) s.Process();
  EXPECT_EQ(0, s.state) << "no second idle update before motion started one";
  s.rpos = ZrPose(-2000, 0, 0);
  s.Process();
  EXPECT_EQ(1, s.state);
  ASSERT_TRUE(s.finish());
  s.Process();
  s.Process();
  EXPECT_EQ(0, s.state);
  s.Process();
  EXPECT_EQ(1, s.state);
  ASSERT_TRUE(s.finish());

  // With move_time 0 no idle update ever starts.
  s.SetMoveTime(0);
  s.restartCycle();
  for (int i = 0; i < 20; ++i) s.Process();
  EXPECT_EQ(0, s.state);
}

TEST_F(MonteCycle, WithoutUpdatesAReinitialisationStillHappens) {
  s.updateFlag = false;
  s.SetGauss(100, 100, 0, 0, 0, 0, 0);
  s.ns = 50;
  int before = s.NumLocalizations();
  s.Globalize();
  s.rpos = ZrPose(-5000, 0, 0);
  s.Process();
  EXPECT_EQ(0, s.state);
  EXPECT_EQ(before + 1, s.NumLocalizations());
  EXPECT_EQ(200, s.ns);  // back to maxsamples
  int moved = 0;
  for (int i = 0; i < s.ns; ++i) moved += s.Samples[i].getX() != 100;
  EXPECT_GT(moved, 190);
  EXPECT_EQ(0, s.rpos.getX());  // the restart took the odometry as the reference
}

TEST_F(MonteCycle, SlowWeightingIsToldToStop) {
  struct Case {
    int cycles;
    int pollsUntilStop;  // 0: never
  } cases[] = {{2, 2}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    s.prob_calc_cycles = c.cycles;
    s.close();
    s.rpos = ZrPose(-1000, 0, 0);
    s.Process();
    ASSERT_EQ(1, s.state);
    EXPECT_FALSE(s.stop_prob_calc);
    for (int poll = 1; poll <= 4; ++poll) {
      s.Process();
      EXPECT_EQ(c.pollsUntilStop != 0 && poll >= c.pollsUntilStop, static_cast<bool>(s.stop_prob_calc)) << poll;
    }
    s.open();
    ASSERT_TRUE(s.finish());
    EXPECT_EQ(c.pollsUntilStop != 0, s.stopSeen);
  }
}

TEST_F(MonteCycle, AbandonedRunIsDiscarded) {
  s.close();
  s.rpos = ZrPose(-1000, 0, 0);
  s.Process();
  ASSERT_EQ(1, s.state);
  // The reset comes while the run waits at the gate, and waits for it to return.
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.open();
  });
  s.ResetAsyncTask();
  opener.join();
  s.rpos = ZrPose(-50, 0, 0);
  out.take();
  s.Process();
  EXPECT_EQ(0, s.state);
  std::string text = out.take();
  EXPECT_NE(std::string::npos, text.find("[0] Done with update\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("Smearing")) << text;
  EXPECT_EQ(0, s.new_update);
  EXPECT_EQ(0, s.rpos.getX());
}

TEST_F(MonteCycle, FinishedUpdateCorrectsTheRobotPose) {
  s.SetGauss(1000, 500, 30, 0, 0, 0, 0);
  s.UpdatePoseFlag(true);
  s.rpos = ZrPose(-1000, 0, 0);  // 1000 mm straight ahead since the last update
  s.Process();
  ASSERT_TRUE(s.finish());
  std::string text = out.take();
  std::regex expected(
      // The heading went through radians and back: 29.999... truncates to 29.
      "\\[0\\] Starting update\\.\\.\\.\nMoving\\.\\.\\.\nUpdating\\.\\.\\.\n"
      "Total \\(ms\\): \\d+  Single: \\(us\\) \\d+  Num: 200\nBest: \\(1866, 1000, (29|30)\\)\n"
      "\\[0\\] Done with update\nSmearing\nUpdating position from \\(0 0 0\\) to \\(1866 1000 30\\)\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_EQ(1, s.new_update);
  ZrPose g = Qv::robot()->getPose();
  EXPECT_NEAR(1000 + 1000 * std::cos(kPi / 6), g.getX(), 1e-6);
  EXPECT_NEAR(1000, g.getY(), 1e-6);
  EXPECT_NEAR(30, g.getTh(), 1e-6);
  // The samples were jittered after the update: within 50 mm of the moved cloud.
  EXPECT_LE(std::fabs(s.Samples[7].getX() - g.getX()), 50);

  // Without pose correction the robot's pose stays; the messages say nothing of it.
  s.UpdatePoseFlag(false);
  s.rpos = ZrPose(-1000, 0, 0);
  s.Process();
  ASSERT_TRUE(s.finish());
  EXPECT_NEAR(30, Qv::robot()->getTh(), 1e-6);
  EXPECT_NEAR(1000, Qv::robot()->getY(), 1e-6);
  text = out.take();
  EXPECT_NE(std::string::npos, text.find("[1] Starting update...\n")) << text;
  EXPECT_NE(std::string::npos, text.find("[1] Done with update\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("Updating position")) << text;

  // Without progress messages the cycle is silent.
  s.printDuringUpdates = false;
  s.rpos = ZrPose(-1000, 0, 0);
  s.Process();
  ASSERT_TRUE(s.finish());
  EXPECT_EQ("", out.take());
}

}  // namespace
