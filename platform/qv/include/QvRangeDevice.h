// The core library's drawable wrapper of a range sensor of the robot-interface
// library: the sonar ring and the laser range finder.
#pragma once
#include "QvDrawable.h"
#include "ZrLaserScanner.h"
#include "ZrRangeBuffer.h"
#include "ZrRangeDevice.h"
#include "ZrSonarDevice.h"

class QvRangeDevice : public QvDrawable {
 public:
  explicit QvRangeDevice(ZrRangeDevice* device);
  ~QvRangeDevice() override {}

  // Name of the wrapped device; valid while the device keeps its name.
  const char* getName();
  ZrRangeBuffer* getCurrent();  // current readings
  ZrRangeBuffer* getAccum();    // accumulated readings
  // Draws the readings (the caller holds the robot lock; the device lock is taken here).
  void draw(QvWin* w) override;

  ZrRangeDevice* ourRangeDevice;
  void* paramWin;  // parameter panel of the graphics window; null until first used
  bool accumDraw;
  bool curDraw;
};

class QvSonarDevice : public QvRangeDevice {
 public:
  explicit QvSonarDevice(ZrRangeDevice* device);
};

class QvLaserDevice : public QvRangeDevice {
 public:
  explicit QvLaserDevice(ZrLaserScanner* laser);
  ZrLaserScanner* getLaser() const { return ourLaser; }

 private:
  ZrLaserScanner* ourLaser;
};
