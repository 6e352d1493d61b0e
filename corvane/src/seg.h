// Plane geometry of one wall segment and the one-step angle normalisations.
// Millimetres and radians; every stored or returned value is single precision.
#pragma once

struct seg {
  float x1, y1;      // first end point
  float x2, y2;      // second end point
  float a, b, c;     // wall line a*x + b*y + c = 0; (a, b) is the left normal, |(a, b)| = length
  float a1, b1, c1;  // perpendicular through end 1: negative beyond end 1
  float a2, b2, c2;  // perpendicular through end 2: positive beyond end 2
  float norm;        // length
  float th;          // direction of the wall in [0, pi)
  int edge;          // 1 for a world's boundary walls
};

struct line {
  float a, b, c;
};

void set_seg_params(seg* s);
void cppp(float x1, float y1, float x2, float y2, float* a, float* b, float* c);
line perp_line(float x, float y, const seg* s);
// NaN for a zero-length segment, which has no line.
float p_dist_to_seg_line(float x, float y, const seg* s);
int side_of(float x, float y, const seg* s);
float side_of_1(float x, float y, const seg* s);
float side_of_2(float x, float y, const seg* s);
float sqdist(float x1, float y1, float x2, float y2);
// 1 when (x, y) lies within d of the segment, end caps included; a zero-length segment is
// within no distance of any point.
int within_dist_to_seg(float x, float y, const seg* s, float d);
float angle_of_line(float a, float b, float c);
float angle_of_pts(float x1, float y1, float x2, float y2);
// Direction from (x, y) toward the nearest point of the segment, in [-pi, pi].
float angle_to_seg(float x, float y, const seg* s);
float norm_angle(double a);
float norm2_angle(double a);
float norm_seg_angle(double a);
