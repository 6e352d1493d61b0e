/*
 * Checks the simulated robot's motion one step at a time: its reset values, the noise helpers, and
 * the order in which a step draws from rand. It also covers drift, the stop of a robot left
 * without commands, non-holonomic turning, jumps, bumper bits and wall contact. draws() and ry()
 * recompute the expected noisy values from the same rand sequence after srand(ROBOT_SEED). Exact
 * equality therefore holds only while the simulator makes its draws in the order the tests assume.
 * box_with_wall loads a walled world and places the robot clear of it; tests then drive it with
 * c_trvel and update_sim.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim_fixture.h"

namespace {

using simtest::SimTest;
constexpr double PI = 3.141592653589793;

// The generator's values after the robot's seed, scaled as the models scale them.
std::vector<double> draws(int n) {
  std::srand(ROBOT_SEED);
  std::vector<double> u;
  // Each draw is scaled by the same factor the robot's rand_norm holds, as StartState checks.
  for (int i = 0; i < n; i++) u.push_back(std::rand() * 4.656612873077393e-10);
  return u;
}

// Mirrors randy: r plus |r| * j * (u - 0.5). The noise scales with the value's size and is 0 when
// r is 0. For example, ry(30, 0.01, 0.9) = 30 + 30 * 0.01 * 0.4 = 30.12.
float ry(float r, float j, double u) { return r + (float)(std::fabs((double)r) * j * (u - 0.5)); }

class Robot : public SimTest {
 protected:
  // A walled box; the robot starts at (x, y) heading 0 and is found free.
  void box_with_wall(const std::string& extra, float x, float y) {
    ASSERT_EQ(load_world_text("width 8000\nheight 8000\n" + extra), 0);
    jump_robot(x, y, 0);
    set_current_segs();
    // The start position must be free, or the contact tests would begin already held.
    ASSERT_EQ(collided(), 0);
  }
};

TEST_F(Robot, StartState) {
  fennick.x = 5;
  fennick.tv = 100;
  last_move = 7;
  setup_sim_robot();
  EXPECT_EQ(fennick.x, 0);
  EXPECT_EQ(fennick.tv, 0);
  EXPECT_EQ(fennick.mtv, 2000);
  EXPECT_EQ(fennick.mrv, 100);
  EXPECT_EQ(fennick.mta, 500);
  EXPECT_EQ(fennick.mra, 50);
  EXPECT_EQ(fennick.atv, 2000);
  EXPECT_EQ(fennick.ara, 50);
  EXPECT_EQ(fennick.rad, 250);
  EXPECT_EQ(last_move, 0);
  EXPECT_EQ(head_control, -1);
  EXPECT_EQ(errservo.tr_state, 0);
  EXPECT_EQ(world.x, 0);
  EXPECT_EQ(world.local, 2500);
  EXPECT_EQ(world.ss.max, 0);
  EXPECT_EQ(cur_seg_list, nullptr);
  EXPECT_EQ(bumpnum, 6);
  EXPECT_EQ(bumpers[5].a1, -3.15f);
  EXPECT_EQ(bumpers[5].n, 0x001);
  EXPECT_EQ(bumpers[6].n, 0);
  EXPECT_EQ(rand_norm, 4.656612873077393e-10f);
  // Seeded once with the robot's seed.
  int first = std::rand();
  std::srand(ROBOT_SEED);
  EXPECT_EQ(first, std::rand());
}

TEST_F(Robot, NoiseFunctions) {
  std::vector<double> u = draws(2);
  setup_sim_robot();
  EXPECT_EQ(randy(-200, 0.5f), ry(-200, 0.5f, u[0]));
  // randx uses only the size of its argument, 10 * (u - 0.5), and takes the second draw after
  // randy took the first.
  EXPECT_EQ(randx(-10), (float)(10 * (u[1] - 0.5)));
}

// x noise, y noise, (drift test, drift size at a drift update), heading noise; then the compass.
TEST_F(Robot, RandomDrawsFollowTheStepOrder) {
  // A step without a drift update draws x, y, heading and compass noise, four draws, so steps 0 to
  // 2 use u0 to u11. Step 3 draws x u12, y u13, drift test u14, drift size u15, heading u16 and
  // compass u17. The next draw is therefore u18.
  std::vector<double> u = draws(19);
  setup_sim_robot();
  for (int step = 0; step < 4; step++) {
    fennick.tv = 300;
    move_robot();
    move_compass();
    if (step == 0) {
      // A tv of 300 moves 30 a step, so the fourth step brings travel to 120, past the 100 the
      // drift waits for.
      EXPECT_EQ(fennick.x, ry(30, 0.01f, u[0]));
      EXPECT_EQ(fennick.y, 0);
      EXPECT_EQ(fennick.compass, (float)(std::fabs((float)(5 * PI / 180)) * (u[3] - 0.5)));
    }
    if (step < 3) {
      EXPECT_EQ(fennick.th, 0) << "no drift before 100 mm of travel";
    }
  }
  // ry(1, 1, u) exceeds 1.4 only when u > 0.9, which turns the drift negative.
  float which = ry(1, 1, u[14]) > 1.4f ? -1.0f : 1.0f;
  float m = ry(0.003f, 0.003f, u[15]) * which;
  // With rv 0 the heading noise ry(0, ...) is 0, so th is the drift alone, normalised.
  EXPECT_EQ(fennick.th, norm_angle((double)ry(0, 0.02f, u[16]) + 0.0f + m));
  EXPECT_NE(fennick.th, 0);
  EXPECT_EQ(std::rand() * 4.656612873077393e-10, u[18]) << "18 draws in four steps";
  // The odometry has no noise.
  EXPECT_EQ(fennick.dx, 120);
  EXPECT_EQ(fennick.dy, 0);
  EXPECT_EQ(fennick.dth, 0);
  EXPECT_NE(fennick.x, 120);
}

TEST_F(Robot, StandingStillNeverDrifts) {
  // With tv 0 the x noise is 0 and the travel never reaches the drift threshold.
  for (int i = 0; i < 200; i++) update_sim();
  EXPECT_EQ(fennick.th, 0);
  EXPECT_EQ(fennick.x, 0);
  EXPECT_EQ(fennick.dth, 0);
}

TEST_F(Robot, WatchdogStopsAQuietClient) {
  // A single command, never repeated, so the simulator stops the robot on its own.
  c_trvel(300);
  float last = 0;
  for (int step = 1; step <= 60; step++) {
    SCOPED_TRACE(step);
    update_sim();
    if (step == 1) {
      EXPECT_EQ(fennick.dx, 0) << "the servo sets the velocity after the motion";
    } else if (step <= 50) {
      EXPECT_GT(fennick.dx, last);
    } else {
      EXPECT_EQ(fennick.dx, last) << "stopped once last_move reached 51";
      EXPECT_EQ(fennick.tv, 50) << "the servo set a velocity again after the stop";
    }
    last = fennick.dx;
  }
}

TEST_F(Robot, NonHolonomicTurnsOnlyWhileMoving) {
  holonomic = 0;
  struct Case {
    float tv, rv, dth;
  } cases[] = {
      {0, 1, 0},
      {300, 1, 0.03f},
      {-300, 1, (float)(2 * PI - 0.03)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tv);
    setup_sim_robot();
    fennick.tv = c.tv;
    fennick.rv = c.rv;
    move_robot();
    EXPECT_NEAR(fennick.dth, c.dth, 1e-6);
  }
}

TEST_F(Robot, JumpLeavesTheOdometry) {
  fennick.dx = 10;
  // The heading -PI/2 is normalised to 3 * PI / 2, and the odometry field dx is left as it was.
  jump_robot(1000, 2000, (float)(-PI / 2));
  EXPECT_EQ(fennick.x, 1000);
  EXPECT_EQ(fennick.y, 2000);
  EXPECT_FLOAT_EQ(fennick.th, (float)(3 * PI / 2));
  EXPECT_EQ(fennick.dx, 10);
  jump_robot(0, 0, (float)(PI / 2));
  EXPECT_FLOAT_EQ(fennick.th, (float)(PI / 2));
}

TEST_F(Robot, BumperBits) {
  struct Case {
    float bearing;
    int bits;
  } cases[] = {
      {0, 0x101},    {-1.0f, 0x100}, {1.0f, 0x001},  {3.0f, 0x101},
      {-3.0f, 0x101}, {1.48f, 0x001}, {-1.51f, 0},    {-2.0f, 0x100},
  };
  fennick.bumpmov = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bearing);
    fennick.bumper = c.bearing;
    EXPECT_EQ(bumper_int(), c.bits);
  }
  fennick.bumpmov = 0;
  fennick.bumper = 0;
  EXPECT_EQ(bumper_int(), 0);
}

// Into a wall: back to the last free position, stopped, bits for the bearing, held for 20
// steps whatever is commanded; then free to move again.
TEST_F(Robot, WallContactHoldsTwentySteps) {
  box_with_wall("5000 0 5000 8000\n", 4000, 4000);
  int contact = -1;
  float free_x = 0;
  for (int step = 0; step < 100 && contact < 0; step++) {
    // Recorded before each step, so at contact free_x is the last position the robot was free.
    free_x = fennick.x;
    c_trvel(600);
    update_sim();
    if (fennick.bumpmov != 0) contact = step;
  }
  ASSERT_GE(contact, 0);
  EXPECT_EQ(fennick.x, free_x);
  // The wall at 5000 less the robot's radius of 250.
  EXPECT_LT(fennick.x, 5000 - 250);
  EXPECT_EQ(fennick.tv, 0);
  EXPECT_EQ(fennick.bumpmov, 1);
  EXPECT_NEAR(fennick.bumper, 0, 0.05);
  EXPECT_EQ(bumper_int(), 0x101);
  EXPECT_EQ(errservo.tr_state, 0);
  for (int held = 1; held <= 20; held++) {
    SCOPED_TRACE(held);
    c_trvel(600);
    update_sim();
    EXPECT_EQ(fennick.x, free_x);
    EXPECT_EQ(fennick.tv, 0);
    EXPECT_EQ(bumper_int(), 0x101);
  }
  c_trvel(-300);
  update_sim();
  EXPECT_EQ(fennick.bumpmov, 0);
  EXPECT_EQ(bumper_int(), 0);
  // The servo ran before this step's test found the robot free; it acts from the next.
  update_sim();
  update_sim();
  EXPECT_LT(fennick.x, free_x) << "free after the hold";
}

TEST_F(Robot, BackingIntoAWall) {
  box_with_wall("3000 0 3000 8000\n", 3500, 4000);
  for (int step = 0; step < 100 && fennick.bumpmov == 0; step++) {
    c_trvel(-600);
    update_sim();
  }
  EXPECT_EQ(fennick.bumpmov, -1);
  EXPECT_NEAR(std::fabs(fennick.bumper), PI, 0.05);
  EXPECT_EQ(bumper_int(), 0x101);
}

TEST_F(Robot, ContactBeforeAnyFreePositionGoesToTheOrigin) {
  // Position 1100 lies within the 250 radius of the wall at x 1000, so the first step finds
  // contact before any free position was recorded, and the robot goes to the origin.
  ASSERT_EQ(load_world_text("origin -5000 -5000\nwidth 10000\nheight 10000\n"
                            "1000 -1000 1000 1000\nposition 1100 0 0\n"),
            0);
  update_sim();
  EXPECT_EQ(fennick.x, 0);
  EXPECT_EQ(fennick.y, 0);
  EXPECT_EQ(fennick.bumpmov, 1);
}

// Put back onto a wall (the origin is the box's corner), the robot stays stopped after the
// hold: the servo does nothing while the contact lasts.
TEST_F(Robot, LastingContactStaysStopped) {
  // x = 100 is inside the radius of the box wall at x 0. The origin, where the robot is put back,
  // is the box's corner on two walls, so the contact never ends.
  ASSERT_EQ(load_world_text("width 8000\nheight 8000\nposition 100 4000 0\n"), 0);
  for (int step = 0; step < 50; step++) {
    c_trvel(500);
    update_sim();
  }
  EXPECT_EQ(fennick.x, 0);
  EXPECT_EQ(fennick.y, 0);
  EXPECT_EQ(fennick.tv, 0);
  EXPECT_NE(fennick.bumpmov, 0);
  EXPECT_GT(simtest::window_updates, 0);
}

}  // namespace
