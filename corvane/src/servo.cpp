// The servo: two axes (translation, rotation), each idle, in position mode or in velocity
// mode, stepped by inc_time with the robot's acceleration and velocity limits.
#include "servo.h"

#include <cmath>

#include "robot.h"
#include "simdefs.h"

servo_robot errservo = {0, 0, 0, 0, 0, 0};
float head_control = -1;

// The last two degrees of a turn, over which the rotational acceleration shrinks.
static const float creep_angle = 0.03490658503988659f;

static float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

void c_move(float d) {
  errservo.tr_state = 1;
  errservo.tr_pos = d;
  errservo.tr_accum = 0;
  last_move = 0;
}

void c_trvel(float v) {
  errservo.tr_state = 2;
  errservo.tr_pos = v;
  errservo.tr_accum = 0;
  last_move = 0;
}

void c_rotate(float a) {
  errservo.rot_state = 1;
  errservo.rot_pos = a;
  errservo.rot_accum = 0;
  last_move = 0;
}

void c_rotate_deg(float a) { c_rotate((float)(a * SIM_PI / 180)); }

void c_rotvel(float w) {
  errservo.rot_state = 2;
  errservo.rot_pos = w;
  errservo.rot_accum = 0;
  last_move = 0;
}

void c_rotvel_deg(float w) { c_rotvel((float)(w * SIM_PI / 180)); }

void reset_servo_trans() {
  errservo.tr_state = 0;
  errservo.tr_pos = 0;
  errservo.tr_accum = 0;
}

void reset_servo_rot() {
  errservo.rot_state = 0;
  errservo.rot_pos = 0;
  errservo.rot_accum = 0;
  head_control = -1;
}

// Whether braking from speed v (>= 0) with deceleration a still ends within the remaining
// distance d - ac of a move toward d.
static int in_bounds(float v, float a, float d, float ac) {
  float r = d - ac;
  if (a == 0) return 0;
  if ((r > 0 && d < 0) || (r < 0 && d > 0)) return 0;
  float s = v * v / (2 * a);
  return r > 0 ? (s <= r) : (s <= -r);
}

static int in_tr_bounds(float v, float a, float d, float ac) { return in_bounds(v, a, d, ac); }
static int in_rot_bounds(float v, float a, float d, float ac) { return in_bounds(v, a, d, ac); }

// Toward zero by a*dt, stopping at zero.
static float toward_zero(float v, float a) {
  float n = v - sign(v) * a * inc_time;
  if ((n > 0 && !(v > 0)) || (n < 0 && !(v < 0)) || n == 0) n = 0;
  return n;
}

static void ramp_up_tv(float v, float a, float d) {
  float s = v != 0 ? sign(v) : sign(d);
  float n = v + a * inc_time * s;
  if (std::fabs(n) > fennick.mtv) n = s * fennick.mtv;
  fennick.tv = n;
}

static int ramp_down_tv(float v, float a) {
  float n = toward_zero(v, a);
  fennick.tv = n;
  return n == 0;
}

static void reverse_tv(float v, float a) { fennick.tv = v - sign(v) * a * inc_time; }

// Shared by both axes: v current, a acceleration per second, t target, lim velocity limit.
// Sets *out and returns 1 when the axis has reached a target of 0.
static int achieve_vel(float v, float a, float t, float lim, float* out) {
  float dv = t - v;
  float now = v;
  if (dv != 0) {
    float inc = a * inc_time * sign(dv);
    float n = std::fabs(dv) < std::fabs(inc) ? t : v + inc;
    if (std::fabs(n) > lim) n = sign(n) * lim;
    *out = n;
    now = n;
  }
  return now == 0 && t == 0;
}

static void achieve_tvel(float v, float a, float t) {
  if (achieve_vel(v, a, t, fennick.mtv, &fennick.tv)) errservo.tr_state = 0;
}

void servo_trans() {
  if (fennick.bumpmov != 0) return;
  if (errservo.tr_state == 1) {
    errservo.tr_accum += inc_time * fennick.tv;
    float v = fennick.tv;
    float a = fennick.mta;
    float d = errservo.tr_pos;
    if (v != 0 && sign(v) != sign(d)) {
      reverse_tv(v, a);
    } else if (in_tr_bounds(std::fabs(v), a, d, errservo.tr_accum)) {
      ramp_up_tv(v, a, d);
    } else if (ramp_down_tv(v, a)) {
      reset_servo_trans();
    }
  } else if (errservo.tr_state == 2) {
    achieve_tvel(fennick.tv, fennick.mta, errservo.tr_pos);
  }
}

// Without holonomic drive the rotation follows the direction of travel and stops with it.
static void set_rv(float n) { fennick.rv = holonomic ? n : n * sign(fennick.tv); }

static void ramp_up_rv(float v, float a, float d) {
  float s = v != 0 ? sign(v) : sign(d);
  if (std::fabs(d) < creep_angle) a = a * std::fabs(d) / creep_angle;
  float n = v + a * inc_time * s;
  float lim = (float)(fennick.mrv * SIM_PI / 180);
  if (std::fabs(n) > lim) n = s * lim;
  set_rv(n);
}

static int ramp_down_rv(float v, float a) {
  float n = toward_zero(v, a);
  set_rv(n);
  return n == 0;
}

static void reverse_rv(float v, float a) { set_rv(v - sign(v) * a * inc_time); }

static void achieve_rvel(float v, float a, float t) {
  float lim = (float)(fennick.mrv * SIM_PI / 180);
  if (achieve_vel(v, a, t, lim, &fennick.rv)) errservo.rot_state = 0;
}

void servo_rot() {
  if (fennick.bumpmov != 0) return;
  if (errservo.rot_state == 1) {
    float v;
    if (holonomic) {
      errservo.rot_accum += inc_time * fennick.rv;
      v = fennick.rv;
    } else {
      errservo.rot_accum += inc_time * fennick.tv * fennick.rv * steer_angle_factor;
      v = fennick.rv * sign(fennick.tv);
    }
    float a = (float)(fennick.mra * SIM_PI / 180);
    float d = errservo.rot_pos;
    if (v != 0 && sign(v) != sign(d)) {
      reverse_rv(v, a);
    } else if (in_rot_bounds(std::fabs(v), a, d, errservo.rot_accum)) {
      ramp_up_rv(v, a, d - errservo.rot_accum);
    } else if (ramp_down_rv(v, a)) {
      reset_servo_rot();
    }
  } else if (errservo.rot_state == 2) {
    achieve_rvel(fennick.rv, fennick.mra, errservo.rot_pos);
  }
}

void servo() {
  servo_trans();
  servo_rot();
}
