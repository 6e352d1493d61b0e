/*
 * Keeps range readings as points in bounded buffers that range devices fill. The sonar adds each
 * echo point as given; the laser assembles a scan from packets and turns its beams into points.
 * Each device has a current and a cumulative buffer, both guarded by the device mutex, and
 * applyMotion shifts every stored point. Entries are heap poses moved between a live list and a
 * spare list, so a full buffer reuses its oldest entry instead of allocating.
 */
#include <cmath>

#include "ZrLaserScanner.h"
#include "ZrLog.h"
#include "ZrRangeBuffer.h"
#include "ZrRangeDevice.h"
#include "ZrRobot.h"
#include "ZrSensorReading.h"
#include "ZrSonarDevice.h"
#include "ZrUtil.h"

ZrRangeBuffer::ZrRangeBuffer(unsigned int size) : mySize(size), myLock(nullptr) {}

ZrRangeBuffer::~ZrRangeBuffer() {
  for (ZrPose *pose : myBuffer) delete pose;
  for (ZrPose *pose : mySpare) delete pose;
}

// Moves the oldest entries to the spare list until at most size remain; they are kept for reuse,
// not freed.
void ZrRangeBuffer::trimTo(unsigned int size) {
  while (myBuffer.size() > size) mySpare.splice(mySpare.end(), myBuffer, myBuffer.begin());
}

void ZrRangeBuffer::setSize(unsigned int size) {
  if (myLock) myLock->lock();
  mySize = size;
  trimTo(size);
  // Keep no more spare entries than the buffer could use again.
  while (mySpare.size() > size) {
    delete mySpare.front();
    mySpare.pop_front();
  }
  if (myLock) myLock->unlock();
}

void ZrRangeBuffer::clear() {
  if (myLock) myLock->lock();
  trimTo(0);
  if (myLock) myLock->unlock();
}

// Takes no lock itself; the devices here call it with the device locked. Example: with size 3 and
// three entries, a fourth reading overwrites the oldest entry and moves it to the end.
void ZrRangeBuffer::addReading(double x, double y) {
  if (mySize == 0) return;
  if (myBuffer.size() >= mySize) {
    // Full: the oldest entry is reused as the newest.
    myBuffer.splice(myBuffer.end(), myBuffer, myBuffer.begin());
  } else if (!mySpare.empty()) {
    myBuffer.splice(myBuffer.end(), mySpare, mySpare.begin());
  } else {
    myBuffer.push_back(new ZrPose());
  }
  ZrPose *pose = myBuffer.back();
  pose->setX(x);
  pose->setY(y);
  pose->setTh(0);
}

// Rotates each point about the origin by dth, then adds (dx, dy). With cos 0, sin 1 and a shift of
// (2, 0), point (1, 0) ends at (2, 1).
void ZrRangeBuffer::applyMotion(double dth, double dx, double dy) {
  double c = ZrMath::cos(dth);
  double s = ZrMath::sin(dth);
  for (ZrPose *pose : myBuffer) {
    double x = pose->getX();
    double y = pose->getY();
    pose->setX(x * c - y * s + dx);
    pose->setY(x * s + y * c + dy);
  }
}

// The heading's cosine and sine are kept with the position as a direction.
void ZrSensorReading::setSensorPosition(double x, double y, double th) {
  mySensorX = x;
  mySensorY = y;
  mySensorTh = th;
  mySensorDX = ZrMath::cos(th);
  mySensorDY = ZrMath::sin(th);
}

ZrRangeDevice::ZrRangeDevice(unsigned int currentBufferSize, unsigned int cumulativeBufferSize, const char *name,
                             unsigned int maxRange)
    : myRobot(nullptr),
      myName(name ? name : ""),
      myMaxRange(maxRange),
      myCurrentBuffer(currentBufferSize),
      myCumulativeBuffer(cumulativeBufferSize) {
  // setSize and clear lock the device mutex themselves, so resizing from another thread is
  // serialized with the readings added under that lock.
  myCurrentBuffer.setLock(&myDeviceMutex);
  myCumulativeBuffer.setLock(&myDeviceMutex);
}

ZrRangeDevice::~ZrRangeDevice() {
  // The robot must not feed a device that is gone.
  if (myRobot != nullptr) myRobot->remRangeDevice(this);
}

void ZrRangeDevice::applyMotion(double dth, double dx, double dy) {
  lockDevice();
  myCurrentBuffer.applyMotion(dth, dx, dy);
  myCumulativeBuffer.applyMotion(dth, dx, dy);
  unlockDevice();
}

void ZrRangeDevice::clearBuffers() {
  lockDevice();
  myCurrentBuffer.clear();
  myCumulativeBuffer.clear();
  unlockDevice();
}

ZrSonarDevice::ZrSonarDevice(unsigned int currentBufferSize, unsigned int cumulativeBufferSize, const char *name)
    : ZrRangeDevice(currentBufferSize, cumulativeBufferSize, name, MAX_RANGE) {}

ZrSonarDevice::~ZrSonarDevice() {}

void ZrSonarDevice::addReading(int range, double x, double y) {
  // A reading at or beyond MAX_RANGE (2990) means nothing was hit: 3000 is dropped and 2989 is
  // kept.
  if (range < 0 || static_cast<unsigned int>(range) >= myMaxRange) return;
  lockDevice();
  myCurrentBuffer.addReading(x, y);
  myCumulativeBuffer.addReading(x, y);
  unlockDevice();
}

// Defaults to 181 beams from 90 to -90 by -1; readings of 8000 and more add no point.
ZrLaserScanner::ZrLaserScanner(const char *name, unsigned int currentBufferSize, unsigned int cumulativeBufferSize)
    : ZrRangeDevice(currentBufferSize, cumulativeBufferSize, name, 8000),
      myStartAngle(90),
      myEndAngle(-90),
      myIncrement(-1),
      myExplicitAngles(false),
      myNeedsConfigure(true),
      myMountX(0),
      myMountY(0),
      myScanTotal(0),
      myScanFilled(0),
      myPacCount(0),
      myPacThisSecond(0),
      mySecondStartMs(0) {}

ZrLaserScanner::~ZrLaserScanner() {}

namespace {
// The robot takes whole degrees for the ends and hundredths of a degree for the step.
int beamsFor(double start, double end, double increment) {
  // Example: 90 to -90 by -1 gives a step of -100 hundredths, a span of 180 and 181 beams; a step
  // of 0.5 gives 361 beams; a step under 0.005 rounds to 0 and gives 0 beams.
  long step = std::lround(increment * 100);
  if (step == 0) return 0;
  double span = std::fabs(std::lround(start) - std::lround(end));
  return static_cast<int>(span / (std::labs(step) / 100.0)) + 1;
}
}  // namespace

int ZrLaserScanner::getNumBeams() const { return beamsFor(myStartAngle, myEndAngle, myIncrement); }

// Refused angles leave the old ones in place. Accepted ones set myNeedsConfigure, and from then on
// angles from the parameter file are ignored.
bool ZrLaserScanner::setAngles(double startAngle, double endAngle, double increment) {
  if (std::lround(increment * 100) == 0) {
    ZrLog::log(0, "Laser %s: an angle increment of %g degrees is refused", myName.c_str(), increment);
    return false;
  }
  int beams = beamsFor(startAngle, endAngle, increment);
  if (beams < 1 || beams > static_cast<int>(MAX_BEAMS)) {
    ZrLog::log(0, "Laser %s: %d beams are more than the laser gives (%u); angles refused", myName.c_str(), beams,
               MAX_BEAMS);
    return false;
  }
  lockDevice();
  myStartAngle = startAngle;
  myEndAngle = endAngle;
  myIncrement = increment;
  myExplicitAngles = true;
  myNeedsConfigure = true;
  unlockDevice();
  return true;
}

void ZrLaserScanner::setAnglesFromParams(double startAngle, double endAngle, double increment) {
  // Angles set through setAngles win over the parameter file. File angles out of range are logged
  // and the current angles are kept.
  if (myExplicitAngles) return;
  int beams = beamsFor(startAngle, endAngle, increment);
  if (beams < 1 || beams > static_cast<int>(MAX_BEAMS)) {
    ZrLog::log(0, "Laser %s: the parameter file's angles give %d beams; keeping %g to %g by %g", myName.c_str(), beams,
               myStartAngle, myEndAngle, myIncrement);
    return;
  }
  myStartAngle = startAngle;
  myEndAngle = endAngle;
  myIncrement = increment;
}

std::vector<int> ZrLaserScanner::getLastScan() {
  lockDevice();
  std::vector<int> scan = myLastScan;
  unlockDevice();
  return scan;
}

bool ZrLaserScanner::processPacket(int total, int first, const int *ranges, int count, const ZrPose &robotPose) {
  // Every packet counts toward the rate, even one refused below.
  myPacThisSecond++;
  // False only for a packet whose numbers cannot fit a scan; a gap returns true and drops the
  // scan.
  if (total < 1 || total > static_cast<int>(MAX_BEAMS) || first < 0 || count < 0 || first + count > total) return false;
  if (first == 0 || total != myScanTotal) {
    // A scan starts with its first packet; a change of size starts over.
    myScanTotal = total;
    myScanFilled = 0;
    myScan.assign(static_cast<size_t>(total), -1);
    // The pose at the first packet is used for every beam of the scan.
    myScanPose = robotPose;
  }
  if (first != myScanFilled) {
    // A packet went missing: wait for the next scan's first packet.
    myScanFilled = -1;
    return true;
  }
  for (int i = 0; i < count; ++i) myScan[static_cast<size_t>(first + i)] = ranges[i];
  myScanFilled = first + count;
  if (myScanFilled < total) return true;

  // A whole scan: the current buffer gets it, the cumulative one adds it. The beam
  // angles are the ones the laser was started with.
  double c = ZrMath::cos(myScanPose.getTh());
  double s = ZrMath::sin(myScanPose.getTh());
  // The laser's mount offset is turned by the robot's heading and added to the robot's position.
  double laserX = myScanPose.getX() + myMountX * c - myMountY * s;
  double laserY = myScanPose.getY() + myMountX * s + myMountY * c;
  double start = static_cast<double>(std::lround(myStartAngle));
  double step = std::lround(myIncrement * 100) / 100.0;
  lockDevice();
  myCurrentBuffer.clear();
  for (int i = 0; i < total; ++i) {
    int range = myScan[static_cast<size_t>(i)];
    // Negative ranges and ranges beyond the maximum add no point; myLastScan still keeps their raw
    // values.
    if (range < 0 || static_cast<unsigned int>(range) >= myMaxRange) continue;
    double angle = myScanPose.getTh() + start + step * i;
    double x = laserX + range * ZrMath::cos(angle);
    double y = laserY + range * ZrMath::sin(angle);
    myCurrentBuffer.addReading(x, y);
    myCumulativeBuffer.addReading(x, y);
  }
  myLastScan = myScan;
  unlockDevice();
  myScanFilled = 0;
  return true;
}

void ZrLaserScanner::cycleTick(long long nowMs) {
  // Every 1000 ms the packets counted in the window become myPacCount. With a window started at
  // 5000, a tick at 6000 publishes the count and starts a new window.
  if (mySecondStartMs == 0) mySecondStartMs = nowMs;
  if (nowMs - mySecondStartMs >= 1000) {
    myPacCount = myPacThisSecond;
    myPacThisSecond = 0;
    mySecondStartMs = nowMs;
  }
}
