// Plane geometry of one wall segment of the localization's wall map: its line, the
// perpendiculars through its ends, its length and direction. Millimetres and radians,
// every stored value a single-precision float.
#pragma once

struct seg {
  float x1, y1, x2, y2;  // end points, relative to the map's lower-left corner
  float a, b, c;         // the wall's line a*x + b*y + c = 0; (a, b) turns end1->end2 left
  float a1, b1, c1;      // perpendicular through end 1: negative beyond end 1
  float a2, b2, c2;      // perpendicular through end 2: positive beyond end 2
  float norm;            // length
  float th;              // direction of the wall in [0, pi)
  int edge;              // always 0 here
};

void cppp(float x1, float y1, float x2, float y2, float* a, float* b, float* c);
void set_seg_params(seg* s);
// Distance to the wall's infinite line; 0 for no segment or one of (almost) no length.
float p_dist_to_seg_line(float x, float y, const seg* s);
// Values of the end perpendiculars at (x, y), truncated toward zero.
int side_of_1(float x, float y, const seg* s);
int side_of_2(float x, float y, const seg* s);
float sqdist(float x1, float y1, float x2, float y2);
// 1 when (x, y) lies within d of the segment (end caps included), else 0.
int within_dist_to_seg(float x, float y, const seg* s, float d);
// One step into [0, pi).
float norm_seg_angle(float a);
// Truncation toward zero that stays defined for values beyond int and for NaN (0).
int trunc_int(double v);
