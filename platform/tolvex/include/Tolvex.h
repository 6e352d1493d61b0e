// The robot-interface library: one include for all of it, and the library-wide calls.
#pragma once

#include <string>

#include "ZrAction.h"
#include "ZrActionDesired.h"
#include "ZrArg.h"
#include "ZrCommands.h"
#include "ZrDeviceConnection.h"
#include "ZrFunctor.h"
#include "ZrLaserScanner.h"
#include "ZrListPos.h"
#include "ZrLog.h"
#include "ZrMath.h"
#include "ZrMutex.h"
#include "ZrPose.h"
#include "ZrRangeBuffer.h"
#include "ZrRangeDevice.h"
#include "ZrRobot.h"
#include "ZrSensorReading.h"
#include "ZrSerialConnection.h"
#include "ZrSonarDevice.h"
#include "ZrTcpConnection.h"
#include "ZrThread.h"
#include "ZrTime.h"
#include "ZrTransform.h"
#include "ZrUtil.h"

class Tolvex {
 public:
  // Ends the library's threads (robot cycles, recurrent tasks) and connections.
  static void shutdown();
  // The top directory of the parameter and world directories: the environment variable
  // TOLVEX, else the first line of "/etc/Tolvex"; empty when neither gives one.
  static std::string getDirectory();
};
