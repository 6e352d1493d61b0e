/*
 * Draws a range device's readings in a QvWin while holding the device's lock. Cumulative readings
 * appear as points in colour 0, and current readings as 80-unit squares in the object's colour.
 * The sonar subclass only passes the device through; the laser subclass also keeps the scanner and
 * uses colour 5.
 */
#include "QvRangeDevice.h"

#include "QvWin.h"
#include "ZrLaserScanner.h"
#include "ZrRangeDevice.h"

QvRangeDevice::QvRangeDevice(ZrRangeDevice* device)
    : ourRangeDevice(device), paramWin(nullptr), accumDraw(true), curDraw(true) {
  color = 4;
}

const char* QvRangeDevice::getName() { return ourRangeDevice->getName(); }

ZrRangeBuffer* QvRangeDevice::getCurrent() { return ourRangeDevice->getCurrentRangeBuffer(); }

ZrRangeBuffer* QvRangeDevice::getAccum() { return ourRangeDevice->getCumulativeRangeBuffer(); }

void QvRangeDevice::draw(QvWin* w) {
  if (ourRangeDevice == nullptr || !(curDraw || accumDraw)) return;
  ourRangeDevice->lockDevice();
  if (accumDraw) {
    w->PenColor(0);
    for (ZrPose* p : *ourRangeDevice->getCumulativeBuffer()) w->Point(p->getX(), p->getY());
  }
  if (curDraw) {
    w->PenColor(color);
    for (ZrPose* p : *ourRangeDevice->getCurrentBuffer()) w->CRectangle(p->getX(), p->getY(), 80, 80);
  }
  ourRangeDevice->unlockDevice();
  w->PenColor(0);
}

QvSonarDevice::QvSonarDevice(ZrRangeDevice* device) : QvRangeDevice(device) {}

QvLaserDevice::QvLaserDevice(ZrLaserScanner* laser) : QvRangeDevice(laser), ourLaser(laser) {
  color = 5;
}
