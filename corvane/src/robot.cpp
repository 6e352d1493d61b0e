// The simulated robot: motion with noise, compass, watchdog, collision and bumpers.
#include "robot.h"

#include <cmath>
#include <cstdlib>

#include "loadfile.h"
#include "seg.h"
#include "servo.h"
#include "simdefs.h"
#include "world.h"

// The state that setup_sim_robot restores: at the origin facing 0, at rest, with a 250 mm radius.
static const simrobot start_robot = {
    0, 0, 0,       // x, y, th
    0, 0, 0,       // dx, dy, dth
    0, 0,          // tv, rv
    2000, 100,     // mtv, mrv
    0, 0,          // ta, ra
    500, 50,       // mta, mra
    2000, 100, 500, 50,  // atv, arv, ata, ara
    0, 0, 0,       // bumpmov, bumper, compass
    250,           // rad
};

simrobot fennick = start_robot;

float inc_time = 0.1f;
int holonomic = 1;
float steer_angle_factor = 0.001f;
float encode_jitter = 0.01f;
float angle_jitter = 0.02f;
float angle_drift = 0.003f;
float dist_to_ang_jitter = 100.0f;
float compass_jitter = 5.0f;
int last_move = 0;
int max_last_move = 50;
int timeout_ticks = 20;
float rand_norm = 4.656612873077393e-10f;
bumper_row bumpers[BUMPER_ROWS] = {
    {-1.5f, 0.3f, 0x100}, {-0.3f, 1.5f, 0x001},  {-3.15f, -1.52f, 0x100},
    {2.8f, 3.15f, 0x100}, {1.47f, 3.15f, 0x001}, {-3.15f, -2.8f, 0x001},
};
int bumpnum = 6;

// Distance travelled since the last drift step. Once it passes dist_to_ang_jitter, a drift is
// applied and the count restarts.
static float ang_dist = 0;
// Sign of the heading drift; it flips when randy(1, 1) exceeds 1.4.
static float which = 1.0f;
// Steps left in which collided holds the robot still after a new contact.
static int timer = 0;
// Last position found clear of walls; a new contact moves the robot back there.
static float ox = 0, oy = 0;

void setup_sim_robot() {
  fennick = start_robot;
  last_move = 0;
  ang_dist = 0;
  which = 1.0f;
  timer = 0;
  ox = oy = 0;
  reset_servo_trans();
  reset_servo_rot();
  // A fixed seed, so each reset replays the same noise sequence.
  std::srand(ROBOT_SEED);
  clear_world_grid();
  make_lrf_table();
}

void robot_set_origin() {
  fennick.dx = 0;
  fennick.dy = 0;
  fennick.dth = 0;
}

static double uniform() { return (double)std::rand() * rand_norm; }

float randy(float r, float j) {
  // The noise scales with |r| and with j, so r = 0 gives no noise.
  float noise = (float)(std::fabs((double)r) * j * (uniform() - 0.5));
  return r + noise;
}

float randx(float r) { return (float)(std::fabs((double)r) * (uniform() - 0.5)); }

void move_robot() {
  simrobot& f = fennick;
  last_move += 1;
  // Watchdog: once last_move passes max_last_move, both velocities drop to zero.
  if (last_move > max_last_move) {
    f.tv = 0;
    f.rv = 0;
  }
  float e = f.tv * inc_time;
  // Odometry takes the noiseless step along dth, while the true pose takes a noisy step along th,
  // so the two drift apart.
  f.dx += (float)(std::cos((double)f.dth) * e);
  f.dy += (float)(std::sin((double)f.dth) * e);
  f.x += randy((float)(e * std::cos((double)f.th)), encode_jitter);
  f.y += randy((float)(e * std::sin((double)f.th)), encode_jitter);
  ang_dist += std::fabs(e);
  float m = 0;
  if (ang_dist > dist_to_ang_jitter) {
    ang_dist = 0;
    if (randy(1, 1) > 1.4f) which = -which;
    m = randy(angle_drift, angle_drift) * which;
  }
  // Non-holonomic turning scales with the distance e, so a steered robot standing still cannot
  // turn.
  float o = holonomic ? f.rv * inc_time : e * f.rv * steer_angle_factor;
  f.dth = norm_angle((double)f.dth + o);
  float noisy = randy(o, angle_jitter);
  f.th = norm_angle((double)noisy + f.th + m);
}

void move_compass() {
  fennick.compass = fennick.th + randx((float)(compass_jitter * SIM_PI / 180));
}

void jump_robot(float x, float y, float th) {
  fennick.x = x;
  fennick.y = y;
  float turn = norm_angle((double)th - fennick.th);
  fennick.th = norm_angle((double)fennick.th + turn);
}

int collided() {
  simrobot& f = fennick;
  // During the hold the velocities are zeroed on every step and contact is reported.
  if (timer > 0) {
    timer -= 1;
    f.tv = 0;
    f.rv = 0;
    return 1;
  }
  const seg* hit = nullptr;
  if (cur_seg_list) {
    int n = cur_seg_list->n < BUCKET_MAX ? cur_seg_list->n : BUCKET_MAX;
    for (int i = 0; i < n; i++) {
      // Keeps the last wall in the bucket that lies within the radius.
      if (within_dist_to_seg(f.x, f.y, cur_seg_list->segs[i], f.rad)) hit = cur_seg_list->segs[i];
    }
  }
  if (!hit) {
    f.bumpmov = 0;
    f.bumper = 0;
    ox = f.x;
    oy = f.y;
    return 0;
  }
  // New contact: go back to the last clear position and start the hold. bumpmov records the
  // direction of motion, with standing counted as forward.
  if (f.bumpmov == 0) {
    f.x = ox;
    f.y = oy;
    timer = timeout_ticks;
    f.bumpmov = f.tv >= 0 ? 1 : -1;
  } else {
    bool toward = (f.tv >= 0 && f.bumpmov == 1) || (f.tv < 0 && f.bumpmov == -1);
    // Moving away from the wall, against bumpmov, is let through without stopping.
    if (!toward) return 1;
  }
  f.tv = 0;
  f.rv = 0;
  reset_servo_trans();
  reset_servo_rot();
  // Bearing to the nearest wall point, in -pi..pi, which bumper_int matches against the rows.
  f.bumper = norm2_angle((double)angle_to_seg(f.x, f.y, hit) - f.th);
  return 1;
}

int bumper_int() {
  if (fennick.bumpmov == 0) return 0;
  int bits = 0;
  int rows = bumpnum < 0 ? 0 : (bumpnum > BUMPER_ROWS ? BUMPER_ROWS : bumpnum);
  for (int i = 0; i < rows; i++) {
    // Ranges are inclusive at both ends, so overlapping rows add all their bits.
    if (bumpers[i].a1 <= fennick.bumper && fennick.bumper <= bumpers[i].a2) bits |= bumpers[i].n;
  }
  return bits;
}

void update_sim() {
  move_robot();
  move_compass();
  servo();
  // The wall bucket for the new position is chosen before collided reads cur_seg_list.
  set_current_segs();
  collided();
  hook_update_window();
}
