// The laser model: one ray per beam to the nearest wall of the current bucket.
#pragma once

#include "loadfile.h"

struct seg;

extern float lrf_long_range;     // lrfMaxRange: ray length and cap with jitter
extern float lrf_jitter;         // lrfJitter: divisor of the jitter, 0 for none
extern float lrf_robot_x;        // lrfRobotX, mm
extern float lrf_robot_y;        // lrfRobotY, mm
extern float lrf_out_of_range;   // reading when nothing is hit
extern float lrf_out_of_range2;  // its square
extern float lrf_buffer[LRF_MAX];  // range of beam i, mm

void setup_lrf(int num, float range, float fx, float fy, float th);
// Intersects the ray with s and keeps the smaller squared distance; a ray parallel to the
// wall's line gets no hit from that wall.
float check_lrf_seg(const seg* s);
float lrf_values(int n);
float add_lrf_jitter(float range);
void do_lrf();
