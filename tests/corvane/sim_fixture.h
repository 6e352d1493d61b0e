// A fresh simulator state for each test: the robot reset with its seed, the parameter
// settings restored afterwards, the window hooks recording what the models report.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "loadfile.h"
#include "lrf.h"
#include "robot.h"
#include "servo.h"
#include "simdefs.h"
#include "sonar.h"
#include "test_env.h"
#include "world.h"

namespace simtest {

// These hold what the display hooks report. They live for the whole process and SetUp clears them
// before each test.
inline std::vector<std::string> world_messages;
inline std::vector<std::string> titles;
inline int window_updates = 0;

// These are captureless functions, so they fit the hook slots that SetUp fills and TearDown
// empties.
inline void record_world_message(const char* t) { world_messages.push_back(t); }
inline void record_title(const char* t) { titles.push_back(t); }
inline void record_update() { window_updates++; }

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// load_file opens it.
inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Every setting a parameter file or a test may change, kept and put back.
struct saved_settings {
  // Each member copies the current global when the object is built. gtest builds a fresh fixture
  // for each test, so this snapshot is the state before SetUp, and restore undoes anything a test
  // or a loaded parameter file changed.
  float vel = vel_conv_factor, ang = angle_conv_factor, dist = dist_conv_factor,
        diff = diff_conv_factor, range = range_conv_factor;
  float enc = encode_jitter, angj = angle_jitter, drift = angle_drift;
  int abs = output_abs_packet, v2 = vel2_divisor, snum = sonar_num, holo = holonomic;
  float ls = lrf_start_angle, le = lrf_end_angle, li = lrf_inc_angle, lmin = lrf_short_range;
  float lmax = lrf_long_range, lj = lrf_jitter, lx = lrf_robot_x, ly = lrf_robot_y;
  int ln = lrf_num;
  float half = beam_half_ang;
  int fan = beam_fan_num;
  float locality_v = locality;
  std::string cls = robot_class, sub = robot_subclass, name = robot_name;
  std::string pdir = param_dir, wdir = world_dir;
  float sonars[SONAR_MAX][5];
  saved_settings() { std::memcpy(sonars, sonar_spec_array, sizeof sonars); }
  void restore() const {
    vel_conv_factor = vel; angle_conv_factor = ang; dist_conv_factor = dist;
    diff_conv_factor = diff; range_conv_factor = range;
    encode_jitter = enc; angle_jitter = angj; angle_drift = drift;
    output_abs_packet = abs; vel2_divisor = v2; sonar_num = snum; holonomic = holo;
    lrf_start_angle = ls; lrf_end_angle = le; lrf_inc_angle = li; lrf_short_range = lmin;
    lrf_long_range = lmax; lrf_jitter = lj; lrf_robot_x = lx; lrf_robot_y = ly;
    lrf_num = ln;
    beam_half_ang = half; beam_fan_num = fan; locality = locality_v;
    // snprintf cuts each text to its buffer size and always ends it with a terminator.
    std::snprintf(robot_class, PARAM_TEXT_MAX, "%s", cls.c_str());
    std::snprintf(robot_subclass, PARAM_TEXT_MAX, "%s", sub.c_str());
    std::snprintf(robot_name, PARAM_TEXT_MAX, "%s", name.c_str());
    std::snprintf(param_dir, PARAM_TEXT_MAX, "%s", pdir.c_str());
    std::snprintf(world_dir, WORLD_TEXT_MAX, "%s", wdir.c_str());
    std::memcpy(sonar_spec_array, sonars, sizeof sonars);
  }
};

class SimTest : public ::testing::Test {
 protected:
  // The records are cleared before the hooks go in and the robot is set up after, so anything the
  // setup reports lands in fresh records.
  void SetUp() override {
    world_messages.clear();
    titles.clear();
    window_updates = 0;
    display_hooks = {record_world_message, record_title, record_update, nullptr};
    setup_sim_robot();
    dir_ = testsupport::make_temp_dir("corvane");
  }
  void TearDown() override {
    // Settings are restored first so that setup_sim_robot rebuilds the robot from them, with no
    // hooks attached to record it.
    saved_.restore();
    display_hooks = {nullptr, nullptr, nullptr, nullptr};
    setup_sim_robot();
    // Removes the test's temporary folder through the shell, with the path in single quotes.
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  // A world file in this test's folder, loaded; returns load_file's result.
  int load_world_text(const std::string& text, const std::string& name = "test.wld") {
    std::string path = dir_ + "/" + name;
    write_file(path, text);
    return load_file(path.c_str());
  }
  std::string dir_;
  saved_settings saved_;
};

}  // namespace simtest
