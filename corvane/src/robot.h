// The simulated robot: its state, the random noise, one 0.1 s step, collision and bumpers.
#pragma once

struct simrobot {
  float x, y;       // true position, mm
  float th;         // true heading, rad, 0..2pi
  float dx, dy;     // odometry position, mm
  float dth;        // odometry heading, rad, 0..2pi
  float tv;         // translational velocity, mm/s
  float rv;         // rotational velocity, rad/s
  float mtv;        // MaxVelocity, mm/s
  float mrv;        // MaxRVelocity, deg/s
  float ta, ra;     // not used
  float mta;        // translational acceleration, mm/s2
  float mra;        // rotational acceleration
  float atv, arv, ata, ara;  // set at start, not used
  int bumpmov;      // contact: 0 none, 1 made moving forward or standing, -1 moving backward
  float bumper;     // bearing of the contact relative to th, -pi..pi
  float compass;    // th plus noise, rad
  float rad;        // RobotRadius, mm
};

struct bumper_row {
  float a1, a2;  // bearing range, rad
  int n;         // bits
};

constexpr int BUMPER_ROWS = 24;

extern simrobot fennick;

extern float inc_time;
extern int holonomic;
extern float steer_angle_factor;
extern float encode_jitter;
extern float angle_jitter;
extern float angle_drift;
extern float dist_to_ang_jitter;
extern float compass_jitter;
extern int last_move;
extern int max_last_move;
extern int timeout_ticks;
extern float rand_norm;
extern bumper_row bumpers[BUMPER_ROWS];
extern int bumpnum;

constexpr unsigned ROBOT_SEED = 1278543;

void setup_sim_robot();
void robot_set_origin();
float randy(float r, float j);
float randx(float r);
void move_robot();
void move_compass();
void jump_robot(float x, float y, float th);
int collided();
int bumper_int();
void update_sim();
