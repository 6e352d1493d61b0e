// The core frame interface, implemented by the main window plug-in's frame.
#pragma once

class QvSensorDevice;
class QvRangeDevice;

class QvFr {
 public:
  QvFr() {}
  virtual ~QvFr() {}
  virtual void AddSensor(QvSensorDevice*) {}
  virtual void addRangeDevice(QvRangeDevice*) {}

  // The current frame (null until a frame makes itself current).
  static QvFr* Current();
  static void Current(QvFr* frame);

 private:
  static QvFr* _current;
};
