// Times one simulation step as the connected cycle runs it: motion, compass, servo, bucket,
// collision, then the status packet's two sonar readings and a 181-beam laser scan, with
// 100 walls in the robot's bucket (its capacity). Prints the cost per step.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "loadfile.h"
#include "lrf.h"
#include "robot.h"
#include "servo.h"
#include "sonar.h"
#include "world.h"

int main() {
  const int steps = 5000;
  setup_sim_robot();
  world.w = world.h = 16000;
  world.x0 = world.y0 = -8000;
  reset_world();
  jump_robot(4000, 4000, 0);
  set_current_segs();
  // A polygon of 100 walls around the robot, 2 m away: every ray meets one.
  const double pi = 3.141592653589793;
  for (int k = 0; k < 100; k++) {
    double a = 2 * pi * k / 100, b = 2 * pi * (k + 1) / 100;
    add_to_world((float)(4000 + 2000 * std::cos(a)), (float)(4000 + 2000 * std::sin(a)),
                 (float)(4000 + 2000 * std::cos(b)), (float)(4000 + 2000 * std::sin(b)), 0);
  }
  set_current_segs();
  if (!cur_seg_list || cur_seg_list->n != 100) {
    std::printf("setup failed: %d walls in the bucket\n", cur_seg_list ? cur_seg_list->n : -1);
    return 1;
  }
  double checksum = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; i++) {
    c_rotvel_deg(30);
    update_sim();
    for (int r = 0; r < 2; r++) {
      current_sonar_num = (current_sonar_num + 1) % sonar_num;
      checksum += current_sonar_value();
    }
    do_lrf();
    checksum += lrf_buffer[lrf_num / 2];
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                  .count() / steps;
  std::printf("sim step: %.1f us per step (%d walls in the bucket, 2 sonar readings, %d laser "
              "beams; budget 1000 us) [checksum %.0f]\n",
              us, cur_seg_list->n, lrf_num, checksum);
  return us < 1000 ? 0 : 1;
}
