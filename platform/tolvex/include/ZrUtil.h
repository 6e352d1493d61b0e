// Small utilities of the robot-interface library.
#pragma once

class ZrUtil {
 public:
  // Pauses the calling thread for the given number of milliseconds.
  static void sleep(unsigned int milliseconds);
  // Milliseconds on a monotonic clock, for measuring intervals.
  static long long getTimeMs();
};
