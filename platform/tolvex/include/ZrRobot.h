// The robot object: its connection to the robot or the simulator, the robot cycle
// with its tasks and actions, its state and its range devices.
#pragma once

#include "ZrAction.h"
#include "ZrDeviceConnection.h"
#include "ZrFunctor.h"
#include "ZrMutex.h"
#include "ZrPose.h"
#include "ZrRangeDevice.h"
#include "ZrRobotParams.h"
#include "ZrSensorReading.h"

class ZrLaserScanner;
class ZrSonarDevice;

class ZrRobot {
 public:
  ZrRobot();
  ZrRobot(const ZrRobot &) = delete;
  ZrRobot &operator=(const ZrRobot &) = delete;
  virtual ~ZrRobot();

  // --- The robot cycle: one thread, one cycle every 100 ms. Each cycle, holding the
  // robot lock: the packets that had arrived, the sensor-interpretation tasks, the
  // actions and the motion commands, the user tasks.

  // Starts the cycle in its own thread, connected or not. With stopRunIfNotConnected
  // the cycle ends when a connection fails or is lost.
  void runAsync(bool stopRunIfNotConnected);
  bool isRunning() const;
  // Ends the cycle; with doDisconnect the robot is disconnected as the cycle ends.
  void stopRunning(bool doDisconnect = true);
  // The robot lock (re-entrant). Lock order: window lock, robot lock, device lock.
  int lock() { return myMutex.lock(); }
  int unlock() { return myMutex.unlock(); }
  int tryLock() { return myMutex.tryLock(); }
  unsigned int getCycleTime() const;
  // Cycles run so far, and how long the last one took (microseconds).
  unsigned long getCycleCount() const;
  long getLastCycleUSec() const;

  // --- Tasks and actions. Tasks run once a cycle in order of position (lowest first;
  // equal positions in the order added). A state pointer, when given, is set to 1
  // after each run of the task.
  bool addSensorInterpTask(const char *name, int position, ZrFunctor *functor, int *state = nullptr);
  bool addUserTask(const char *name, int position, ZrFunctor *functor, int *state = nullptr);
  // Fires the action every cycle while it is active; higher priorities first.
  bool addAction(ZrAction *action, int priority);
  // Takes the action off the robot (an action's destructor does it itself).
  bool remAction(ZrAction *action);

  // --- Connection.
  void setDeviceConnection(ZrDeviceConnection *connection);
  ZrDeviceConnection *getDeviceConnection() const;
  // Starts connecting over the device connection; the robot thread opens it and runs
  // the handshake. True when an attempt was started.
  bool asyncConnect();
  // Sends the close request and closes the connection. True when it was connected or
  // connecting.
  bool disconnect();
  bool isConnected() const { return myIsConnected; }
  // True while an attempt started by asyncConnect is in progress.
  bool isTryingToConnect() const;
  // What the last connection attempt or loss reported ("" when nothing went wrong).
  std::string getLastConnectionError() const;

  // --- Motion. Direct motion overrides the actions until clearDirectMotion.
  void enableMotors();
  // Stops the robot; direct motion holds afterwards.
  void stop();
  void setVel(double velocity);
  // Turns by that many degrees (positive: left) from the present heading, or from the
  // target of a turn asked for before and not yet cleared by stop or clearDirectMotion.
  void setDeltaHeading(double deltaHeading);
  void clearDirectMotion();
  bool isDirectMotion() const;
  // Shifts the global pose so that from becomes to (the motion since from carried
  // along); the encoder pose stays. With doCumulative the range devices' readings
  // move with it.
  void moveTo(ZrPose to, ZrPose from, bool doCumulative = true);
  // Sets the global pose to to.
  void moveTo(ZrPose to, bool doCumulative = true);

  // --- State (read without the robot lock; hold it for values that belong together).
  ZrPose getPose() const { return myGlobalPose; }
  double getX() const { return myGlobalPose.getX(); }
  double getY() const { return myGlobalPose.getY(); }
  double getTh() const { return myGlobalPose.getTh(); }
  double getVel() const { return myVel; }
  double getRotVel() const { return myRotVel; }
  double getBatteryVoltage() const { return myBatteryVoltage; }
  bool isLeftMotorStalled() const { return (myStallValue & 0x1) != 0; }
  bool isRightMotorStalled() const { return (myStallValue & 0x100) != 0; }
  int getStallValue() const { return myStallValue; }
  // The odometry pose as the robot reports it.
  ZrPose getEncoderPose() const;
  // Counts the odometry's restarts: a new connection's first status packet starts the
  // robot's odometry again (at zero on the simulator), so encoder poses of two
  // different sessions cannot be subtracted. Read it with the encoder pose, under the
  // robot lock or in the robot thread.
  unsigned long getOdometrySession() const;
  int getNumSonar() const;
  // Status packets, and status packets with sonar readings, in the last whole second.
  int getMotorPacCount() const;
  int getSonarPacCount() const;
  // Latest range of that sonar in millimetres; -1 for no such sonar or no reading yet.
  int getSonarRange(int num) const;
  // That sonar's mounting and latest reading (the default mounting until a robot says
  // otherwise); none for a number outside the table of 24.
  ZrSensorReading *getSonarReading(int num) const;
  double getRobotRadius() const;
  // The parameters in use (from the parameter file of the connected robot's subclass).
  ZrRobotParams getParams() const;
  std::string getRobotName() const;
  std::string getRobotClass() const;
  std::string getRobotSubclass() const;

  // --- Range devices: the robot feeds a ZrSonarDevice with sonar readings and a
  // ZrLaserScanner with laser packets (and switches the laser on).
  void addRangeDevice(ZrRangeDevice *device);
  // Takes the device off the robot (a device's destructor does it itself).
  void remRangeDevice(ZrRangeDevice *device);
  ZrRangeDevice *findRangeDevice(const char *name) const;
  ZrSonarDevice *getSonar() const;
  ZrLaserScanner *getLaser() const;

  struct Impl;

 protected:
  ZrMutex myMutex;
  bool myIsConnected;
  ZrPose myGlobalPose;
  double myBatteryVoltage;
  int myStallValue;
  double myVel;
  double myRotVel;

 private:
  Impl *myImpl;
};
