/*
 * Derives and tests the stored geometry of a wall. set_seg_params computes every coefficient once
 * from the end points, and the distance and side tests only read those coefficients, so end points
 * changed later need another set_seg_params call.
 */
#include "seg.h"

#include <climits>
#include <cmath>

static const double kPi = 3.141592653589793;

// v == v is false only for NaN.
int trunc_int(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

void cppp(float x1, float y1, float x2, float y2, float* a, float* b, float* c) {
  *a = y1 - y2;
  *b = x2 - x1;
  *c = static_cast<float>(static_cast<double>(x1) * y2 - static_cast<double>(x2) * y1);
}

// With ends (0, 0) and (10, 0): a is 0, b is 10 and c is 0. The end lines are 10x and 10x - 100,
// each zero at its own end, negative before end 1 and positive past end 2. norm is 10, since
// sqrt(a² + b²) is the length.
void set_seg_params(seg* s) {
  cppp(s->x1, s->y1, s->x2, s->y2, &s->a, &s->b, &s->c);
  s->a1 = s->b;
  s->b1 = -s->a;
  s->c1 = static_cast<float>(static_cast<double>(s->a) * s->y1 - static_cast<double>(s->b) * s->x1);
  s->a2 = s->b;
  s->b2 = -s->a;
  s->c2 = static_cast<float>(static_cast<double>(s->a) * s->y2 - static_cast<double>(s->b) * s->x2);
  s->norm = static_cast<float>(std::sqrt(static_cast<double>(s->a) * s->a + static_cast<double>(s->b) * s->b));
  float dir = static_cast<float>(std::atan2(s->y1 - s->y2, s->x1 - s->x2));
  s->th = norm_seg_angle(dir);
}

float p_dist_to_seg_line(float x, float y, const seg* s) {
  if (s == nullptr || std::fabs(s->norm) < 0.001f) return 0;
  double v = static_cast<double>(s->a) * x + static_cast<double>(s->b) * y + s->c;
  return static_cast<float>(std::fabs(v) / s->norm);
}

int side_of_1(float x, float y, const seg* s) {
  return trunc_int(static_cast<double>(s->a1) * x + static_cast<double>(s->b1) * y + s->c1);
}

int side_of_2(float x, float y, const seg* s) {
  return trunc_int(static_cast<double>(s->a2) * x + static_cast<double>(s->b2) * y + s->c2);
}

float sqdist(float x1, float y1, float x2, float y2) {
  double dx = static_cast<double>(x1) - x2, dy = static_cast<double>(y1) - y2;
  return static_cast<float>(dx * dx + dy * dy);
}

// Past an end, the nearest point is that end; between the end lines, it lies on the line. Side
// values between -1 and 1 truncate to 0 and use the line test.
int within_dist_to_seg(float x, float y, const seg* s, float d) {
  float dd = d * d;
  if (side_of_1(x, y, s) < 0) return sqdist(x, y, s->x1, s->y1) <= dd ? 1 : 0;
  if (side_of_2(x, y, s) > 0) return sqdist(x, y, s->x2, s->y2) <= dd ? 1 : 0;
  return p_dist_to_seg_line(x, y, s) <= d ? 1 : 0;
}

float norm_seg_angle(float a) {
  double v = a;
  if (v >= kPi) v -= kPi;
  else if (v < 0) v += kPi;
  return static_cast<float>(v);
}
