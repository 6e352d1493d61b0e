#include "QvList.h"

#include <cstdlib>
#include <cstring>
#include <new>

QvList::QvList() : n(0), mx(0), p(nullptr) {}

// The list owns its array; releasing it here keeps a list on the stack from leaking.
QvList::~QvList() { std::free(p); }

void QvList::Add(void* obj, int position) {
  if (n == mx) {
    int nmx = mx == 0 ? 10 : mx * 2;
    void** np = static_cast<void**>(std::realloc(p, sizeof(void*) * nmx));
    if (np == nullptr) throw std::bad_alloc();
    p = np;
    mx = nmx;
  }
  if (position == 0) {
    p[n++] = obj;
  } else {
    std::memmove(p + 1, p, sizeof(void*) * n);
    p[0] = obj;
    ++n;
  }
}

int QvList::Remove(void* obj) {
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (p[i] != obj) p[kept++] = p[i];
  int removed = n - kept;
  n = kept;
  return removed;
}
