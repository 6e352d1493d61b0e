// The sample set: construction, settings and their bounds, fills, jitter, the motion
// step, resampling, the best pose and drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "QvMonte.h"
#include "QvWin.h"
#include "capture_stream.h"
#include "monte_internal.h"
#include "monte_test_util.h"
#include "sdist.h"
#include "sonar.h"

namespace {

const QvVector kBounds(0, 0, 10000, 5000);

// The set with its protected settings in reach of the tests.
class Probe : public QvSonarSamples {
 public:
  Probe(int n = 2000) : QvSonarSamples(n, kBounds) {}
  using QvSamples::gain;
  using QvSamples::maxprob;
  using QvSamples::maxsamples;
  using QvSamples::minsamples;
  using QvSamples::state;
  using QvSamples::stop_prob_calc;
};

int updates = 0;
QvSamples* updatedSet = nullptr;
void countUpdate(QvSamples* s, QvFr*) {
  ++updates;
  updatedSet = s;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class MonteSet : public ::testing::Test {
 protected:
  void SetUp() override {
    montetest::setBoxMap();
    updates = 0;
    qvSampleUpdateFn = countUpdate;
  }
  void TearDown() override { qvSampleUpdateFn = nullptr; }
  // Every sample in use at exactly (x, y, th) with equal weights.
  static void fillAt(QvSamples& s, double x, double y, double th) { s.SetGauss(x, y, th, 0, 0, 0, 0); }
  CaptureStream out;
};

TEST_F(MonteSet, NewSetHasItsDefaults) {
  testing::internal::CaptureStdout();
  Probe s;
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, countOf(printed, "PSD table recalc\n"));
  EXPECT_NE(std::string::npos, out.take().find("Loaded 5 wall segments\nWorld size is 10000 x 5000\n"));
  EXPECT_EQ(2000, s.ns);
  EXPECT_EQ(2000, s.ns_max);
  EXPECT_EQ(2000, s.MaxSamples());
  EXPECT_EQ(2000, s.MinSamples());
  EXPECT_EQ(80, s.MaxProb());
  EXPECT_EQ(0, s.MinProb());
  EXPECT_EQ(5, s.ProbCalcCycles());
  EXPECT_EQ(30, s.Gain());
  EXPECT_EQ(1000, s.move_ds);
  EXPECT_EQ(20, s.move_da);
  EXPECT_EQ(0, s.move_time);
  EXPECT_FALSE(s.updateFlag);
  EXPECT_TRUE(s.updatePoseFlag);
  EXPECT_TRUE(s.printDuringUpdates);
  EXPECT_TRUE(s.displaySamples);
  EXPECT_TRUE(s.displayBest);
  EXPECT_FALSE(s.stop_prob_calc);
  EXPECT_EQ(nullptr, s.best);
  EXPECT_EQ(0, s.NumLocalizations());
  for (int i = 0; i < s.ns; ++i) ASSERT_TRUE(s.Samples[i].getX() == 0 && s.Samples[i].getY() == 0 && s.Samples[i].getTh() == 0);
  EXPECT_EQ(0, updates);
}

TEST_F(MonteSet, SettingsRefuseValuesOutsideTheirRange) {
  Probe s;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(s.Gain(30));
  EXPECT_EQ(30, s.Gain());
  EXPECT_FALSE(s.Gain(101));
  EXPECT_FALSE(s.SetGain(-1));
  EXPECT_EQ(30, s.Gain());
  EXPECT_TRUE(s.Gain(0));
  EXPECT_TRUE(s.Gain(100));
  EXPECT_EQ(100, s.Gain());
  EXPECT_EQ(3u, countOf(testing::internal::GetCapturedStdout(), "PSD table recalc\n"));
  EXPECT_EQ(0, updates);  // the sonar set's gain does not refresh the panel

  EXPECT_TRUE(s.MaxSamples(5000));
  EXPECT_EQ(2000, s.MaxSamples());  // no more than the capacity
  EXPECT_FALSE(s.MaxSamples(1999));  // below minsamples
  EXPECT_FALSE(s.MinSamples(99));
  EXPECT_TRUE(s.MinSamples(100));
  EXPECT_FALSE(s.MinSamples(2001));
  EXPECT_EQ(100, s.MinSamples());
  EXPECT_FALSE(s.MaxProb(101));
  EXPECT_FALSE(s.SetMinProb(-1));
  EXPECT_TRUE(s.SetMinProb(12));
  EXPECT_EQ(12, s.MinProb());
  EXPECT_EQ(80, s.MaxProb());

  // The general set's gain refreshes the panel instead.
  QvSamples plain(100, kBounds);
  EXPECT_TRUE(plain.Gain(30));
  EXPECT_EQ(30, plain.Gain());
  EXPECT_EQ(1, updates);
}

TEST_F(MonteSet, SetNumReallocatesAndKeepsTheCountsConsistent) {
  Probe s;
  s.SetNum(3000);
  EXPECT_EQ(3000, s.ns);
  EXPECT_EQ(3000, s.ns_max);
  EXPECT_EQ(3000, s.MaxSamples());
  EXPECT_EQ(2000, s.MinSamples());
  EXPECT_EQ(1, updates);
  EXPECT_EQ(&s, updatedSet);
  for (int i = 0; i < s.ns; ++i) ASSERT_TRUE(s.Samples[i].getX() == 0 && s.Samples[i].getTh() == 0);

  // No samples at all, or more than a client can hold, is refused: the set is left as
  // it was, and the panel is refreshed so that its slider shows the count kept.
  out.take();
  for (int n : {0, -5, 1000001, INT_MAX}) {
    SCOPED_TRACE(n);
    s.SetNum(n);
    EXPECT_EQ(3000, s.ns);
    EXPECT_EQ(3000, s.ns_max);
    EXPECT_EQ(3000, s.MaxSamples());
  }
  std::string said = out.take();
  EXPECT_NE(std::string::npos, said.find("Sample count 0 refused")) << said;
  EXPECT_NE(std::string::npos, said.find("Sample count 2147483647 refused: the set holds at most 1000000"))
      << said;
  EXPECT_EQ(5, updates);

  // Fewer than minsamples: maxsamples and minsamples follow the capacity, so the fills
  // and resampling stay within the arrays.
  s.SetNum(500);
  EXPECT_EQ(500, s.ns_max);
  EXPECT_EQ(500, s.MaxSamples());
  EXPECT_EQ(500, s.MinSamples());
  s.SetUniform();
  fillAt(s, 100, 100, 0);
  s.Resample();
  EXPECT_EQ(500, s.ns);
  s.SetNum(5);
  EXPECT_EQ(5, s.MaxSamples());
  EXPECT_EQ(5, s.MinSamples());
  s.SetUniform();
  s.Best(20);
  ASSERT_NE(nullptr, s.best);

  // However the count went down before, minsamples is back at its floor of 100 (or
  // the whole set when smaller) once the count grows, and stays within maxsamples.
  const std::vector<std::vector<int>> runs = {{50, 3000}, {5, 99, 100, 150, 40000}, {1, 2000}, {500, 80, 100}};
  for (const std::vector<int>& counts : runs) {
    Probe t;
    for (int n : counts) {
      SCOPED_TRACE(testing::Message() << "SetNum(" << n << ") after " << counts.front());
      t.SetNum(n);
      EXPECT_GE(t.MinSamples(), std::min(100, n));
      EXPECT_LE(t.MinSamples(), t.MaxSamples());
      EXPECT_LE(t.MaxSamples(), t.ns_max);
      EXPECT_EQ(n, t.ns_max);
    }
  }
}

TEST_F(MonteSet, UniformFillStaysInTheRectangle) {
  Probe s;
  s.SetUniform();
  EXPECT_EQ(1, s.NumLocalizations());
  for (int i = 0; i < s.ns; ++i) {
    const QvPoseP& p = s.Samples[i];
    ASSERT_TRUE(p.getX() >= 0 && p.getX() <= 10000 && p.getY() >= 0 && p.getY() <= 5000) << i;
    ASSERT_TRUE(p.getTh() > -180 && p.getTh() <= 180) << i;
    ASSERT_DOUBLE_EQ(1.0 / 2000, p.prob);
  }
  // With fewer samples in use than maxsamples, maxsamples are written all the same
  // and the count in use stays.
  s.ns = 1000;
  s.SetUniform(-5000, -5000, 100, 100);
  EXPECT_EQ(1000, s.ns);
  EXPECT_LT(s.Samples[1999].getX(), -4900);
  EXPECT_DOUBLE_EQ(1.0 / 1000, s.Samples[1999].prob);
  EXPECT_EQ(2, s.NumLocalizations());
}

TEST_F(MonteSet, GaussianFillAroundAPose) {
  Probe s;
  fillAt(s, 1234, 567, 200);
  for (int i = 0; i < s.ns; ++i) {
    ASSERT_DOUBLE_EQ(1234, s.Samples[i].getX());
    ASSERT_DOUBLE_EQ(567, s.Samples[i].getY());
    ASSERT_NEAR(-160, s.Samples[i].getTh(), 1e-9);
  }
  // Turned by 90 degrees, a spread given along x lies along y.
  s.SetGauss(5000, 2500, 0, 90, 300, 0, 0);
  double sy = 0;
  for (int i = 0; i < s.ns; ++i) {
    ASSERT_NEAR(5000, s.Samples[i].getX(), 1e-9);
    sy += (s.Samples[i].getY() - 2500) * (s.Samples[i].getY() - 2500);
  }
  EXPECT_NEAR(300, std::sqrt(sy / s.ns), 30);
  EXPECT_EQ(2, s.NumLocalizations());
}

TEST_F(MonteSet, SmearingIsBounded) {
  Probe s;
  fillAt(s, 5000, 2500, 180);
  s.SmearSamples(0, 0);
  for (int i = 0; i < s.ns; ++i) ASSERT_TRUE(s.Samples[i].getX() == 5000 && s.Samples[i].getTh() == 180);
  s.SmearSamples(100, 1);
  double spread = 0;
  for (int i = 0; i < s.ns; ++i) {
    const QvPoseP& p = s.Samples[i];
    ASSERT_LE(std::fabs(p.getX() - 5000), 50);
    ASSERT_LE(std::fabs(p.getY() - 2500), 50);
    ASSERT_LE(std::fabs(ZrMath::subAngle(p.getTh(), 180)), 0.5);
    spread += std::fabs(p.getX() - 5000);
  }
  EXPECT_GT(spread / s.ns, 15);  // uniform over 100 mm: 25 on average
}

TEST(MonteRandom, PolarMethodCachesTheSecondDeviate) {
  srand48(2024);
  double a, b, s;
  do {
    a = 2 * drand48() - 1;
    b = 2 * drand48() - 1;
    s = a * a + b * b;
  } while (s >= 1);
  double f = std::sqrt(-2 * std::log(s) / s);
  double next = drand48();

  srand48(2024);
  EXPECT_DOUBLE_EQ(10 + 2 * a * f, NormRand48(10, 2));
  EXPECT_DOUBLE_EQ(-5 + 3 * b * f, NormRand48(-5, 3));  // the cached one, scaled anew
  EXPECT_DOUBLE_EQ(next, drand48());  // and it drew nothing
}

TEST_F(MonteSet, MotionStepMovesAlongTheHeadingAndWeighsByTheGrid) {
  Probe s;
  s.CreateGrid(100, kBounds, QvArtifactList::current(), 8100.0);
  ASSERT_NE(nullptr, s.grid);
  s.SetNum(4);
  s.Samples[0].setPose(2000, 2500, 0);   // ends on the wall at x = 3000
  s.Samples[1].setPose(2000, 1000, 90);  // ends in free space
  s.Samples[2].setPose(9500, 2500, 0);   // would leave the bounds: kept 200 inside
  s.Samples[3].setPose(1000, 1000, 170);
  s.Move(1000, 10 * 3.141592653589793 / 180, 0);
  EXPECT_NEAR(3000, s.Samples[0].getX(), 1e-9);
  EXPECT_NEAR(10, s.Samples[0].getTh(), 1e-9);
  EXPECT_DOUBLE_EQ(0, s.Samples[0].prob);
  EXPECT_NEAR(2000, s.Samples[1].getX(), 1e-9);
  EXPECT_NEAR(2000, s.Samples[1].getY(), 1e-9);
  EXPECT_NEAR(100, s.Samples[1].getTh(), 1e-9);
  EXPECT_DOUBLE_EQ(0.25, s.Samples[1].prob);
  EXPECT_NEAR(9800, s.Samples[2].getX(), 1e-9);
  EXPECT_NEAR(180, s.Samples[3].getTh(), 1e-9);  // 170 + 10, folded into (-180, 180]
}

TEST_F(MonteSet, SamplesAreNeverClampedToAPoint) {
  // A grid refused for its size (1 mm cells over 12 x 8 m) keeps the set's bounds: a
  // uniform fill still spreads over the box and the motion step keeps the samples
  // where they are.
  {
    Probe s;
    ASSERT_EQ(0, s.CreateGrid(100, kBounds, QvArtifactList::current(), 8100.0));
    out.take();
    EXPECT_EQ(-1, s.CreateGrid(1, QvVector(-6000, -4000, 6000, 4000), QvArtifactList::current(), 8100.0));
    EXPECT_NE(std::string::npos, out.take().find("refused"));
    s.SetUniform();
    double sx = 0, sy = 0;
    for (int i = 0; i < s.ns; ++i) {
      sx += s.Samples[i].getX();
      sy += s.Samples[i].getY();
    }
    EXPECT_NEAR(5000, sx / s.ns, 200);
    EXPECT_NEAR(2500, sy / s.ns, 200);
    fillAt(s, 1500, 1200, 0);
    s.Move(0, 0, 0);
    EXPECT_DOUBLE_EQ(1500, s.Samples[0].getX());
    EXPECT_DOUBLE_EQ(1200, s.Samples[0].getY());
  }
  // No map loaded: the set has no bounds to keep the samples in.
  montetest::setMap(QvVector(0, 0, 0, 0), {});
  QvSonarSamples s(2000, QvArtifactList::current()->Bounds());
  s.CreateGrid(100, QvArtifactList::current()->Bounds(), QvArtifactList::current(), 8100.0);
  for (const QvVector& p : {QvVector(1500, 1200, 0, 0), QvVector(-4000, 250, 0, 0), QvVector(50, -50, 0, 0)}) {
    SCOPED_TRACE(testing::Message() << p.x1 << "," << p.y1);
    fillAt(s, p.x1, p.y1, 0);
    s.Move(0, 0, 0);
    EXPECT_DOUBLE_EQ(p.x1, s.Samples[0].getX());
    EXPECT_DOUBLE_EQ(p.y1, s.Samples[0].getY());
  }
}

TEST_F(MonteSet, MotionNoiseFollowsTheErrorModel) {
  Probe s;
  fillAt(s, 2000, 1000, 90);
  s.MoveError(QvErrParams(0.02, 0.05, 0.00001));
  s.Move(1000, 0, 0);
  double sum = 0, sq = 0, th = 0;
  for (int i = 0; i < s.ns; ++i) {
    double d = s.Samples[i].getY() - 1000;
    sum += d;
    sq += d * d;
    th += s.Samples[i].getTh() - 90;
  }
  double mean = sum / s.ns;
  EXPECT_NEAR(1000, mean, 3);
  EXPECT_NEAR(20, std::sqrt(sq / s.ns - mean * mean), 3);  // 2 % of the distance
  EXPECT_NEAR(0, th / s.ns, 0.1);
}

TEST_F(MonteSet, ResamplingGrowsStopsEarlyAndFollowsTheWeights) {
  Probe s;
  fillAt(s, 100, 100, 0);
  s.Resample();
  EXPECT_EQ(2000, s.ns);  // the default set neither grows nor stops early

  s.SetNum(3000);
  fillAt(s, 100, 100, 0);
  s.ns = 2000;
  s.Resample();
  EXPECT_EQ(2300, s.ns);
  s.ns = 2000;
  s.stop_prob_calc = true;  // the time limit was hit: no growth
  s.Resample();
  EXPECT_EQ(2000, s.ns);
  s.stop_prob_calc = false;

  // All weights 0: every draw takes the second sample.
  s.ns = 2000;
  for (int i = 0; i < s.ns; ++i) s.Samples[i].prob = 0;
  s.Samples[1].setPose(7, 8, 9);
  s.MaxSamples(2000);
  s.Resample();
  ASSERT_EQ(2000, s.ns);
  for (int i = 0; i < s.ns; ++i) ASSERT_TRUE(s.Samples[i].getX() == 7 && s.Samples[i].getTh() == 9) << i;
  EXPECT_DOUBLE_EQ(1.0 / 2000, s.Samples[0].prob);

  // One sample carries all the weight: every draw takes it.
  fillAt(s, 100, 100, 0);
  for (int i = 0; i < s.ns; ++i) s.Samples[i].prob = 0;
  s.Samples[1234].setPose(4000, 3000, -45);
  s.Samples[1234].prob = 0.5;
  s.Resample();
  for (int i = 0; i < s.ns; ++i) ASSERT_EQ(4000, s.Samples[i].getX()) << i;

  // Drawing stops once the drawn weight passes maxprob with more than minsamples drawn.
  fillAt(s, 100, 100, 0);
  for (int i = 0; i < s.ns; ++i) s.Samples[i].prob = 0.0003;
  s.MinSamples(100);
  s.MaxProb(50);
  s.Resample();
  EXPECT_EQ(1667, s.ns);  // 1667 x 0.0003 > 0.5

  // A single sample without weight: no draw past the end of the set.
  s.SetNum(1);
  s.Samples[0].setPose(1, 2, 3);
  s.Samples[0].prob = 0;
  s.Resample();
  EXPECT_EQ(1, s.ns);
  EXPECT_EQ(1, s.Samples[0].getX());
}

TEST_F(MonteSet, BestPoseAveragesTheFirstSamples) {
  Probe s;
  fillAt(s, 0, 0, 0);
  for (int i = 0; i < 20; ++i) s.Samples[i].setPose(1000 + i, 2000 - i, i % 2 ? 179 : -179);
  s.Samples[20].setPose(99999, 99999, 0);  // beyond the first 20
  out.take();
  s.Best(20);
  ASSERT_NE(nullptr, s.best);
  EXPECT_DOUBLE_EQ(1009.5, s.best->getX());
  EXPECT_DOUBLE_EQ(1990.5, s.best->getY());
  EXPECT_DOUBLE_EQ(180, s.best->getTh());  // deviations from the first heading, not 0
  EXPECT_EQ("Best: (1009, 1990, 180)\n", out.take());

  // Poses beyond what an int holds (a script's test_gauss can put them there): the
  // message shows the nearest int.
  fillAt(s, 1e30, -1e30, 0);
  s.Best(20);
  EXPECT_EQ("Best: (2147483647, -2147483648, 0)\n", out.take());

  // Fewer samples than 20: their own mean; none: no best pose.
  s.SetNum(2);
  s.Samples[0].setPose(10, 20, 30);
  s.Samples[1].setPose(30, 40, 50);
  s.Best(20);
  EXPECT_DOUBLE_EQ(20, s.best->getX());
  EXPECT_DOUBLE_EQ(40, s.best->getTh());
  s.InitUpdate();
  EXPECT_EQ(nullptr, s.best);
  s.ns = 0;
  s.Best(20);
  EXPECT_EQ(nullptr, s.best);
}

// A window that records what is drawn.
class RecordWin : public QvWin {
 public:
  void Point(double, double) override { ++points; }
  void Vector(double x1, double y1, double x2, double y2, ZrPose* p) override {
    vectors.push_back({x1, y1, x2, y2, p != nullptr ? p->getTh() : -999, static_cast<double>(pen)});
  }
  void PenColor(int c) override { pen = c; }
  int points = 0;
  int pen = 0;
  std::vector<std::vector<double>> vectors;
};

TEST_F(MonteSet, DrawShowsATenthOfTheSamplesAndTheBestPose) {
  Probe s;
  fillAt(s, 100, 200, 45);
  RecordWin w;
  s.draw(&w);
  EXPECT_EQ(200, w.points);
  EXPECT_TRUE(w.vectors.empty());  // no best pose yet
  s.Best(20);
  RecordWin w2;
  s.draw(&w2);
  ASSERT_EQ(3u, w2.vectors.size());
  EXPECT_EQ((std::vector<double>{0, 0, 1000, 0, 45, 2}), w2.vectors[0]);
  EXPECT_EQ((std::vector<double>{800, -100, 1000, 0, 45, 2}), w2.vectors[2]);
  EXPECT_EQ(0, w2.pen);
  s.ns = 9;
  s.displayBest = false;
  RecordWin w3;
  s.draw(&w3);
  EXPECT_EQ(0, w3.points);
  EXPECT_TRUE(w3.vectors.empty());
}

TEST_F(MonteSet, DisplayAndUpdateSettersRefreshThePanel) {
  Probe s;
  s.DisplayGrid(true);
  EXPECT_TRUE(s.displayGrid);
  s.DisplaySamples(false);
  s.DisplayBest(false);
  s.UpdateFlag(true);
  s.UpdatePoseFlag(false);
  s.SetMoveDs(500);
  s.SetMoveDa(30);
  s.SetMoveTime(4);
  EXPECT_EQ(8, updates);
  s.UpdateMapFlag(true);
  s.Globalize();
  s.MoveError(QvErrParams(1, 2, 3));
  EXPECT_EQ(8, updates);
  EXPECT_EQ(3, s.err.drift);
}

TEST_F(MonteSet, SonarWeighingFavoursPosesThatExplainTheReadings) {
  Probe s;  // the wall map of the box and the table with gain 30
  std::vector<QvPoseP> p(5);
  p[0].setPose(2000, 2500, 0);  // the wall at x = 3000 1000 mm ahead of sonar 16
  p[1].setPose(1500, 2500, 0);  // 1500 mm ahead
  p[2].setPose(2000, 2500, 0);
  p[3].setPose(2000, 2500, 0);
  p[4].setPose(2000, 2500, 0);
  auto reset = [&p] {
    for (QvPoseP& q : p) q.prob = 0.5;
  };
  int ranges[32];
  for (int& r : ranges) r = -1;
  ranges[16] = 1000;
  std::atomic<bool> stop(false);
  std::lock_guard<std::mutex> guard(monte_model_mutex());

  reset();
  EXPECT_EQ(5, monte_weigh(p.data(), 5, 2, 16, 17, ranges, stop));
  EXPECT_NEAR(0.5 * qvPsdVal(1000, 1000, 0), p[0].prob, 1e-9);
  EXPECT_GT(p[0].prob, 50 * p[1].prob);
  EXPECT_DOUBLE_EQ(p[0].prob, p[4].prob);

  // Told to stop: the samples beyond the first count are left and cut off.
  reset();
  stop = true;
  EXPECT_EQ(2, monte_weigh(p.data(), 5, 2, 16, 17, ranges, stop));
  EXPECT_NE(0.5, p[1].prob);
  EXPECT_EQ(0.5, p[2].prob);
  EXPECT_EQ(5, monte_weigh(p.data(), 5, 7, 16, 17, ranges, stop));  // fewer samples than count

  // A sonar without a reading yet leaves the weights alone.
  reset();
  stop = false;
  ranges[16] = -1;
  monte_weigh(p.data(), 5, 5, 16, 17, ranges, stop);
  EXPECT_EQ(0.5, p[0].prob);
}

TEST(MonteSonarGroups, EverySonarInTurnAndNoneBeyondThirtyTwo) {
  struct Case {
    int robotSonars;
    std::vector<std::pair<int, int>> groups;  // successive groups [first, end)
  } cases[] = {
      {16, {{0, 8}, {8, 16}, {0, 8}}},
      {12, {{0, 8}, {8, 12}, {0, 8}}},
      {8, {{0, 8}, {0, 8}}},
      {3, {{0, 3}, {0, 3}}},
      {40, {{0, 8}, {8, 16}, {16, 24}, {24, 32}, {0, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.robotSonars);
    int n = monte_sonar_count(c.robotSonars);
    EXPECT_LE(n, 32);
    int start = 0;
    for (const auto& g : c.groups) {
      int end = 0;
      int first = monte_sonar_group(start, n, &end);
      EXPECT_EQ(g, std::make_pair(first, end));
      start = first + 8;
    }
  }
  EXPECT_EQ(0, monte_sonar_count(-3));
}

}  // namespace

TEST(MonteNoMap, SetOnAnEmptyMapWithoutSonarsUpdatesOnTheMotionAlone) {
  // No map loaded (empty bounds, no walls) and a robot that has reported no sonars:
  // the set is made, its grid is the empty map's, and an update moves and resamples
  // with the occupancy weights alone. The empty bounds hold nothing: the samples stay
  // where the fill and the motion put them.
  montetest::setMap(QvVector(0, 0, 0, 0), {});
  CaptureStream out;
  ASSERT_EQ(0, Qv::robot()->getNumSonar());
  QvSonarSamples s(2000, QvArtifactList::current()->Bounds());
  s.CreateGrid(100, QvArtifactList::current()->Bounds(), QvArtifactList::current(), 8100.0);
  s.SetGauss(0, 0, 0, 0, 100, 100, 3);
  s.Update(true);
  EXPECT_EQ(2000, s.ns);
  ASSERT_NE(nullptr, s.best);
  EXPECT_LE(std::hypot(s.best->getX(), s.best->getY()), 300);
  for (float x : {0.0f, -4000.0f, 1e9f}) {
    float d = -1, a = -1;
    qvGetNearestWall(x, 0, 0, 0, &d, &a);
    EXPECT_EQ(3000, d);
    EXPECT_EQ(0, a);
  }
  EXPECT_NE(std::string::npos, out.take().find("Loaded 0 wall segments"));
}
