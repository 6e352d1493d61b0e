// The laser range finder as a range device: switched on with the robot's laser
// commands when the robot connects, filled from its laser packets.
#pragma once

#include <atomic>
#include <vector>

#include "ZrRangeDevice.h"

class ZrLaserScanner : public ZrRangeDevice {
 public:
  // The current buffer holds the latest complete scan; the cumulative one the readings
  // of the latest scans.
  ZrLaserScanner(const char *name = "laser", unsigned int currentBufferSize = 1000,
                 unsigned int cumulativeBufferSize = 1000);
  virtual ~ZrLaserScanner();

  // Beam directions in degrees relative to the robot heading: from start towards end
  // in steps of increment (its sign is the direction). Without a call, the robot's
  // parameter file (or the simulator's defaults: 90, -90, -1) decides. Refused (false,
  // with a message) when the increment is 0 or the scan would need more than 1000
  // beams. Takes effect at the next connection or at once when connected.
  bool setAngles(double startAngle, double endAngle, double increment);
  double getStartAngle() const { return myStartAngle; }
  double getEndAngle() const { return myEndAngle; }
  double getIncrement() const { return myIncrement; }
  bool hasExplicitAngles() const { return myExplicitAngles; }
  // Number of beams of a scan with the present angles.
  int getNumBeams() const;

  // Laser packets received in the last whole second.
  int getLaserPacCount() const { return myPacCount; }

  // Ranges of the latest complete scan, millimetres, in beam order.
  std::vector<int> getLastScan();

  // Called by the robot thread (robot lock held).
  void setAnglesFromParams(double startAngle, double endAngle, double increment);
  void setMounting(double x, double y) {
    myMountX = x;
    myMountY = y;
  }
  // One laser packet: total beam count, index of its first reading, the readings and
  // the robot's global pose when it was sent. Returns false for an inconsistent packet.
  bool processPacket(int total, int first, const int *ranges, int count, const ZrPose &robotPose);
  // Once a cycle: rolls the per-second packet count.
  void cycleTick(long long nowMs);
  bool needsConfigure() const { return myNeedsConfigure; }
  void setNeedsConfigure(bool needs) { myNeedsConfigure = needs; }

  static const unsigned int MAX_BEAMS = 1000;

 private:
  double myStartAngle;
  double myEndAngle;
  double myIncrement;
  bool myExplicitAngles;
  bool myNeedsConfigure;
  double myMountX;
  double myMountY;
  // The scan being assembled from its packets.
  std::vector<int> myScan;
  std::vector<int> myLastScan;
  int myScanTotal;
  int myScanFilled;
  ZrPose myScanPose;
  std::atomic<int> myPacCount;
  int myPacThisSecond;
  long long mySecondStartMs;
};
