// One range sensor's mounting on the robot and its latest reading.
#pragma once

#include "ZrPose.h"

class ZrSensorReading {
 public:
  ZrSensorReading() {}
  ZrSensorReading(double sensorX, double sensorY, double sensorTh) { setSensorPosition(sensorX, sensorY, sensorTh); }
  virtual ~ZrSensorReading() {}

  // Mounting in the robot frame (x forward, y to the left), millimetres, and the
  // pointing direction, degrees.
  void setSensorPosition(double x, double y, double th);
  double getSensorX() const { return mySensorX; }
  double getSensorY() const { return mySensorY; }
  double getSensorTh() const { return mySensorTh; }
  // Cosine and sine of the pointing direction.
  double getSensorDX() const { return mySensorDX; }
  double getSensorDY() const { return mySensorDY; }

  // Latest range in millimetres (-1 before the first reading) and where the echo lies
  // in world coordinates.
  int getRange() const { return myRange; }
  double getX() const { return myX; }
  double getY() const { return myY; }
  // Robot cycles counted when the reading arrived.
  unsigned long getCounterTaken() const { return myCounterTaken; }
  // The robot's global pose when the reading arrived. A sonar ring reports a few
  // sonars a cycle, so by the time all have reported the robot has moved on; this says
  // from where each reading looked. A pose correction moves it with the readings.
  const ZrPose &getPoseTaken() const { return myPoseTaken; }
  void setPoseTaken(const ZrPose &pose) { myPoseTaken = pose; }
  bool isNew(unsigned long counter) const { return myCounterTaken == counter; }

  void newData(int range, double worldX, double worldY, unsigned long counter) {
    myRange = range;
    myX = worldX;
    myY = worldY;
    myCounterTaken = counter;
  }

 private:
  double mySensorX = 0;
  double mySensorY = 0;
  double mySensorTh = 0;
  double mySensorDX = 1;
  double mySensorDY = 0;
  int myRange = -1;
  double myX = 0;
  double myY = 0;
  unsigned long myCounterTaken = 0;
  ZrPose myPoseTaken;
};
