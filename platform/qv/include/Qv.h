// The system object of the client's core library, its settings, and every public
// header of the library.
#pragma once
#include <atomic>
#include <string>

#include "QvArtifact.h"
#include "QvDrawable.h"
#include "QvFr.h"
#include "QvGrid.h"
#include "QvKestrin.h"
#include "QvList.h"
#include "QvRangeDevice.h"
#include "QvRobot.h"
#include "QvTask.h"
#include "QvTime.h"
#include "QvVector.h"
#include "QvWin.h"

class ZrTcpConnection;
class ZrSerialConnection;

class Qv {
 public:
  // Makes the core library ready: the robot, its sonar and laser wrappers, the robot
  // connections, the current artifact list, the settings, the interpreter and the
  // core-task and activity threads. Later calls do nothing.
  static void init();

  static QvRobot* robot() { return ourRobot; }
  static QvSonarDevice* sonar() { return ourSonar; }
  static QvLaserDevice* laser() { return ourLaser; }

  static QvRobot* ourRobot;
  static QvSonarDevice* ourSonar;  // null when the robot has no sonar
  static QvLaserDevice* ourLaser;  // null when the robot has no laser
  static QvFr* frame;              // the main frame, once a window plug-in made it
  static std::atomic<bool> isExited;
  static ZrTcpConnection* tcpCon;
  static ZrSerialConnection* serialCon;
  static QvArtifactList* artList;  // the current map's artifacts
};

// Settings, made by Qv::init: where relative activity and library files are looked for
// after the working folder, where world files are, and the robot server's host and
// port for the main window's connections.
extern std::string qvLoadDirectory;
extern std::string qvMapDirectory;
extern std::string qvComServer;
extern int qvComServerPort;
