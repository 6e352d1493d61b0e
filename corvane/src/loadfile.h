// Robot parameter files: the parameter keys with their defaults, the sonar mount table
// and the laser beam table.
#pragma once

constexpr int PARAM_TEXT_MAX = 100;  // param_dir, key, line and word buffers
constexpr int SONAR_MAX = 24;        // rows of the sonar mount table
constexpr int LRF_MAX = 1000;        // rows of the laser beam table and reading buffer

// Protocol conversion factors and flags (used by the robot packets).
extern float vel_conv_factor;    // VelConvFactor
extern float angle_conv_factor;  // AngleConvFactor
extern float dist_conv_factor;   // DistConvFactor
extern float diff_conv_factor;   // DiffConvFactor
extern int output_abs_packet;    // AbsPacket
extern int vel2_divisor;         // Vel2Divisor

extern int sonar_num;  // SonarNum, 0..SONAR_MAX

// Laser scan settings, degrees.
extern float lrf_start_angle;
extern float lrf_end_angle;
extern float lrf_inc_angle;
extern float lrf_short_range;  // lrfMinRange: accepted, not used
extern int lrf_num;            // beams in use, 0..LRF_MAX

extern char robot_class[PARAM_TEXT_MAX];
extern char robot_subclass[PARAM_TEXT_MAX];
extern char robot_name[PARAM_TEXT_MAX];

// Parameter directory ending in "/", empty when unset (names are then looked up in the
// working directory).
extern char param_dir[PARAM_TEXT_MAX];

// Rows {x mm, y mm, cos th, sin th, th rad}: mounting of each sonar in the robot frame.
extern float sonar_spec_array[SONAR_MAX][5];
// Rows {cos, sin, angle rad}: direction of each laser beam relative to the heading.
extern float lrf_spec_array[LRF_MAX][3];

// 0 after a file was read (or for a null name), -1 when the file fails to open (only regular
// files are opened). SonarNum outside 0..SONAR_MAX and conversion factors that are not
// positive are refused with a message, keeping the old value; a string value is its first
// word cut to 99 characters; shown names longer than 99 characters are cut.
int load_param_file(const char* name);
// Rebuilds the beam table for lrf_num beams; a count above LRF_MAX is cut to it (message).
void make_lrf_table();
// The laser scan of the client's command 38: increment in degrees; the beam count follows
// from the start and end angles. A zero increment is refused (-1, settings unchanged);
// a count above LRF_MAX is cut to it. Rebuilds the beam table; 0 on success.
int set_lrf_scan(float inc_deg);
