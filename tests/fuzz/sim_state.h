// The simulator keeps its state in globals: every fuzz input starts from the same
// state, so that a finding replays on its own.
#pragma once

#include <cstring>

#include "comm-pac.h"
#include "comm-rw.h"
#include "loadfile.h"
#include "lrf.h"
#include "robot.h"
#include "servo.h"
#include "sonar.h"
#include "timer.h"
#include "world.h"

namespace fuzzsim {

// What a parameter file or a command can change, as the program starts with it.
struct Saved {
  float vel_conv, angle_conv, dist_conv, diff_conv, range_conv;
  int abs_packet, vel2_div, sonars, holo;
  float lrf_start, lrf_end, lrf_inc, lrf_short, lrf_long, lrf_jit, lrf_x, lrf_y;
  int lrf_beams;
  float enc_jit, ang_jit, ang_drift;
  char cls[PARAM_TEXT_MAX], subcls[PARAM_TEXT_MAX], name[PARAM_TEXT_MAX], pdir[PARAM_TEXT_MAX];
  char wdir[WORLD_TEXT_MAX];
  float sonar_rows[SONAR_MAX][5];
};

inline Saved& saved() {
  static Saved s = [] {
    Saved v;
    v.vel_conv = vel_conv_factor;
    v.angle_conv = angle_conv_factor;
    v.dist_conv = dist_conv_factor;
    v.diff_conv = diff_conv_factor;
    v.range_conv = range_conv_factor;
    v.abs_packet = output_abs_packet;
    v.vel2_div = vel2_divisor;
    v.sonars = sonar_num;
    v.holo = holonomic;
    v.lrf_start = lrf_start_angle;
    v.lrf_end = lrf_end_angle;
    v.lrf_inc = lrf_inc_angle;
    v.lrf_short = lrf_short_range;
    v.lrf_long = lrf_long_range;
    v.lrf_jit = lrf_jitter;
    v.lrf_x = lrf_robot_x;
    v.lrf_y = lrf_robot_y;
    v.lrf_beams = lrf_num;
    v.enc_jit = encode_jitter;
    v.ang_jit = angle_jitter;
    v.ang_drift = angle_drift;
    std::memcpy(v.cls, robot_class, sizeof v.cls);
    std::memcpy(v.subcls, robot_subclass, sizeof v.subcls);
    std::memcpy(v.name, robot_name, sizeof v.name);
    std::memcpy(v.pdir, param_dir, sizeof v.pdir);
    std::memcpy(v.wdir, world_dir, sizeof v.wdir);
    std::memcpy(v.sonar_rows, sonar_spec_array, sizeof v.sonar_rows);
    return v;
  }();
  return s;
}

// The start state: default robot and parameters, no client, no world.
inline void restore() {
  const Saved& v = saved();
  vel_conv_factor = v.vel_conv;
  angle_conv_factor = v.angle_conv;
  dist_conv_factor = v.dist_conv;
  diff_conv_factor = v.diff_conv;
  range_conv_factor = v.range_conv;
  output_abs_packet = v.abs_packet;
  vel2_divisor = v.vel2_div;
  sonar_num = v.sonars;
  holonomic = v.holo;
  lrf_start_angle = v.lrf_start;
  lrf_end_angle = v.lrf_end;
  lrf_inc_angle = v.lrf_inc;
  lrf_short_range = v.lrf_short;
  lrf_long_range = v.lrf_long;
  lrf_jitter = v.lrf_jit;
  lrf_robot_x = v.lrf_x;
  lrf_robot_y = v.lrf_y;
  lrf_num = v.lrf_beams;
  encode_jitter = v.enc_jit;
  angle_jitter = v.ang_jit;
  angle_drift = v.ang_drift;
  std::memcpy(robot_class, v.cls, sizeof v.cls);
  std::memcpy(robot_subclass, v.subcls, sizeof v.subcls);
  std::memcpy(robot_name, v.name, sizeof v.name);
  std::memcpy(param_dir, v.pdir, sizeof v.pdir);
  std::memcpy(world_dir, v.wdir, sizeof v.wdir);
  std::memcpy(sonar_spec_array, v.sonar_rows, sizeof v.sonar_rows);
  current_sonar_num = 0;
  head_control = -1;
  connected = single_step_mode = step_wait = 0;
  sonar_polling_flag = lrf_on = send_playlist = 0;
  timeout_value = 0;  // no inactivity exit
  world = simworld{0, 0, 0, 0, 2500.0f, 0, 0, nullptr, {0, 0, nullptr}, 0, 0, 0};
  setup_sim_robot();
}

// A 6 m square room with a wall inside it, the robot in the middle.
inline void small_world() {
  world.w = world.h = 6000;
  world.x0 = world.y0 = -3000;
  reset_world();
  add_to_world(-3000, -3000, 3000, -3000, 1);
  add_to_world(3000, -3000, 3000, 3000, 1);
  add_to_world(3000, 3000, -3000, 3000, 1);
  add_to_world(-3000, 3000, -3000, -3000, 1);
  add_to_world(1000, -1000, 1000, 1000, 0);
  jump_robot(0, 0, 0);
  set_current_segs();
}

}  // namespace fuzzsim
