// The localization's wall map: the walls of the current map as segments in a list and
// in square buckets of 5000 mm, in coordinates relative to the map's lower-left corner.
#pragma once

#include <mutex>

#include "ptrs.h"
#include "seg.h"

struct simworld {
  float w, h;    // size of the map's bounds
  float x0, y0;  // the bounds' lower-left corner in map coordinates
  float local;   // bucket size
  int x, y;      // bucket counts
  buclist* b;    // x * y buckets, bucket (i, j) at i + j * x
  ptrlist ss;    // every stored segment
};

extern simworld world;
extern const float locality;
extern buclist* cur_seg_list;  // bucket of the last queried position, or null

// Guards the wall map, the sonar table and the sonar fan: a rebuild never overlaps a
// query. Taken after the robot lock, never before it.
std::mutex& monte_model_mutex();

// Rebuilds the map from the current artifact list (takes the robot lock and the model
// lock itself).
void qvSetupWallBuckets();
// The rebuild itself, for a caller that holds the model lock.
void setup_wall_buckets_locked();

void reset_world();
buclist* bucket(int i, int j);
seg* add_to_world(float x1, float y1, float x2, float y2, int edge);
// Enters s into every bucket whose positions lie within a sonar's reach (3000 mm) of
// it, so that a query from a bucket's position needs no other bucket.
void add_to_buffer(seg* s);
void set_current_segs(float x, float y);
