// The simulated world: world files, the wall segment list and the grid of wall buckets.
#pragma once

#include "ptrs.h"
#include "seg.h"

constexpr int WORLD_TEXT_MAX = 100;    // namebuf, outbuf, world_dir
constexpr int ORIGIN_STACK_MAX = 100;  // the base and 99 nested frames
constexpr int WORLD_LIST_MAX = 1000;   // capacity of the segment list

struct simworld {
  float w, h;    // size of the world's box, mm
  float x0, y0;  // lower-left corner of the box: the origin of the bucket grid
  float local;   // bucket side, mm
  int x, y;      // buckets along x and y
  buclist* b;    // x*y buckets; bucket (i, j) is b[i + j*x]
  ptrlist ss;    // every stored segment, in the order stored
  float orx, ory;  // robot position of the last "position" line (or commands 66, 67)
  float orth;      // its heading, degrees
};

// Homogeneous plane transform, row by row.
struct rotm {
  float a11, a12, a13;
  float a21, a22, a23;
  float a31, a32, a33;
};

extern simworld world;
extern float locality;              // bucket size of a new grid (8000)
extern buclist* cur_seg_list;       // the bucket holding the robot, or null
extern int count;                   // wall lines read from the current file
extern char namebuf[WORLD_TEXT_MAX];  // base name of the last file named to load_file
extern char world_dir[WORLD_TEXT_MAX];  // world directory ending in "/", empty when unset

// Reads a world file: the name as given, then world_dir + name (skipped when world_dir is
// empty); only regular files are opened. 0 for a null name or success, -1 with "Can't
// open %s" in the world label. Base names and messages longer than 99 characters are cut.
int load_file(const char* name);
int proc_line(const char* line);
// A new, empty grid for w and h. A grid of more than 65536 buckets is not built (a message
// on standard output): its walls are then listed and drawn but in no bucket.
void reset_world();
// The start state before any world: no buckets, bucket size 2500, empty list of capacity 0.
void clear_world_grid();
buclist* bucket(int i, int j);
seg* add_to_world(float x1, float y1, float x2, float y2, int edge);
void add_to_buffer(seg* s);
void set_current_segs();
void shorten(const char* name);

void c_rotm(rotm* rm, float x, float y, float th);
void mult_rotm(const rotm* rm1, const rotm* rm2, rotm* rm3);
void trans_rm_coords(float* x, float* y, const rotm* rm);
// A push onto the full stack (ORIGIN_STACK_MAX frames) and a pop at its base are ignored,
// each with a message on standard output.
void new_origin(int x, int y, int th);
void pop_origin();
void change_origin(int x, int y, int th);
// Depth of the origin stack: 0 at its base.
int origin_depth();
