// The sonar's fan of rays: built for one transducer, intersected with walls.
#pragma once

struct seg;

constexpr int SONAR_FAN_MAX = 20;  // rays the fan storage holds (at most 9 intervals a side)

// Builds the fan of sonar num for the robot pose (fx, fy, th): range ray length, dth half
// width, incs intervals on each side of the axis.
void setup_sonar(int num, float range, float fx, float fy, float th, float dth, int incs);
// Intersects every ray with s, keeps the nearest hit; the smallest squared distance so far.
// A ray parallel to the wall's line gets no hit from that wall.
float check_seg(const seg* s);
// Angle between the wall of the nearest hit and the ray to it, in [0, pi/2].
float return_seg_ang();
