// Plane geometry of one wall segment.
#include "seg.h"

#include <cmath>

#include "simdefs.h"

void cppp(float x1, float y1, float x2, float y2, float* a, float* b, float* c) {
  *a = y1 - y2;
  *b = x2 - x1;
  *c = (float)((double)x1 * y2 - (double)x2 * y1);
}

line perp_line(float x, float y, const seg* s) {
  line l;
  l.a = s->b;
  l.b = -s->a;
  l.c = (float)((double)y * s->a - (double)x * s->b);
  return l;
}

void set_seg_params(seg* s) {
  cppp(s->x1, s->y1, s->x2, s->y2, &s->a, &s->b, &s->c);
  line p1 = perp_line(s->x1, s->y1, s);
  s->a1 = p1.a;
  s->b1 = p1.b;
  s->c1 = p1.c;
  line p2 = perp_line(s->x2, s->y2, s);
  s->a2 = p2.a;
  s->b2 = p2.b;
  s->c2 = p2.c;
  s->norm = (float)std::sqrt((double)s->a * s->a + (double)s->b * s->b);
  float dir = (float)std::atan2((double)(s->y1 - s->y2), (double)(s->x1 - s->x2));
  s->th = norm_seg_angle(dir);
}

float p_dist_to_seg_line(float x, float y, const seg* s) {
  // A zero-length segment has no line: no distance to it is defined.
  if (s->norm == 0.0f) return NAN;
  return (float)(std::fabs((double)s->a * x + (double)s->b * y + s->c) / s->norm);
}

int side_of(float x, float y, const seg* s) {
  double v = (double)s->a * x + (double)s->b * y + s->c;
  // Long walls and far points exceed int: keep the sign, which is what callers use.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483647.0) return -2147483647;
  return (int)v;
}

float side_of_1(float x, float y, const seg* s) {
  return (float)((double)s->a1 * x + (double)s->b1 * y + s->c1);
}

float side_of_2(float x, float y, const seg* s) {
  return (float)((double)s->a2 * x + (double)s->b2 * y + s->c2);
}

float sqdist(float x1, float y1, float x2, float y2) {
  double dx = (double)x1 - x2;
  double dy = (double)y1 - y2;
  return (float)(dx * dx + dy * dy);
}

int within_dist_to_seg(float x, float y, const seg* s, float d) {
  double dd = (double)d * d;
  if (side_of_1(x, y, s) < 0) return sqdist(x, y, s->x1, s->y1) <= dd ? 1 : 0;
  if (side_of_2(x, y, s) > 0) return sqdist(x, y, s->x2, s->y2) <= dd ? 1 : 0;
  // A zero-length segment reaches this region for every point; it is never near anything.
  if (s->norm == 0.0f) return 0;
  return p_dist_to_seg_line(x, y, s) <= d ? 1 : 0;
}

float angle_of_line(float a, float b, float /*c*/) {
  if (a == 0.0f) return 0.0f;
  if (b == 0.0f) return 1.5707964f;
  return norm_seg_angle(std::atan2((double)a, -(double)b));
}

float angle_of_pts(float x1, float y1, float x2, float y2) {
  return norm2_angle(std::atan2((double)y2 - y1, (double)x2 - x1));
}

float angle_to_seg(float x, float y, const seg* s) {
  if (side_of_1(x, y, s) < 0) return angle_of_pts(x, y, s->x1, s->y1);
  if (side_of_2(x, y, s) > 0) return angle_of_pts(x, y, s->x2, s->y2);
  // Between the end perpendiculars the nearest point is straight across the line. (a, b) is
  // the left normal of end 1 -> end 2 and side_of is positive on its side, so the wall lies
  // along (a, b) from a point on the negative side and along -(a, b) from the other: this
  // holds whichever way the segment runs, which the line angle alone cannot tell.
  if (side_of(x, y, s) < 0) return norm2_angle(std::atan2((double)s->b, (double)s->a));
  return norm2_angle(std::atan2(-(double)s->b, -(double)s->a));
}

float norm_angle(double a) {
  if (a > SIM_TWO_PI) return (float)(a - SIM_TWO_PI);
  if (a < 0) return (float)(a + SIM_TWO_PI);
  return (float)a;
}

float norm2_angle(double a) {
  if (a > SIM_PI) return (float)(a - SIM_TWO_PI);
  if (a < -SIM_PI) return (float)(a + SIM_TWO_PI);
  return (float)a;
}

float norm_seg_angle(double a) {
  if (a >= SIM_PI) return (float)(a - SIM_PI);
  if (a < 0) return (float)(a + SIM_PI);
  return (float)a;
}
