#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim_fixture.h"

namespace {

using simtest::SimTest;
constexpr double PI = 3.141592653589793;
constexpr double DEG = PI / 180;

class Servo : public SimTest {
 protected:
  // Steps without walls; the velocity after each step.
  std::vector<float> run_tv(int steps) {
    std::vector<float> v;
    for (int i = 0; i < steps; i++) {
      last_move = 0;
      update_sim();
      v.push_back(fennick.tv);
    }
    return v;
  }
};

// Up by 50 mm/s per step to the braking point, down by 50 mm/s per step (one step back up
// where the braking distance falls within what is left), then idle: about 1000 mm.
TEST_F(Servo, MoveRampsUpAndDownToTheDistance) {
  c_move(1000);
  std::vector<float> tv = run_tv(40);
  const float want[] = {50,  100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600, 650, 700,
                        650, 600, 550, 500, 450, 400, 450, 400, 350, 300, 250, 200, 150, 100,
                        50,  0,   0};
  for (size_t i = 0; i < sizeof want / sizeof want[0]; i++) EXPECT_EQ(tv[i], want[i]) << i;
  EXPECT_EQ(tv.back(), 0);
  EXPECT_EQ(errservo.tr_state, 0);
  EXPECT_EQ(fennick.dx, 1065);
}

TEST_F(Servo, MoveBackwardWhileGoingForwardBrakesFirst) {
  c_trvel(300);
  run_tv(10);
  float start = fennick.dx;
  c_move(-500);
  std::vector<float> tv = run_tv(60);
  EXPECT_EQ(tv[0], 250);
  EXPECT_EQ(tv[5], 0);
  EXPECT_EQ(tv[6], -50);
  EXPECT_EQ(tv.back(), 0);
  EXPECT_EQ(errservo.tr_state, 0);
  EXPECT_NEAR(fennick.dx - start, -500, 60);
}

TEST_F(Servo, VelocityModeRampsAndGoesIdleAtZero) {
  c_trvel(300);
  std::vector<float> up = run_tv(8);
  const float want_up[] = {50, 100, 150, 200, 250, 300, 300, 300};
  for (int i = 0; i < 8; i++) EXPECT_EQ(up[i], want_up[i]) << i;
  EXPECT_EQ(errservo.tr_state, 2);
  c_trvel(0);
  std::vector<float> down = run_tv(7);
  const float want_down[] = {250, 200, 150, 100, 50, 0, 0};
  for (int i = 0; i < 7; i++) EXPECT_EQ(down[i], want_down[i]) << i;
  EXPECT_EQ(errservo.tr_state, 0);
}

TEST_F(Servo, VelocityIsLimited) {
  c_trvel(5000);
  std::vector<float> tv = run_tv(45);
  for (float v : tv) EXPECT_LE(v, 2000);
  EXPECT_EQ(tv.back(), 2000);
  c_trvel(-5000);
  run_tv(90);
  EXPECT_EQ(fennick.tv, -2000);
}

TEST_F(Servo, RotationalVelocityIsReachedInOneStep) {
  c_rotvel_deg(30);
  servo();
  EXPECT_FLOAT_EQ(fennick.rv, (float)(30 * DEG));
  c_rotvel_deg(500);
  servo();
  EXPECT_FLOAT_EQ(fennick.rv, (float)(100 * DEG)) << "limited to MaxRVelocity";
  c_rotvel_deg(0);
  servo();
  EXPECT_EQ(fennick.rv, 0);
  EXPECT_EQ(errservo.rot_state, 0);
}

TEST_F(Servo, RotateRampsByFiveDegreesPerStep) {
  c_rotate_deg(90);
  std::vector<float> rv;
  for (int i = 0; i < 40; i++) {
    last_move = 0;
    update_sim();
    rv.push_back(fennick.rv);
  }
  // 5, 10, ... 70 degrees per second, then down by 5 to 0.
  for (int i = 0; i < 27; i++) {
    SCOPED_TRACE(i);
    float deg = i < 14 ? 5.0f * (i + 1) : 5.0f * (27 - i);
    EXPECT_NEAR(rv[i], deg * DEG, 1e-5);
  }
  EXPECT_EQ(rv[27], 0);
  EXPECT_EQ(errservo.rot_state, 0);
  EXPECT_NEAR(fennick.dth, 98 * DEG, 1e-4) << "the discrete ramps overshoot";
  // A lower limit caps the turn rate.
  setup_sim_robot();
  fennick.mrv = 20;
  c_rotate_deg(90);
  float top = 0;
  for (int i = 0; i < 80; i++) {
    last_move = 0;
    update_sim();
    top = std::max(top, fennick.rv);
  }
  EXPECT_FLOAT_EQ(top, (float)(20 * DEG));
  EXPECT_EQ(errservo.rot_state, 0);
  EXPECT_NEAR(fennick.dth, 90 * DEG, 3 * DEG);
}

// A turn the other way while turning: the rotation is braked through zero by 5 degrees
// per second per step, then ramps toward the new target.
TEST_F(Servo, RotateAgainstTheTurnBrakesFirst) {
  c_rotvel_deg(30);
  servo();
  c_rotate_deg(-45);
  const float want[] = {25, 20, 15, 10, 5, 0, -5, -10, -15};
  for (float deg : want) {
    SCOPED_TRACE(deg);
    servo();
    EXPECT_NEAR(fennick.rv, deg * DEG, 1e-5);
  }
  EXPECT_EQ(errservo.rot_state, 1);
}

TEST_F(Servo, CreepShrinksTheAccelerationOverTheLastTwoDegrees) {
  c_rotate_deg(1);
  servo();
  // One degree left of the two: half the acceleration.
  EXPECT_NEAR(fennick.rv, 0.5 * 50 * DEG * 0.1, 1e-6);
}

TEST_F(Servo, NonHolonomicTurnNeedsTravel) {
  holonomic = 0;
  c_rotate_deg(90);
  for (int i = 0; i < 5; i++) {
    last_move = 0;
    update_sim();
    EXPECT_EQ(fennick.rv, 0);
  }
  EXPECT_EQ(fennick.dth, 0);
}

TEST_F(Servo, NothingChangesDuringContact) {
  fennick.bumpmov = 1;
  c_trvel(300);
  c_rotvel_deg(30);
  servo();
  EXPECT_EQ(fennick.tv, 0);
  EXPECT_EQ(fennick.rv, 0);
  EXPECT_EQ(errservo.tr_state, 2);
  EXPECT_EQ(errservo.tr_pos, 300);
  EXPECT_EQ(last_move, 0);
}

TEST_F(Servo, ResetClearsTheHeadingTarget) {
  head_control = 1.0f;
  c_rotate(1.0f);
  reset_servo_rot();
  EXPECT_EQ(head_control, -1);
  EXPECT_EQ(errservo.rot_state, 0);
  c_move(10);
  reset_servo_trans();
  EXPECT_EQ(errservo.tr_state, 0);
  EXPECT_EQ(errservo.tr_pos, 0);
}

}  // namespace
