// The localization's sonar model: expected range and incidence of a sonar at a pose,
// and the probability table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "QvMonte.h"
#include "beam.h"
#include "capture_stream.h"
#include "monte_internal.h"
#include "monte_test_util.h"
#include "sdist.h"
#include "sonar.h"
#include "test_env.h"

namespace {

const double kDeg = 3.141592653589793 / 180;

// Sonar 16 of the robot's table is mounted at the robot's centre, facing forward.
const int kCentreSonar = 16;

// Bounds on the range of sonar `sonar` at (x, y, th degrees) in map coordinates, from the
// fan built anew in double precision and every wall of the map: far ends evenly spaced
// on the chord, each crossing with its distance along the ray. Rounding of the model's
// single-precision positions (hundredths of a millimetre, more where a ray grazes a
// wall) may move a crossing a little along the ray and the wall: `lo` is the nearest
// any crossing can come out, `hi` the farthest the nearest crossing that lies clearly
// inside both the ray and the wall can. Both are 3000 when nothing is in reach.
struct RangeBounds {
  double lo, hi;
};
RangeBounds exactRange(int sonar, double x, double y, double th) {
  RangeBounds b{sonar_out_of_range, sonar_out_of_range};
  ZrSensorReading* m = Qv::robot()->getSonarReading(sonar);
  if (m == nullptr || qvFanHalfNum < 0) return b;
  int n = 2 * std::min(qvFanHalfNum, static_cast<int>(FAN_MAX_HALF));
  double t = th * kDeg, dt = qvFanHalfAngle * kDeg, c = m->getSensorDX(), s = m->getSensorDY();
  double fx = x - world.x0 + m->getSensorX() * std::cos(t) - m->getSensorY() * std::sin(t);
  double fy = y - world.y0 + m->getSensorX() * std::sin(t) + m->getSensorY() * std::cos(t);
  double px = fx + sonar_out_of_range * (c * std::cos(t + dt) - s * std::sin(t + dt));
  double py = fy + sonar_out_of_range * (s * std::cos(t + dt) + c * std::sin(t + dt));
  double qx = fx + sonar_out_of_range * (c * std::cos(t - dt) - s * std::sin(t - dt));
  double qy = fy + sonar_out_of_range * (s * std::cos(t - dt) + c * std::sin(t - dt));
  for (int k = 0; k <= n; ++k) {
    double f = n > 0 ? static_cast<double>(k) / n : 0;
    double dx = px + f * (qx - px) - fx, dy = py + f * (qy - py) - fy, len = std::hypot(dx, dy);
    for (int w = 0; w < world.ss.n; ++w) {
      const seg* g = static_cast<const seg*>(world.ss.arr[w]);
      double wx = g->x2 - g->x1, wy = g->y2 - g->y1, wlen = std::hypot(wx, wy);
      double det = dx * wy - dy * wx;
      if (wlen == 0 || det == 0) continue;
      double sine = std::fabs(det) / (len * wlen);
      double slack = 0.02 + 0.02 / sine;  // mm, along the ray and along the wall
      double u = ((g->x1 - fx) * wy - (g->y1 - fy) * wx) / det;  // along the ray
      double v = ((g->x1 - fx) * dy - (g->y1 - fy) * dx) / det;  // along the wall
      double er = slack / len, ew = slack / wlen, d = u * len;
      if (u >= -er && u <= 1 + er && v >= -ew && v <= 1 + ew) b.lo = std::min(b.lo, d - slack);
      if (u >= er && u <= 1 - er && v >= ew && v <= 1 - ew) b.hi = std::min(b.hi, d + slack);
    }
  }
  return b;
}

class MonteBeam : public ::testing::Test {
 protected:
  void SetUp() override {
    montetest::setBoxMap();
    qvSetupWallBuckets();
    out.take();
  }
  void TearDown() override {
    qvFanHalfNum = 4;
    qvFanHalfAngle = 8;
    qvSonarDeviation = 50;
    qvSetupPsdTable(0.3f);
  }
  CaptureStream out;
};

TEST_F(MonteBeam, RangeAndIncidenceForKnownPoses) {
  struct Case {
    const char* what;
    float x, y, th;
    int sonar;
    float d, a;
  } cases[] = {
      {"square to the wall at 1000 mm", 2000, 2500, 0, kCentreSonar, 1000, 0},
      {"facing away from it, the west wall at 1999 mm", 1999, 2500, 180, kCentreSonar, 1999, 0},
      {"square to the wall beyond the chord (2970.8 mm)", 20, 2500, 0, kCentreSonar, 3000, 0},
      {"outside the wall map", -20000, 2500, 0, kCentreSonar, 3000, 0},
      {"a sonar number the robot has none of", 2000, 2500, 0, 24, 3000, 0},
      {"a negative sonar number", 2000, 2500, 0, -1, 3000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float d = -1, a = -1;
    qvGetNearestWall(c.x, c.y, c.th, c.sonar, &d, &a);
    EXPECT_NEAR(c.d, d, 0.01);
    EXPECT_NEAR(c.a, a, 0.01);
  }
}

TEST_F(MonteBeam, MountOfTheSonarOnTheRobotIsUsed) {
  // Sonar 3 sits at (210, 25) on the robot and points 10 degrees left: with the robot
  // at (1500, 1500) heading 20 degrees it looks along 30 degrees. A wall square to
  // that direction 1000 mm in front of the sonar is met head-on at 1000 mm.
  ZrSensorReading* r = Qv::robot()->getSonarReading(3);
  ASSERT_NE(nullptr, r);
  double th = 20 * kDeg, dir = th + r->getSensorTh() * kDeg;
  double sx = 1500 + r->getSensorX() * std::cos(th) - r->getSensorY() * std::sin(th);
  double sy = 1500 + r->getSensorX() * std::sin(th) + r->getSensorY() * std::cos(th);
  double cx = sx + 1000 * std::cos(dir), cy = sy + 1000 * std::sin(dir);
  double ux = -std::sin(dir) * 1500, uy = std::cos(dir) * 1500;
  montetest::setMap(QvVector(0, 0, 10000, 5000), {QvVector(cx - ux, cy - uy, cx + ux, cy + uy)});
  qvSetupWallBuckets();
  float d = 0, a = -1;
  qvGetNearestWall(1500, 1500, 20, 3, &d, &a);
  EXPECT_NEAR(1000, d, 0.05);
  EXPECT_NEAR(0, a, 0.05);
}

TEST_F(MonteBeam, IncidenceBelongsToTheRayOfTheNearestHit) {
  // A wall whose normal lies 68 degrees left of the sonar axis, 1000 mm from the sonar:
  // the fan's left edge ray (8 degrees) is nearest to the normal and meets the wall at
  // 60 degrees from it, 2000 mm away.
  double n = 68 * kDeg, edge = 8 * kDeg;
  double hx = 2000 + 2000 * std::cos(edge), hy = 1000 + 2000 * std::sin(edge);
  double ux = -std::sin(n), uy = std::cos(n);
  montetest::setMap(QvVector(0, 0, 10000, 5000),
                    {QvVector(hx - 1500 * ux, hy - 1500 * uy, hx + 1500 * ux, hy + 1500 * uy)});
  qvSetupWallBuckets();
  float d = 0, a = 0;
  qvGetNearestWall(2000, 1000, 0, kCentreSonar, &d, &a);
  EXPECT_NEAR(2000, d, 0.5);
  EXPECT_NEAR(60, a, 0.05);
}

TEST_F(MonteBeam, FanSizeFromTheScriptVariableStaysWithinTheFan) {
  struct Case {
    int half;
    float d, a;
  } cases[] = {
      {0, static_cast<float>(1000 / std::cos(8 * kDeg)), 8},  // one ray, the fan's left edge
      {9, 1000, 0},                                           // the most rays the fan holds
      {50, 1000, 0},                                          // cut to 9 per side
      {-1, 3000, 0},                                          // no rays: no echo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.half);
    qvFanHalfNum = c.half;
    float d = 0, a = -1;
    qvGetNearestWall(2000, 2500, 0, kCentreSonar, &d, &a);
    EXPECT_NEAR(c.d, d, 0.05);
    EXPECT_NEAR(c.a, a, 0.05);
  }
}

TEST_F(MonteBeam, HitWellInsideReachOfANearlyUprightRayIsKept) {
  // Sonar 15 on box.wld: the fan's first ray runs within 0.001 degrees of straight down,
  // its far end 0.035 mm beside its start along x, and meets the south wall 2991 mm away.
  // A wall 9 mm inside the ray's reach is an echo, however narrow the ray's extent in x.
  qvRemoveWorld();
  std::string file = testsupport::data_dir() + "/worlds/box.wld";
  ASSERT_EQ(0, qvLoadWorldFile(file.c_str()));
  qvSetupWallBuckets();
  for (float th : {-8.00067016f, -8.0f}) {
    SCOPED_TRACE(th);
    float d = 0, a = -1;
    qvGetNearestWall(6728.27207f, 2864.05594f, th, 15, &d, &a);
    EXPECT_NEAR(2991.2, d, 0.1);
  }
}

TEST_F(MonteBeam, NearestWallEqualsASearchOverAllWallsOnTheBundledWorlds) {
  // Random poses over each bundled world and up to 400 mm beyond it, every sonar of the
  // robot's table: the range found through the wall map must be the one found by
  // testing every wall. Poses near a bucket's corner with a wall up to 3000 mm beyond
  // it are the ones a bucket can miss. The last map ends 10 mm short of its buckets'
  // edge, so that some sonars lie beyond every bucket. Each range must also lie within
  // the bounds of a search in double precision: no hit clearly inside a ray and a wall
  // is lost, and none is made up.
  std::mt19937 gen(9);
  for (const char* name : {"box", "room", "office", "lab", ""}) {
    SCOPED_TRACE(name);
    if (*name != 0) {
      qvRemoveWorld();
      std::string file = testsupport::data_dir() + "/worlds/" + name + ".wld";
      ASSERT_EQ(0, qvLoadWorldFile(file.c_str()));
    } else {
      montetest::setMap(QvVector(0, 0, 9990, 9990),
                        {QvVector(0, 0, 9990, 0), QvVector(9990, 0, 9990, 9990), QvVector(9990, 9990, 0, 9990),
                         QvVector(0, 9990, 0, 0), QvVector(1000, 1000, 9000, 8000)});
    }
    qvSetupWallBuckets();
    QvVector b = QvArtifactList::current()->Bounds();
    std::uniform_real_distribution<double> ux(b.x1 - 400, b.x2 + 400), uy(b.y1 - 400, b.y2 + 400), uth(-180, 180);
    int checked = 0, missed = 0, wrong = 0;
    std::string first, firstWrong;
    for (int k = 0; k < 4000; ++k) {
      float x = static_cast<float>(ux(gen)), y = static_cast<float>(uy(gen)), th = static_cast<float>(uth(gen));
      for (int sonar = 0; sonar < 16; ++sonar) {
        float d = 0, a = 0;
        qvGetNearestWall(x, y, th, sonar, &d, &a);
        float r;
        {
          std::lock_guard<std::mutex> guard(monte_model_mutex());
          setup_sonar(sonar, sonar_out_of_range, x - world.x0, y - world.y0, th, qvFanHalfAngle, qvFanHalfNum);
          r = sonar_out_of_range2;
          for (int w = 0; w < world.ss.n; ++w) r = check_seg(static_cast<seg*>(world.ss.arr[w]));
        }
        float all = r >= sonar_out_of_range2 ? sonar_out_of_range : std::sqrt(r);
        ++checked;
        if (d != all && missed++ == 0)
          first = testing::PrintToString(std::vector<float>{x, y, th, static_cast<float>(sonar), d, all});
        RangeBounds exact = exactRange(sonar, x, y, th);
        if ((d < exact.lo - 0.01 || d > exact.hi + 0.01) && wrong++ == 0)
          firstWrong = testing::PrintToString(std::vector<double>{x, y, th, static_cast<double>(sonar), d,
                                                                  exact.lo, exact.hi});
      }
    }
    EXPECT_EQ(64000, checked);
    EXPECT_EQ(0, missed) << "first (x, y, th, sonar, range, nearest wall): " << first;
    EXPECT_EQ(0, wrong) << "first (x, y, th, sonar, range, lowest, highest): " << firstWrong;
  }
}

TEST_F(MonteBeam, DeviationFromAScriptKeepsTheTableAndWeightsNonNegative) {
  // A deviation below 0 (or one too small to give a finite density) is refused when
  // the table is next built: the value in use stays and is written back. 0 means no
  // echo density, as always.
  struct Case {
    float deviation;
    bool refused;
  } cases[] = {{-50, true}, {NAN, true}, {1e-39f, true}, {0, false}, {80, false}, {-0.5f, true}};
  float kept = 50;
  qvSonarDeviation = kept;
  qvSetupPsdTable(0.3f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviation);
    out.take();
    qvSonarDeviation = c.deviation;
    qvSetupPsdTable(0.3f);
    std::string said = out.take();
    if (c.refused) {
      EXPECT_NE(std::string::npos, said.find("Sonar deviation")) << said;
      EXPECT_NE(std::string::npos, said.find("refused")) << said;
      EXPECT_EQ(kept, qvSonarDeviation);
    } else {
      EXPECT_EQ("", said);
      EXPECT_EQ(c.deviation, qvSonarDeviation);
      kept = c.deviation;
    }
    int bad = 0;
    for (float v : psdtab) bad += std::isfinite(v) && v >= 0 ? 0 : 1;
    EXPECT_EQ(0, bad);
    // Weights of poses 1000 to 1745 mm before the wall at x = 3000, against readings
    // of 900 to 1780 mm.
    std::vector<QvPoseP> p(150);
    for (int k = 0; k < 150; ++k) p[k].setPose(2000 - 5 * k, 2500, 0);
    int ranges[32];
    for (int& r : ranges) r = -1;
    std::atomic<bool> stop(false);
    std::lock_guard<std::mutex> guard(monte_model_mutex());
    for (int reading = 900; reading < 1800; reading += 20) {
      ranges[kCentreSonar] = reading;
      for (QvPoseP& q : p) q.prob = 1;
      monte_weigh(p.data(), 150, 150, kCentreSonar, kCentreSonar + 1, ranges, stop);
      for (int k = 0; k < 150; ++k) ASSERT_TRUE(p[k].prob >= 0 && std::isfinite(p[k].prob)) << reading << " " << k;
    }
  }
}

TEST(MonteDensity, WorkedValuesOfTheModel) {
  EXPECT_FLOAT_EQ(0.8f, attfn(3000));
  EXPECT_FLOAT_EQ(0.4f, attfn(3000.5f));
  EXPECT_FLOAT_EQ(0.4f, attfn(0));
  EXPECT_FLOAT_EQ(0.6f, attfn(1500));
  // The echo density vanishes beyond sqrt(40) deviations (316.2 mm with 50 mm).
  EXPECT_EQ(0, normal_fn(316.3f, 0, 50));
  EXPECT_GT(normal_fn(316.2f, 0, 50), 0);
  EXPECT_NEAR(1 / (50 * std::sqrt(2 * 3.141592653589793)), normal_fn(1000, 1000, 50), 1e-9);
  EXPECT_NEAR(0.3 * 0.4 + 0.7 / 3020, gain_fn(0.4f, 0.3f), 1e-7);
}

TEST(MonteDensity, TableWithTheDefaultGain) {
  qvSetupPsdTable(0.3f);
  struct Case {
    float s, d, a;
    double expected;
  } cases[] = {
      {990, 990, 0, 0.0254493693},    // echo where expected, head-on
      {990, 990, 5, 0.0172228729},    // a third of the way to multiple reflections
      {1210, 990, 14, 0.0007231843},  // oblique: mostly multiple reflections
      {210, 990, 14.9f, 0.0002916622},
      {210, 990, 15, 0.0002916622},  // angles of 15 and more use the last row
      {210, 990, 90, 0.0002916622},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.d << " " << c.a);
    EXPECT_NEAR(c.expected, qvPsdVal(c.s, c.d, c.a), 2e-7);
  }
}

TEST(MonteDensity, TableBinsAndTheirLimits) {
  qvSetupPsdTable(1.0f);
  auto at = [](int ai, int di, int si) { return psdtab[ai * 30200 + di * 151 + si]; };
  // With gain 1 every entry is its bin's probability; bin 150 holds what is left.
  for (int ai : {0, 7, 14})
    for (int di : {0, 49, 150, 199}) {
      SCOPED_TRACE(testing::Message() << ai << " " << di);
      double sum = 0;
      for (int si = 0; si < 150; ++si) {
        double p = 20.0 * combined_fn(20.0f * si + 10, 20.0f * di + 10, static_cast<float>(ai));
        EXPECT_NEAR(p, at(ai, di, si), 1e-7);
        sum += at(ai, di, si);
      }
      EXPECT_NEAR(std::max(0.0, 1 - std::min(1.0, sum)), at(ai, di, 150), 1e-5);
    }
  struct Case {
    float s, d, a;
    int ai, di, si;
  } cases[] = {
      {3000, 990, 0, 0, 49, 150},      // no echo within reach
      {2998.9f, 990, 0, 0, 49, 149},   // the last bin of a reading
      {500, 3999, 0, 0, 199, 25},      // the last row of expected ranges
      {500, 1e6f, 0, 0, 199, 25},
      {500, 990, 14.9f, 14, 49, 25},
      {-20, -5, -3, 0, 0, 0},          // negative values count as 0
      {NAN, 990, 0, 0, 49, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.d << " " << c.a);
    EXPECT_EQ(at(c.ai, c.di, c.si), qvPsdVal(c.s, c.d, c.a));
  }

  qvSetupPsdTable(0.0f);
  for (int k = 0; k < 15 * 200 * 151; k += 151) {
    ASSERT_FLOAT_EQ(uniform_psd, psdtab[k + 3]);
    ASSERT_FLOAT_EQ(uniform_psd / 20, psdtab[k + 150]);
  }
  qvSetupPsdTable(0.3f);
}

}  // namespace

// The ring reports two sonars a cycle: by the time an update weighs a reading the robot
// has moved on. The reading is weighed from where the robot stood when it came.
TEST(MonteStaleReading, MountSeenFromWhereTheRobotStandsNow) {
  const SonarMount front{100, 0, 1, 0}, left{0, 200, 0, 1};
  struct Case {
    const char* name;
    SonarMount m;
    double tx, ty, tth, nx, ny, nth;
    SonarMount want;
  } cases[] = {
      {"not moved", front, 500, 700, 30, 500, 700, 30, {100, 0, 1, 0}},
      {"300 mm straight on since", front, 1000, 0, 0, 1300, 0, 0, {-200, 0, 1, 0}},
      {"300 mm on, heading north", left, 0, 1000, 90, 0, 1300, 90, {-300, 200, 0, 1}},
      {"turned 90 degrees left on the spot since", front, 0, 0, 0, 0, 0, 90, {0, -100, 0, -1}},
      {"turned 20 degrees left across 180", front, 0, 0, 170, 0, 0, -170, {93.969f, -34.202f, 0.93969f, -0.34202f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SonarMount got = sonar_mount_seen_from(c.m, c.tx, c.ty, c.tth, c.nx, c.ny, c.nth);
    EXPECT_NEAR(c.want.x, got.x, 0.01);
    EXPECT_NEAR(c.want.y, got.y, 0.01);
    EXPECT_NEAR(c.want.dx, got.dx, 1e-4);
    EXPECT_NEAR(c.want.dy, got.dy, 1e-4);
  }
}

TEST_F(MonteBeam, ReadingIsWeighedFromWhereItWasTaken) {
  // The robot stands 1000 mm before the inner wall at x = 3000; its forward sonar
  // reported 1400 mm when it stood 400 mm further back. Weighed from where it was
  // taken, the reading backs the pose the robot has now, not the one it had then.
  qvSetupPsdTable(0.3f);
  SonarMount centre{0, 0, 1, 0};
  SonarMount mounts[32];
  for (SonarMount& m : mounts) m = centre;
  mounts[kCentreSonar] = sonar_mount_seen_from(centre, 1600, 2500, 0, 2000, 2500, 0);
  int ranges[32];
  for (int& r : ranges) r = -1;
  ranges[kCentreSonar] = 1400;
  std::vector<QvPoseP> p(2);
  p[0].setPose(2000, 2500, 0);  // where the robot is now
  p[1].setPose(1600, 2500, 0);  // where it was when the sonar reported
  for (QvPoseP& q : p) q.prob = 1;
  std::atomic<bool> stop(false);
  std::lock_guard<std::mutex> guard(monte_model_mutex());
  monte_weigh(p.data(), 2, 2, kCentreSonar, kCentreSonar + 1, ranges, stop, mounts);
  EXPECT_GT(p[0].prob, 10 * p[1].prob) << p[0].prob << " " << p[1].prob;
  // Without the reading's pose the weights swap: the older way of weighing it.
  for (QvPoseP& q : p) q.prob = 1;
  monte_weigh(p.data(), 2, 2, kCentreSonar, kCentreSonar + 1, ranges, stop);
  EXPECT_GT(p[1].prob, 10 * p[0].prob) << p[0].prob << " " << p[1].prob;
}
