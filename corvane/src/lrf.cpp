// The laser model: one ray per beam, nearest wall of the current bucket, lengthening jitter.
#include "lrf.h"

#include <cmath>

#include "robot.h"
#include "seg.h"
#include "world.h"

float lrf_long_range = 8000.0f;
float lrf_jitter = 50.0f;
float lrf_robot_x = 0;
float lrf_robot_y = 0;
float lrf_out_of_range = 8000.0f;
float lrf_out_of_range2 = 64000000.0f;
float lrf_buffer[LRF_MAX];

namespace {
float x, y;          // laser position in the world
float sa, sb, sc;    // the ray's line
float xp, yp;        // its far end
float r;             // smallest squared distance so far

// Bounds closer than 0.01 mm count as one: a wall or ray that is vertical or horizontal
// to within rounding still passes its own test.
bool in_span(float v, float p, float q) {
  if (std::fabs(p - q) < 0.01f) return true;
  float lo = p < q ? p : q;
  float hi = p < q ? q : p;
  return lo <= v && v < hi;
}
}  // namespace

void setup_lrf(int num, float range, float fx, float fy, float th) {
  if (num < 0 || num >= LRF_MAX) num = 0;
  float cth = std::cos(th), sth = std::sin(th);
  x = fx + lrf_robot_x * cth - lrf_robot_y * sth;
  y = fy + lrf_robot_x * sth + lrf_robot_y * cth;
  float cb = lrf_spec_array[num][0], sbeta = lrf_spec_array[num][1];
  xp = x + range * (cb * cth - sbeta * sth);
  yp = y + range * (sbeta * cth + cb * sth);
  sa = y - yp;
  sb = xp - x;
  sc = x * yp - y * xp;
  r = 1000000000.0f;
}

float check_lrf_seg(const seg* s) {
  float det = s->b * sa - s->a * sb;
  // Parallel to the wall's line: no single crossing, no reading (see the sonar's fan).
  if (det == 0) return r;
  float xx = (sb * s->c - s->b * sc) / det;
  float yy = (s->a * sc - sa * s->c) / det;
  if (in_span(xx, x, xp) && in_span(yy, y, yp) && in_span(xx, s->x1, s->x2) &&
      in_span(yy, s->y1, s->y2)) {
    float d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
    if (d2 < r) r = d2;
  }
  return r;
}

float lrf_values(int n) {
  if (n < 0 || n >= LRF_MAX) return lrf_out_of_range;
  float res = lrf_out_of_range2;
  setup_lrf(n, lrf_long_range, fennick.x, fennick.y, fennick.th);
  if (cur_seg_list) {
    int segs = cur_seg_list->n < BUCKET_MAX ? cur_seg_list->n : BUCKET_MAX;
    for (int i = 0; i < segs; i++) res = check_lrf_seg(cur_seg_list->segs[i]);
  }
  if (res >= lrf_out_of_range2) return lrf_out_of_range;
  if (lrf_jitter == 0) return std::sqrt(res);
  return add_lrf_jitter(std::sqrt(res));
}

float add_lrf_jitter(float range) {
  float e = (float)((0.3 * range + 1000) / lrf_jitter);
  float res = range + randy(e, 1);
  if (res > lrf_long_range) res = lrf_long_range;
  return res;
}

void do_lrf() {
  int beams = lrf_num < LRF_MAX ? lrf_num : LRF_MAX;
  for (int i = 0; i < beams; i++) lrf_buffer[i] = lrf_values(i);
}
