// Bounded pointer lists of the wall map: one bucket of walls, and the list of every
// stored wall.
#pragma once

struct seg;

enum { BUCKET_MAX = 200 };

struct buclist {
  int n;    // entries in use
  int max;  // capacity, BUCKET_MAX
  seg* segs[BUCKET_MAX];
};

struct ptrlist {
  int n;
  int max;
  void** arr;  // max entries
};

// Appends p; 0, or -1 with a message on standard output when the list is full.
int push_ptr(void* p, ptrlist* plist);
int push_aptr(seg* p, buclist* plist);
