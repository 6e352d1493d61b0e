// Bounded pointer lists: the world's segment list and the wall buckets.
#pragma once

struct seg;

constexpr int BUCKET_MAX = 100;

struct ptrlist {
  int n;      // entries in use
  int max;    // capacity
  seg** arr;  // max entries
};

struct buclist {
  int n;
  int max;  // BUCKET_MAX
  seg* segs[BUCKET_MAX];
};

// Append p; 0, or -1 (with a message on standard output) when full.
int push_ptr(seg* p, ptrlist* plist);
int push_aptr(seg* p, buclist* plist);
