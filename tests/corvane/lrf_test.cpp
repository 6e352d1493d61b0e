#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "sim_fixture.h"

namespace {

using simtest::SimTest;

class Laser : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    world.w = world.h = 40000;
    world.x0 = world.y0 = -20000;
    reset_world();
    set_current_segs();
  }
  void wall(float x1, float y1, float x2, float y2) {
    add_to_world(x1, y1, x2, y2, 0);
    set_current_segs();
  }
};

TEST_F(Laser, NothingInReachReadsMaximum) {
  do_lrf();
  for (int i = 0; i < 181; i++) EXPECT_EQ(lrf_buffer[i], 8000) << i;
  jump_robot(100000, 0, 0);
  set_current_segs();
  EXPECT_EQ(lrf_values(90), 8000);
  EXPECT_EQ(lrf_values(-1), 8000);
  EXPECT_EQ(lrf_values(LRF_MAX), 8000);
}

TEST_F(Laser, ExactReadingsWithoutJitter) {
  lrf_jitter = 0;
  wall(2000, -3000, 2000, 3000);
  wall(-3000, 2000, 3000, 2000);
  do_lrf();
  EXPECT_EQ(lrf_buffer[90], 2000) << "straight ahead";
  EXPECT_NEAR(lrf_buffer[45], 2000 * std::sqrt(2.0), 0.01) << "45 degrees to the left";
  // Beam 0 points along +y: its x span is narrower than 0.01 mm and still passes.
  EXPECT_NEAR(lrf_buffer[0], 2000, 0.001);
  EXPECT_NEAR(lrf_buffer[120], 2000 / std::cos(30 * 3.141592653589793 / 180), 0.01);
  EXPECT_EQ(lrf_buffer[180], 8000) << "nothing to the right";
  // The laser's mounting point moves with the robot's heading.
  lrf_robot_x = 100;
  EXPECT_NEAR(lrf_values(90), 1900, 0.001);
  jump_robot(0, 0, (float)(3.141592653589793 / 2));
  EXPECT_NEAR(lrf_values(90), 1900, 0.01);
}

// Heading a quarter turn (rounded to single precision) the ray's x span is a fraction of a
// millimetre wide, and rounding can put the crossing just outside it: bounds closer than
// 0.01 mm count as one, so the wall ahead is seen from everywhere.
TEST_F(Laser, NearlyVerticalRayPassesItsSpanTest) {
  lrf_jitter = 0;
  wall(-15000, 2000, 15000, 2000);
  for (float x : {1000.3f, 1234.567f, 3000.1f, -2500.7f, 7777.77f, 12345.6f, -9876.5f}) {
    SCOPED_TRACE(x);
    jump_robot(x, 0, (float)(3.141592653589793 / 2));
    set_current_segs();
    EXPECT_NEAR(lrf_values(90), 2000, 0.01);
  }
}

// Beam 90 runs along x from the world's origin, parallel to a wall: no reading of 0.
TEST_F(Laser, ParallelBeamHasNoPhantomHit) {
  lrf_jitter = 0;
  wall(-3000, 2000, 3000, 2000);
  EXPECT_EQ(lrf_values(90), 8000);
  jump_robot(-500, 0, 0);
  set_current_segs();
  EXPECT_EQ(lrf_values(90), 8000);
}

TEST_F(Laser, JitterLengthensEveryReading) {
  wall(2000, -3000, 2000, 3000);
  double lo = 1e9, hi = 0;
  for (int i = 0; i < 300; i++) {
    float r = lrf_values(90);
    lo = std::min(lo, (double)r);
    hi = std::max(hi, (double)r);
  }
  EXPECT_GE(lo, 2016);
  EXPECT_LT(hi, 2048);
  EXPECT_GT(hi - lo, 20);
  std::srand(7);
  double u = std::rand() * 4.656612873077393e-10;
  std::srand(7);
  EXPECT_NEAR(lrf_values(90), 2000 + 32 + 32 * (u - 0.5), 0.01);
}

TEST_F(Laser, MaximumRangeSetting) {
  lrf_long_range = 4000;
  wall(3990, -3000, 3990, 3000);
  EXPECT_EQ(lrf_values(90), 4000) << "capped after the jitter";
  EXPECT_EQ(lrf_values(180), 8000) << "a miss still reads 8000";
  setup_sim_robot();
  world.w = world.h = 40000;
  world.x0 = world.y0 = -20000;
  reset_world();
  lrf_long_range = 12000;
  lrf_jitter = 0;
  wall(9000, -3000, 9000, 3000);
  EXPECT_EQ(lrf_values(90), 8000) << "hit, but beyond the out-of-range square";
  wall(7000, -3000, 7000, 3000);
  EXPECT_NEAR(lrf_values(90), 7000, 0.01);
}

TEST_F(Laser, ThousandBeamsStayInTheBuffer) {
  lrf_jitter = 0;
  wall(2000, -3000, 2000, 3000);
  testing::internal::CaptureStdout();
  ASSERT_EQ(set_lrf_scan(-0.1f), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(lrf_num, LRF_MAX);
  do_lrf();
  EXPECT_NEAR(lrf_buffer[900], 2000, 0.01);
  lrf_num = 5000;  // set behind the table's back: the scan still stops at the buffer's end
  do_lrf();
  EXPECT_NEAR(lrf_buffer[LRF_MAX - 1], 2000 / std::cos(9.9 * 3.141592653589793 / 180), 0.5);
}

}  // namespace
