// A range sensor of the robot: current and cumulative buffers of reading positions in
// world coordinates, under the device's own lock.
#pragma once

#include <list>
#include <string>

#include "ZrMutex.h"
#include "ZrPose.h"
#include "ZrRangeBuffer.h"

class ZrRobot;

class ZrRangeDevice {
 public:
  // Readings at or beyond maxRange (millimetres) are echoes of nothing and are not
  // buffered.
  ZrRangeDevice(unsigned int currentBufferSize, unsigned int cumulativeBufferSize, const char *name,
                unsigned int maxRange);
  ZrRangeDevice(const ZrRangeDevice &) = delete;
  ZrRangeDevice &operator=(const ZrRangeDevice &) = delete;
  virtual ~ZrRangeDevice();

  virtual const char *getName() const { return myName.c_str(); }
  virtual void setRobot(ZrRobot *robot) { myRobot = robot; }
  virtual ZrRobot *getRobot() const { return myRobot; }

  // The device's own lock; lock order: robot lock, then device lock.
  virtual int lockDevice() { return myDeviceMutex.lock(); }
  virtual int tryLockDevice() { return myDeviceMutex.tryLock(); }
  virtual int unlockDevice() { return myDeviceMutex.unlock(); }

  // Reading positions (x, y in world millimetres), oldest first.
  virtual std::list<ZrPose *> *getCurrentBuffer() { return myCurrentBuffer.getBuffer(); }
  virtual std::list<ZrPose *> *getCumulativeBuffer() { return myCumulativeBuffer.getBuffer(); }
  virtual ZrRangeBuffer *getCurrentRangeBuffer() { return &myCurrentBuffer; }
  virtual ZrRangeBuffer *getCumulativeRangeBuffer() { return &myCumulativeBuffer; }
  virtual void setCurrentBufferSize(unsigned int size) { myCurrentBuffer.setSize(size); }
  virtual void setCumulativeBufferSize(unsigned int size) { myCumulativeBuffer.setSize(size); }

  unsigned int getMaxRange() const { return myMaxRange; }
  void setMaxRange(unsigned int maxRange) { myMaxRange = maxRange; }

  // Moves every buffered reading with the robot's global pose (ZrRobot::moveTo):
  // rotate by dth degrees about the origin, then shift by (dx, dy).
  virtual void applyMotion(double dth, double dx, double dy);
  // Empties both buffers.
  virtual void clearBuffers();

 protected:
  ZrRobot *myRobot;
  std::string myName;
  unsigned int myMaxRange;
  ZrMutex myDeviceMutex;
  ZrRangeBuffer myCurrentBuffer;
  ZrRangeBuffer myCumulativeBuffer;
};
