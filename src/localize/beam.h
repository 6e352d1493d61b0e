// Sonar beam geometry of the localization: the expected echo of one sonar of the robot
// at a pose, from a fan of rays against the walls of one bucket of the wall map.
#pragma once

struct seg;

enum { FAN_MAX_RAYS = 20, FAN_MAX_HALF = 9 };

extern const float sonar_out_of_range;   // 3000: ray length, and range without an echo
extern const float sonar_out_of_range2;  // its square

// Where a sonar sits on the robot (mm, robot frame) and the cosine and sine of where it
// points.
struct SonarMount {
  float x, y, dx, dy;
};
// The robot's mounting of sonar num; false for a sonar the robot does not describe.
bool sonar_mount(int num, SonarMount* m);
// Where a sonar mounted at m looked from when the robot stood at `taken`, in the frame
// of the robot standing at `now` (global poses, headings in degrees).
SonarMount sonar_mount_seen_from(const SonarMount& m, double takenX, double takenY, double takenTh, double nowX,
                                 double nowY, double nowTh);

// Builds the fan of sonar num for the pose (fx, fy) in grid coordinates, heading th and
// half width dth in degrees, incs intervals per side (at most 9; none below 0). A
// sonar the robot does not describe gives no rays.
void setup_sonar(int num, float range, float fx, float fy, float th, float dth, int incs);
// The same for a sonar mounted at m.
void setup_sonar_at(const SonarMount& m, float range, float fx, float fy, float th, float dth, int incs);
// Intersects the fan with s, keeps the nearest hit; the smallest squared distance so far.
float check_seg(const seg* s);
// Incidence of the nearest hit, degrees from the wall's normal (0 head-on, 90 along it).
float return_seg_ang();
// Expected range *d and incidence *a of sonar n at (x, y, th) in map coordinates,
// heading in degrees. The caller holds the model lock.
void sonar_values(int n, float x, float y, float th, float* d, float* a);
// The same for a sonar mounted at m.
void sonar_values_at(const SonarMount& m, float x, float y, float th, float* d, float* a);
