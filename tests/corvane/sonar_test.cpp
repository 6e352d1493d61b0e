#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim_fixture.h"
#include "son-beam.h"

namespace {

using simtest::SimTest;
constexpr double PI = 3.141592653589793;
constexpr double DEG = PI / 180;

// Sonar 0 sits at (115, 130) on the robot and looks along +y when the robot heads along +x.
constexpr float SX = 115, SY = 130;

class Sonar : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    world.w = world.h = 20000;
    world.x0 = world.y0 = -10000;
    reset_world();
    set_current_segs();
  }
  void wall(double x1, double y1, double x2, double y2) {
    add_to_world((float)x1, (float)y1, (float)x2, (float)y2, 0);
    set_current_segs();
  }
  // A single ray on the sonar's axis, so that the distance and angle of the echo are known.
  void single_ray() {
    beam_fan_num = 0;
    beam_half_ang = 0;
  }
  // The next two generator values, as the model scales them.
  static std::vector<double> next_draws(unsigned seed, int n) {
    std::srand(seed);
    std::vector<double> u;
    for (int i = 0; i < n; i++) u.push_back(std::rand() * 4.656612873077393e-10);
    std::srand(seed);
    return u;
  }
};

TEST_F(Sonar, OutsideTheGridReadsMaximum) {
  jump_robot(50000, 0, 0);
  set_current_segs();
  ASSERT_EQ(cur_seg_list, nullptr);
  EXPECT_EQ(sonar_values(0), 3000);
  current_sonar_num = 5;
  EXPECT_EQ(current_sonar_value(), (int)(3000 / 0.268f));
  EXPECT_EQ(current_sonar_value(), 11194);
  current_sonar_num = 0;
  EXPECT_EQ(sonar_values(-1), 3000);
  EXPECT_EQ(sonar_values(SONAR_MAX), 3000);
}

TEST_F(Sonar, SquareWallAtOneMetre) {
  wall(-3000, SY + 1000, 3000, SY + 1000);
  double lo = 1e9, hi = 0;
  for (int i = 0; i < 300; i++) {
    float r = sonar_values(0);
    lo = std::min(lo, (double)r);
    hi = std::max(hi, (double)r);
  }
  EXPECT_GE(lo, 1000 - 2000.0 / 60);
  EXPECT_LT(hi, 1000 + 2000.0 / 60);
  EXPECT_GT(hi - lo, 40) << "the jitter spreads the readings";
}

TEST_F(Sonar, WallBeyondTheChordIsNotHeard) {
  wall(-3000, SY + 2980, 3000, SY + 2980);
  for (int i = 0; i < 20; i++) EXPECT_EQ(sonar_values(0), 3000);
  // Every sonar of the ring is mounted and answers.
  for (int n = 0; n < 16; n++) EXPECT_LE(sonar_values(n), 3000);
}

TEST_F(Sonar, NearestWallInTheFanWins) {
  wall(-3000, SY + 1500, 3000, SY + 1500);
  wall(-3000, SY + 700, 3000, SY + 700);
  for (int i = 0; i < 50; i++) EXPECT_LT(sonar_values(0), 800);
  // A wall off to the side of the fan is not heard.
  setup_sonar(0, 3000, 0, 0, 0, (float)(8 * DEG), 4);
  seg side{};
  side.x1 = 2000;
  side.y1 = -100;
  side.x2 = 2000;
  side.y2 = 100;
  set_seg_params(&side);
  EXPECT_GE(check_seg(&side), 9000000.0f);
}

// The specular case of a wall met at 30 degrees, pinned with the generator's draws:
// at 200 mm the threshold is 75 - (200/300) 50 degrees; at 301 mm it is back to 75.
TEST_F(Sonar, SpecularEchoAtThirtyDegrees) {
  single_ray();
  struct Case {
    double dist, good_deg;
  } cases[] = {{200, 75 - 200.0 / 300 * 50}, {301, 75}, {1000, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dist);
    setup_sim_robot();
    world.w = world.h = 20000;
    world.x0 = world.y0 = -10000;
    reset_world();
    // Through the axis point at the distance, 30 degrees off the ray (+y): direction 60 degrees.
    double px = SX, py = SY + c.dist;
    wall(px - 3000 * std::cos(60 * DEG), py - 3000 * std::sin(60 * DEG),
         px + 3000 * std::cos(60 * DEG), py + 3000 * std::sin(60 * DEG));
    std::vector<double> u = next_draws(4242, 2);
    float got = sonar_values(0);
    double l = c.dist + 500;
    l = l + (c.good_deg - 30) * DEG * l / (30 * DEG);
    double reading = l + l * (u[0] - 0.5);
    reading += (1000 + reading) / 30 * (u[1] - 0.5);
    if (reading > 3000) reading = 3000;
    EXPECT_NEAR(got, reading, 0.5);
  }
}

TEST_F(Sonar, SquareEchoPinned) {
  single_ray();
  wall(-3000, SY + 1000, 3000, SY + 1000);
  std::vector<double> u = next_draws(99, 1);
  EXPECT_NEAR(sonar_values(0), 1000 + 2000.0 / 30 * (u[0] - 0.5), 0.01);
}

// Two walls crossing the ray at the same point: the first in the bucket gives the angle.
TEST_F(Sonar, FirstOfEquallyNearWallsWins) {
  single_ray();
  const double px = SX, py = SY + 1000;
  auto oblique = [&] {
    wall(px - 500 * std::cos(60 * DEG), py - 500 * std::sin(60 * DEG),
         px + 500 * std::cos(60 * DEG), py + 500 * std::sin(60 * DEG));
  };
  auto square = [&] { wall(px - 500, py, px + 500, py); };
  oblique();
  square();
  std::vector<double> u = next_draws(5, 2);
  double l = 1500 + 45 * DEG * 1500 / (30 * DEG);
  double specular = l + l * (u[0] - 0.5);
  specular = std::min(3000.0, specular + (1000 + specular) / 30 * (u[1] - 0.5));
  EXPECT_NEAR(sonar_values(0), specular, 0.5);
  reset_world();
  square();
  oblique();
  u = next_draws(5, 1);
  EXPECT_NEAR(sonar_values(0), 1000 + 2000.0 / 30 * (u[0] - 0.5), 0.5);
}

TEST_F(Sonar, ReadingsNeverExceedTheRange) {
  single_ray();
  double px = SX, py = SY + 1500;
  wall(px - 3000 * std::cos(60 * DEG), py - 3000 * std::sin(60 * DEG),
       px + 3000 * std::cos(60 * DEG), py + 3000 * std::sin(60 * DEG));
  int capped = 0;
  for (int i = 0; i < 200; i++) {
    float r = sonar_values(0);
    EXPECT_LE(r, 3000);
    capped += r == 3000;
  }
  EXPECT_GT(capped, 0);
}

// A ray parallel to a wall gets no echo from it, wherever the world's origin lies: the
// robot at the origin, heading along x, a horizontal wall far off the ray.
TEST_F(Sonar, ParallelRayHasNoPhantomEcho) {
  single_ray();
  sonar_spec_array[0][0] = 0;
  sonar_spec_array[0][1] = 0;
  sonar_spec_array[0][2] = 1;
  sonar_spec_array[0][3] = 0;
  sonar_spec_array[0][4] = 0;
  jump_robot(-1000, 0, 0);
  wall(-2000, 0, 2000, 0);    // along the ray
  wall(-2000, 900, 2000, 900);  // parallel, off to the side
  set_current_segs();
  for (int i = 0; i < 20; i++) EXPECT_EQ(sonar_values(0), 3000);
}

TEST_F(Sonar, FanHalfWidthIsBounded) {
  // More intervals than the fan storage holds are cut, not written past it.
  setup_sonar(0, 3000, 0, 0, 0, (float)(8 * DEG), 50);
  wall(-3000, SY + 1000, 3000, SY + 1000);
  EXPECT_NEAR(std::sqrt(check_seg(cur_seg_list->segs[0])), 1000, 1);
  setup_sonar(-3, 3000, 0, 0, 0, (float)(8 * DEG), -2);
  EXPECT_NEAR(std::sqrt(check_seg(cur_seg_list->segs[0])), 1000, 20);
}

}  // namespace
