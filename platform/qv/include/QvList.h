// A growable array of untyped pointers: the handler lists of the drawing interface
// and the artifact lists of the map. Not thread-safe; its owner serialises use.
#pragma once

class QvList {
 public:
  QvList();
  ~QvList();
  QvList(const QvList&) = delete;
  QvList& operator=(const QvList&) = delete;

  int getNum() const { return n; }
  // Entries 0 to getNum() - 1 are valid.
  void** getObjs() const { return p; }

  // Appends obj (position 0) or puts it in front (any other position).
  void Add(void* obj, int position = 0);
  // Removes every occurrence of obj; returns how many were removed.
  int Remove(void* obj);

 protected:
  int n;
  int mx;
  void** p;
};
