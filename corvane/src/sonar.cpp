// The sonar model: nearest wall in the fan, specular lengthening of oblique echoes, jitter.
#include "sonar.h"

#include <cmath>

#include "loadfile.h"
#include "robot.h"
#include "son-beam.h"
#include "world.h"

float sonar_out_of_range = 3000.0f;
float sonar_out_of_range2 = 9000000.0f;
float sonar_good_reflection_angle = 1.3089969f;   // 75 degrees
float sonar_close_reflection_angle = 0.87266463f;  // 50 degrees
float sonar_max_reflection_angle = 0.52359879f;    // 30 degrees
float sonar_close_dist = 300.0f;
float sonar_specular_offset = 500.0f;
float sonar_jitter = 30.0f;
float beam_half_ang = 0.13962634f;  // 8 degrees
int beam_fan_num = 4;

float range_conv_factor = 0.268f;
int current_sonar_num = 0;

float sonar_values(int n) {
  // Only mounted sonars can be read; any other number hears nothing.
  if (n < 0 || n >= SONAR_MAX) return sonar_out_of_range;
  float res = sonar_out_of_range2;
  setup_sonar(n, sonar_out_of_range, fennick.x, fennick.y, fennick.th, beam_half_ang,
              beam_fan_num);
  if (cur_seg_list) {
    int count_segs = cur_seg_list->n < BUCKET_MAX ? cur_seg_list->n : BUCKET_MAX;
    for (int i = 0; i < count_segs; i++) res = check_seg(cur_seg_list->segs[i]);
  }
  if (res >= sonar_out_of_range2) return sonar_out_of_range;
  float d = std::sqrt(res);
  float ang = return_seg_ang();
  float good = sonar_good_reflection_angle;
  if (d <= sonar_close_dist) good = good - (d / sonar_close_dist) * sonar_close_reflection_angle;
  float reading;
  if (good < ang) {
    reading = d;
  } else {
    float l = d + sonar_specular_offset;
    l = l + (good - ang) * l / sonar_max_reflection_angle;
    reading = randy(l, 1);
  }
  return add_sonar_jitter(reading, 0);
}

float add_sonar_jitter(float range, float /*echo*/) {
  float width = (1000 + range) / sonar_jitter;
  float res = range + randx(width);
  if (res > sonar_out_of_range) res = sonar_out_of_range;
  return res;
}

int current_sonar_value() {
  double units = sonar_values(current_sonar_num) / (double)range_conv_factor;
  // A tiny conversion factor must not overflow the conversion to int.
  if (!(units < 2147483647.0)) return 2147483647;
  return (int)units;
}
