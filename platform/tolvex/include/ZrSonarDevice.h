// The sonar ring as a range device, fed by the robot with every sonar reading.
#pragma once

#include "ZrRangeDevice.h"

class ZrSonarDevice : public ZrRangeDevice {
 public:
  ZrSonarDevice(unsigned int currentBufferSize = 30, unsigned int cumulativeBufferSize = 100,
                const char *name = "sonar");
  virtual ~ZrSonarDevice();

  // One reading of range millimetres echoed at (x, y) in world coordinates; called by
  // the robot thread. Readings at or beyond the maximum range are not buffered.
  void addReading(int range, double x, double y);

  // Echoes of nothing come back as 3000 mm, give or take rounding.
  static const unsigned int MAX_RANGE = 2990;
};
