/*
 * Appends to the wall map's bounded lists. While room remains, the pointer goes in at index n and
 * n grows; otherwise a message is printed and -1 returned.
 */
#include "ptrs.h"

#include <cstdio>

int push_ptr(void* p, ptrlist* plist) {
  if (plist->n < plist->max) {
    plist->arr[plist->n++] = p;
    return 0;
  }
  std::printf("\n  *** Plist full: push_ptr");
  std::fflush(stdout);
  return -1;
}

int push_aptr(seg* p, buclist* plist) {
  if (plist->n < plist->max && plist->n < BUCKET_MAX) {
    plist->segs[plist->n++] = p;
    return 0;
  }
  std::printf("\n  *** Plist full: push_aptr");
  std::fflush(stdout);
  return -1;
}
