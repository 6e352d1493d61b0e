// The system object: start-up of the core library and its settings.
#include "Qv.h"

#include <mutex>

#include "Tolvex.h"

QvRobot* Qv::ourRobot = nullptr;
QvSonarDevice* Qv::ourSonar = nullptr;
QvLaserDevice* Qv::ourLaser = nullptr;
QvFr* Qv::frame = nullptr;
std::atomic<bool> Qv::isExited{false};
ZrTcpConnection* Qv::tcpCon = nullptr;
ZrSerialConnection* Qv::serialCon = nullptr;
QvArtifactList* Qv::artList = nullptr;

std::string qvLoadDirectory;
std::string qvMapDirectory;
std::string qvComServer = "localhost";
int qvComServerPort = 8101;

namespace {

// Script functions of the core library, for start-up files and activities that run with
// or without the main window: a script connects the robot to the robot server named by
// the settings (as the Connect menu does) and disconnects it, drives and reads the
// robot, and ends the client as the main window's exit does.
int qvConnect() {
  QvRobot* robot = Qv::robot();
  if (robot == nullptr) return 0;
  if (robot->isConnected()) {
    qvMessage("Already connected");
    return 0;
  }
  Qv::tcpCon->setPort(qvComServer.c_str(), qvComServerPort);
  robot->setDeviceConnection(Qv::tcpCon);
  if (!robot->asyncConnect()) {
    qvMessage("Connect failed");
    return 0;
  }
  qvMessage("Connecting to robot...");
  return 1;
}

void qvDisconnect() {
  QvRobot* robot = Qv::robot();
  if (robot == nullptr || !robot->isConnected()) {
    qvMessage("Not connected");
    return;
  }
  qvMessage("Disconnecting...");
  robot->lock();
  robot->disconnect();
  Qv::tcpCon->close();
  Qv::serialCon->close();
  robot->unlock();
}

int qvIsConnected() { return Qv::robot() != nullptr && Qv::robot()->isConnected() ? 1 : 0; }

// Simple robot activities: drive, turn, stop, and read the pose.
void qvEnableMotors() {
  if (Qv::robot()) Qv::robot()->enableMotors();
}
void qvSetVel(float v) {
  if (Qv::robot()) Qv::robot()->setVel(v);
}
void qvSetDeltaHeading(float d) {
  if (Qv::robot()) Qv::robot()->setDeltaHeading(d);
}
void qvStop() {
  if (Qv::robot()) Qv::robot()->stop();
}
void qvClearDirectMotion() {
  if (Qv::robot()) Qv::robot()->clearDirectMotion();
}
float qvRobotX() { return Qv::robot() ? static_cast<float>(Qv::robot()->getX()) : 0; }
float qvRobotY() { return Qv::robot() ? static_cast<float>(Qv::robot()->getY()) : 0; }
float qvRobotTh() { return Qv::robot() ? static_cast<float>(Qv::robot()->getTh()) : 0; }

void qvExit() {
  qvMessage("Exiting");
  if (Qv::robot() != nullptr) Qv::robot()->stopRunning(true);
  Qv::isExited = true;
}

}  // namespace

void Qv::init() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string top = Tolvex::getDirectory();
    if (!top.empty()) {
      qvLoadDirectory = top;
      qvMapDirectory = top + (top.back() == '/' ? "worlds" : "/worlds");
    } else {
      qvLoadDirectory = ".";
      qvMapDirectory = ".";
    }
    artList = QvArtifactList::current();
    ourRobot = new QvRobot;
    // Which robot connects is known only later; the simulated robot carries both a
    // sonar ring and a laser, so both devices are there from the start. A robot that
    // sends no laser packets leaves the laser's buffers empty.
    if (ourRobot->getSonar() == nullptr) ourRobot->addRangeDevice(new ZrSonarDevice);
    if (ourRobot->getLaser() == nullptr) ourRobot->addRangeDevice(new ZrLaserScanner);
    if (ourRobot->getSonar() != nullptr) ourSonar = new QvSonarDevice(ourRobot->getSonar());
    if (ourRobot->getLaser() != nullptr) ourLaser = new QvLaserDevice(ourRobot->getLaser());
    tcpCon = new ZrTcpConnection;
    serialCon = new ZrSerialConnection;

    qvAddEvalVar("qvComServerPort", QV_INT, &qvComServerPort);
    qvAddEvalFn("qvConnect", qvConnect, QV_INT, 0);
    qvAddEvalFn("qvDisconnect", qvDisconnect, QV_VOID, 0);
    qvAddEvalFn("qvIsConnected", qvIsConnected, QV_INT, 0);
    qvAddEvalFn("qvExit", qvExit, QV_VOID, 0);
    qvAddEvalFn("qvEnableMotors", qvEnableMotors, QV_VOID, 0);
    qvAddEvalFn("qvSetVel", qvSetVel, QV_VOID, 1, QV_FLOAT);
    qvAddEvalFn("qvSetDeltaHeading", qvSetDeltaHeading, QV_VOID, 1, QV_FLOAT);
    qvAddEvalFn("qvStop", qvStop, QV_VOID, 0);
    qvAddEvalFn("qvClearDirectMotion", qvClearDirectMotion, QV_VOID, 0);
    qvAddEvalFn("qvRobotX", qvRobotX, QV_FLOAT, 0);
    qvAddEvalFn("qvRobotY", qvRobotY, QV_FLOAT, 0);
    qvAddEvalFn("qvRobotTh", qvRobotTh, QV_FLOAT, 0);
  });
}
