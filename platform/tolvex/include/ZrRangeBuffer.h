// A bounded, time-ordered buffer of reading positions in world coordinates
// (oldest first). Its size is the number of readings it keeps.
#pragma once

#include <list>

#include "ZrMutex.h"
#include "ZrPose.h"

class ZrRangeBuffer {
 public:
  explicit ZrRangeBuffer(unsigned int size = 0);
  ZrRangeBuffer(const ZrRangeBuffer &) = delete;
  ZrRangeBuffer &operator=(const ZrRangeBuffer &) = delete;
  ~ZrRangeBuffer();

  unsigned int getSize() const { return mySize; }
  // Changes how many readings are kept, dropping the oldest beyond it; 0 empties.
  void setSize(unsigned int size);
  // The readings, oldest first. Read under the device lock.
  std::list<ZrPose *> *getBuffer() { return &myBuffer; }
  unsigned int getNumReadings() const { return static_cast<unsigned int>(myBuffer.size()); }
  // Appends a reading, dropping the oldest when full; nothing when the size is 0.
  void addReading(double x, double y);
  // Removes every reading; the size stays.
  void clear();
  // Moves every reading by a rigid motion of the plane: rotate by dth degrees about
  // the origin, then shift by (dx, dy).
  void applyMotion(double dth, double dx, double dy);

  // The lock that guards this buffer (its device's); taken by setSize and clear so that
  // they are safe from any thread.
  void setLock(ZrMutex *mutex) { myLock = mutex; }

 private:
  void trimTo(unsigned int size);
  unsigned int mySize;
  std::list<ZrPose *> myBuffer;
  // Entries dropped from the buffer, reused so the steady state allocates nothing.
  std::list<ZrPose *> mySpare;
  ZrMutex *myLock;
};
