/*
 * Runs a robot client on a background thread that repeats a fixed 100 ms cycle under the robot
 * lock. Each cycle advances a connection state machine: the port is opened, a three-step sync
 * handshake runs, and once connected, timeouts watch for silence and for garbage bytes. The cycle
 * also reads and dispatches packets, runs sensor tasks, sends motion commands, runs user tasks and
 * refreshes per-second packet counts. Motion commands come either from direct commands or from
 * prioritized actions. Status packets turn 15-bit wheel positions into an encoder pose, which is
 * mapped into the global pose through a transform kept in Impl. Public ZrRobot methods change the
 * same state under the same lock, and a process-wide set of live robots lets all of them be
 * stopped together.
 */
#include "ZrRobot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RobotRegistry.h"
#include "ZrCommands.h"
#include "ZrLaserScanner.h"
#include "ZrLog.h"
#include "ZrPacket.h"
#include "ZrSonarDevice.h"
#include "ZrThread.h"
#include "ZrUtil.h"

namespace {
// Period of one cycle: runThread spaces cycle starts this far apart, and getCycleTime reports it.
const unsigned int kCycleMs = 100;
// The peer is taken as gone after this long without a valid packet.
const long long kSilenceMs = 2000;
// Opening and handshake together must finish within this.
const long long kHandshakeMs = 5000;
// Bytes that are not robot packets, in a row, before the peer is taken as talking
// something else.
const unsigned long kMaxGarbage = 1000;
// The first handshake packet is repeated after this long without an answer.
const long long kSyncRepeatMs = 1000;
// At most this much is read in one cycle; the rest waits for the next.
const unsigned int kMaxReadPerCycle = 65536;

// One task run each cycle; addTask keeps each list sorted by position.
struct TaskEntry {
  std::string name;
  int position;
  unsigned long order;
  ZrFunctor *functor;
  // When non-null, set to 1 after each call of the functor.
  int *state;
};

// One action; the list is kept by descending priority, and equal priorities stay in the order they
// were added.
struct ActionEntry {
  ZrAction *action;
  int priority;
  unsigned long order;
};

// Drives Impl::cycle in a loop; its destructor stops the loop and joins before Impl's other
// members go away.
class RobotThread : public ZrThread {
 public:
  explicit RobotThread(ZrRobot::Impl *impl) : myImpl(impl) {}
  ~RobotThread() override {
    stopRunning();
    join(10000);
  }
  void *runThread(void *) override;

 private:
  ZrRobot::Impl *myImpl;
};

// Function-local static, created on first use; it guards the registry set below.
std::mutex &robotsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Every constructed ZrRobot that has not yet been destroyed, filled and emptied by registerRobot
// and unregisterRobot.
std::set<ZrRobot *> &robots() {
  static std::set<ZrRobot *> all;
  return all;
}

// The laser's scan, range and mounting from the robot's parameter file. The range is held
// within an unsigned int: a parameter file may give any positive number.
void applyLaserParams(ZrLaserScanner *laser, const ZrRobotParams &params) {
  if (params.hasLaserAngles) laser->setAnglesFromParams(params.lrfStartAngle, params.lrfEndAngle, params.lrfIncAngle);
  // 4294967295 is the largest unsigned int, so a range of 5e9 from a file becomes 4294967295
  // instead of wrapping.
  laser->setMaxRange(static_cast<unsigned int>(std::min(params.lrfMaxRange, 4294967295.0)));
  laser->setMounting(params.lrfRobotX, params.lrfRobotY);
}
}  // namespace

// State shared by the cycle thread and the public methods. Plain fields are only touched under the
// robot lock; the atomics are also read without it.
struct ZrRobot::Impl {
  // SYNC0, SYNC1 and SYNC2 are consecutive, so handlePacket gets the expected packet type as state
  // - SYNC0 and advances with state + 1.
  enum ConnState { IDLE, REQUESTED, OPENING, SYNC0, SYNC1, SYNC2, CONNECTED };

  explicit Impl(ZrRobot *robot) : self(robot), thread(this) {
    // All MAX_SONARS slots exist from the start, placed by the default parameters, so
    // getSonarReading can hand out pointers before any handshake.
    sonars.resize(ZrRobotParams::MAX_SONARS);
    for (int i = 0; i < ZrRobotParams::MAX_SONARS; ++i)
      sonars[static_cast<size_t>(i)].setSensorPosition(params.sonarX[i], params.sonarY[i], params.sonarTh[i]);
  }

  ZrRobot *self;
  RobotThread thread;
  // When true, failConnection also stops the cycle thread.
  std::atomic<bool> stopIfNotConnected{false};
  // Read by runThread after its loop ends, to decide whether to close the session.
  std::atomic<bool> disconnectOnStop{true};
  std::atomic<unsigned long> cycleCount{0};
  std::atomic<long> lastCycleUs{0};

  std::vector<TaskEntry> sensorTasks;
  std::vector<TaskEntry> userTasks;
  std::vector<ActionEntry> actions;
  // Copies reused from cycle to cycle, so tasks and actions can change the lists while they are
  // being run.
  std::vector<TaskEntry> taskSnapshot;
  std::vector<ActionEntry> actionSnapshot;
  // Shared by both task lists and the action list.
  unsigned long nextOrder = 0;

  ZrDeviceConnection *connection = nullptr;
  // Atomic so that isTryingToConnect and the cycle can read it without the lock.
  std::atomic<int> connState{IDLE};
  // Set once per attempt, in REQUESTED; it covers both the opening and the handshake.
  long long attemptDeadlineMs = 0;
  long long lastPacketMs = 0;
  // Limits each attempt to one CLOSE sent during the handshake; cleared in REQUESTED.
  bool closeSentInHandshake = false;
  long long lastSyncSendMs = 0;
  std::string lastError;
  ZrPacketReceiver receiver;
  // readAndDispatch keeps reading while each read fills this buffer.
  std::vector<char> readBuffer = std::vector<char>(4096);

  ZrRobotParams params;
  // False until the first handshake, so getNumSonar reports 0 before then.
  bool paramsLoaded = false;
  std::string robotName, robotClass, robotSubclass;

  // Odometry: 15-bit positions unwrapped into running counts.
  bool firstStatus = true;
  int lastRawX = 0, lastRawY = 0;
  // Unwrapped wheel counts that grow beyond the 15-bit raw values.
  long long countX = 0, countY = 0;
  ZrPose encoderPose;
  // Goes up once per connection, on its first status packet, when the odometry restarts.
  unsigned long odometrySession = 0;
  // global = R(transTh) encoder + (transX, transY)
  double transTh = 0, transX = 0, transY = 0;

  std::vector<ZrSensorReading> sonars;
  ZrSonarDevice *sonar = nullptr;
  ZrLaserScanner *laser = nullptr;
  std::vector<ZrRangeDevice *> devices;

  // Chooses between the direct-command branch and the action branch of sendMotion.
  std::atomic<bool> directMotion{false};
  bool directVelSet = false;
  double directVel = 0;
  bool directHeadingSet = false;
  double directHeadingTarget = 0;
  bool pendingDeltaSet = false;
  double pendingDelta = 0;
  bool directRotStop = false;
  bool enableRequested = false;
  // -1 means no SETRV has been sent on this connection.
  double lastRotLimit = -1;

  // 0 means the counting window has not started yet.
  long long secondStartMs = 0;
  int motorPacThisSecond = 0, sonarPacThisSecond = 0;
  // Counts of the last completed one-second window, readable without the lock.
  std::atomic<int> motorPacCount{0}, sonarPacCount{0};

  void cycle();
  void runTasks(std::vector<TaskEntry> &tasks);
  void handleConnection(long long nowMs);
  void readAndDispatch(long long nowMs, bool *failed);
  void handlePacket(const unsigned char *payload, unsigned int length, long long nowMs);
  void handleStatus(const unsigned char *payload, unsigned int length);
  void handleLaser(const unsigned char *payload, unsigned int length);
  void finishHandshake(const unsigned char *payload, unsigned int length, long long nowMs);
  void failConnection(const std::string &message);
  void sendMotion();
  bool send(const std::string &frame);
  void configureLaser();
  void doDisconnect(bool sendClose);
  std::string portName() const { return connection ? connection->getPortName() : std::string("no connection"); }
  ZrPose toGlobal(const ZrPose &encoder) const;
  void updatePacCounts(long long nowMs);
};

// Each target start time is the previous target plus 100 ms, not the last end plus 100 ms, so
// short cycles do not add drift. For example, with targets at 0 and 100, a cycle ending at 40
// sleeps until 100. The whole cycle runs under the robot lock.
void *RobotThread::runThread(void *) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now();
  while (getRunning()) {
    Clock::time_point start = Clock::now();
    myImpl->self->lock();
    myImpl->cycle();
    myImpl->self->unlock();
    Clock::time_point end = Clock::now();
    myImpl->lastCycleUs = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
    next += std::chrono::milliseconds(kCycleMs);
    // A cycle that overran is not made up for: the next one starts now.
    if (next < end) next = end;
    // Waits until the next target start, as described in the method comment.
    std::this_thread::sleep_until(next);
  }
  // After the loop ends, the session is closed under the lock unless stopRunning(false) asked to
  // keep it.
  myImpl->self->lock();
  if (myImpl->disconnectOnStop) myImpl->doDisconnect(true);
  myImpl->self->unlock();
  return nullptr;
}

// Rotates the encoder pose by transTh, then shifts it by (transX, transY). Example: transTh 90,
// trans (1000, 0) and encoder (100, 0, 0) give c 0 and s 1, so x = 1000 + 0 = 1000, y = 0 + 100 =
// 100 and th = 90. The heading is not normalized here.
ZrPose ZrRobot::Impl::toGlobal(const ZrPose &encoder) const {
  double c = ZrMath::cos(transTh), s = ZrMath::sin(transTh);
  ZrPose global;
  global.setPose(transX + encoder.getX() * c - encoder.getY() * s, transY + encoder.getX() * s + encoder.getY() * c,
                 encoder.getTh() + transTh);
  return global;
}

void ZrRobot::Impl::runTasks(std::vector<TaskEntry> &tasks) {
  // A task may add tasks; the run works on a copy of the list.
  taskSnapshot = tasks;
  for (TaskEntry &task : taskSnapshot) {
    task.functor->invoke();
    if (task.state != nullptr) *task.state = 1;
  }
}

// Publishes the counts once a window of at least 1000 ms has passed. For example, with a window
// starting at 5000, the cycle at 6010 publishes the counts and starts a new window at 6010.
void ZrRobot::Impl::updatePacCounts(long long nowMs) {
  if (secondStartMs == 0) secondStartMs = nowMs;
  if (nowMs - secondStartMs >= 1000) {
    motorPacCount = motorPacThisSecond;
    sonarPacCount = sonarPacThisSecond;
    motorPacThisSecond = sonarPacThisSecond = 0;
    secondStartMs = nowMs;
  }
  if (laser) laser->cycleTick(nowMs);
}

// Packets are handled first, so sensor tasks see this cycle's data. Motion is computed after the
// sensor tasks and before the user tasks.
void ZrRobot::Impl::cycle() {
  long long nowMs = ZrUtil::getTimeMs();
  cycleCount++;
  handleConnection(nowMs);
  runTasks(sensorTasks);
  sendMotion();
  runTasks(userTasks);
  updatePacCounts(nowMs);
}

bool ZrRobot::Impl::send(const std::string &frame) {
  // Returns false without a connection or with an empty frame; otherwise it returns what write
  // returns.
  if (connection == nullptr || frame.empty()) return false;
  return connection->write(frame.data(), static_cast<unsigned int>(frame.size()));
}

// Logs and records the error, closes the port and clears the robot's velocities. Stopping the
// thread only ends its loop after the current cycle.
void ZrRobot::Impl::failConnection(const std::string &message) {
  ZrLog::log(0, "%s", message.c_str());
  lastError = message;
  if (connection) connection->close();
  receiver.reset();
  // The flag before the state: whoever sees the attempt over finds the robot
  // disconnected.
  self->myIsConnected = false;
  self->myVel = 0;
  self->myRotVel = 0;
  connState = IDLE;
  if (stopIfNotConnected) thread.stopRunning();
}

// Does nothing when IDLE. The close command is only sent on an established session; a half-done
// attempt is just closed.
void ZrRobot::Impl::doDisconnect(bool sendClose) {
  int state = connState;
  if (state == IDLE) return;
  if (state == CONNECTED && sendClose) {
    // A close request with a positive argument sends the robot back to listening.
    send(ZrRobotPacket::commandInt(ZrCommands::CLOSE, 1));
  }
  if (connection) connection->close();
  receiver.reset();
  // Logged before the flags flip, so whoever sees the robot disconnected also finds
  // the message.
  if (state == CONNECTED) ZrLog::log(0, "Disconnected from the robot on %s", portName().c_str());
  self->myIsConnected = false;
  self->myVel = 0;
  self->myRotVel = 0;
  connState = IDLE;
}

// The states can fall through within one cycle: REQUESTED becomes OPENING, and an open that
// completes sends SYNC0 and reads in the same cycle.
void ZrRobot::Impl::handleConnection(long long nowMs) {
  int state = connState;
  if (state == IDLE) return;
  if (connection == nullptr) {
    failConnection("Could not connect to the robot: no connection is set");
    return;
  }
  if (state == REQUESTED) {
    lastError.clear();
    receiver.reset();
    closeSentInHandshake = false;
    attemptDeadlineMs = nowMs + kHandshakeMs;
    ZrDeviceConnection::OpenStatus status = connection->beginOpen();
    if (status == ZrDeviceConnection::STATUS_OPEN_FAILED) {
      failConnection("Could not connect to " + portName() + ": " + connection->getLastError());
      return;
    }
    connState = state = OPENING;
  }
  if (state == OPENING) {
    ZrDeviceConnection::OpenStatus status = connection->continueOpen();
    if (status == ZrDeviceConnection::STATUS_OPEN_FAILED) {
      failConnection("Could not connect to " + portName() + ": " + connection->getLastError());
      return;
    }
    if (status != ZrDeviceConnection::STATUS_OPEN) {
      if (nowMs > attemptDeadlineMs) failConnection("Could not connect to " + portName() + ": no answer within 5 seconds");
      return;
    }
    lastPacketMs = nowMs;
    send(ZrRobotPacket::command(ZrCommands::SYNC0));
    lastSyncSendMs = nowMs;
    connState = state = SYNC0;
  }
  bool failed = false;
  readAndDispatch(nowMs, &failed);
  // failConnection already set the state to IDLE.
  if (failed) return;
  // Read again, since the packets just handled may have moved the handshake on or finished it.
  state = connState;
  if (state == SYNC0 || state == SYNC1 || state == SYNC2) {
    // A first packet can be lost (a serial line is flushed when the robot opens it):
    // ask again while nothing comes back.
    if (state == SYNC0 && nowMs - lastSyncSendMs >= kSyncRepeatMs) {
      send(ZrRobotPacket::command(ZrCommands::SYNC0));
      lastSyncSendMs = nowMs;
    }
    // Garbage is checked before the deadline, so a peer speaking another protocol gets the more
    // specific message.
    if (receiver.getBadBytesSinceGood() > kMaxGarbage)
      failConnection("Could not connect to " + portName() + ": the other end does not answer with robot packets");
    else if (nowMs > attemptDeadlineMs)
      failConnection("Could not connect to " + portName() + ": no answer to the handshake within 5 seconds");
    return;
  }
  // Watchdogs on an established session: more than kMaxGarbage unparsed bytes, or more than 2000
  // ms since a valid packet.
  if (state == CONNECTED) {
    if (receiver.getBadBytesSinceGood() > kMaxGarbage)
      failConnection("Lost connection to the robot on " + portName() + ": " +
                     std::to_string(receiver.getBadBytesSinceGood()) + " bytes that are not robot packets");
    else if (nowMs - lastPacketMs > kSilenceMs)
      failConnection("Lost connection to the robot on " + portName() + ": no packet for 2 seconds");
  }
}

// Reads in 4096-byte pieces. It stops on a read that returns 0, on one that does not fill the
// buffer, or once 65536 bytes are read (16 full reads). A read error fails the connection. If a
// packet handler leaves the state IDLE, the rest of that read is not fed to the receiver.
void ZrRobot::Impl::readAndDispatch(long long nowMs, bool *failed) {
  unsigned int total = 0;
  while (total < kMaxReadPerCycle) {
    int n = connection->read(readBuffer.data(), static_cast<unsigned int>(readBuffer.size()));
    if (n < 0) {
      std::string why = connection->getLastError();
      if (connState == CONNECTED)
        failConnection("Lost connection to the robot on " + portName() + ": " + why);
      else
        failConnection("Could not connect to " + portName() + ": " + why);
      *failed = true;
      return;
    }
    if (n == 0) break;
    total += static_cast<unsigned int>(n);
    for (int i = 0; i < n; ++i) {
      // feed returns true once a whole packet has been collected.
      if (!receiver.feed(static_cast<unsigned char>(readBuffer[static_cast<size_t>(i)]))) continue;
      handlePacket(receiver.getPayload(), receiver.getPayloadLength(), nowMs);
      if (connState == IDLE) {
        *failed = true;
        return;
      }
    }
    if (static_cast<size_t>(n) < readBuffer.size()) break;
  }
}

// During the handshake, a packet of the expected type moves to the next step. For example, in
// SYNC1 a type-1 packet sends command number 2 and moves to SYNC2, and in SYNC2 a type-2 packet
// finishes the handshake. Other types of 2 or less, or 255, restart the handshake; other types are
// ignored. Once connected, any packet counts as a sign of life, even one of an unknown type.
void ZrRobot::Impl::handlePacket(const unsigned char *payload, unsigned int length, long long nowMs) {
  int state = connState;
  int type = payload[0];
  if (state == SYNC0 || state == SYNC1 || state == SYNC2) {
    int expected = state - SYNC0;
    // type < 2 leaves type 2 to the branch that finishes the handshake.
    if (type == expected && type < 2) {
      send(ZrRobotPacket::command(type + 1));
      lastSyncSendMs = nowMs;
      connState = state + 1;
    } else if (type == 2 && expected == 2) {
      finishHandshake(payload, length, nowMs);
    } else if (type == 255 || type <= 2) {
      // Out of step: start the handshake over.
      send(ZrRobotPacket::command(ZrCommands::SYNC0));
      lastSyncSendMs = nowMs;
      connState = SYNC0;
    } else if ((type == 0x32 || type == 0x33) && !closeSentInHandshake) {
      // The robot still serves an earlier client that left without a word (a serial
      // line never tells it): ask it to close that session, then shake hands anew.
      // The close is dispatched with whatever follows it in the same read, so the new
      // handshake waits a little.
      closeSentInHandshake = true;
      send(ZrRobotPacket::commandInt(ZrCommands::CLOSE, 1));
      // Makes the SYNC0 repeat due 500 ms from now. For example, at now = 10000 this gives 9500,
      // and the repeat fires at 10500.
      lastSyncSendMs = nowMs - kSyncRepeatMs + 500;
      connState = SYNC0;
    }
    return;
  }
  if (state != CONNECTED) return;
  lastPacketMs = nowMs;
  if (type == 0x32 || type == 0x33)
    handleStatus(payload, length);
  else if (type == 0x60)
    handleLaser(payload, length);
}

// After the type byte, the payload holds three strings: name, class and subclass. The parameters
// are reloaded and the sonars are cleared to range -1. The laser is marked for reconfiguring, the
// odometry restarts and leftover direct commands are dropped; the directMotion flag itself is
// kept. Then OPEN, the polling order and ENABLE are sent.
void ZrRobot::Impl::finishHandshake(const unsigned char *payload, unsigned int length, long long nowMs) {
  ZrPacketReader reader(payload, length);
  reader.byte();
  robotName = reader.str();
  robotClass = reader.str();
  robotSubclass = reader.str();

  params = ZrRobotParams();
  std::string file = ZrRobotParams::fileForSubclass(robotSubclass);
  if (!file.empty() && params.load(file)) {
    ZrLog::log(1, "Robot parameters from %s", file.c_str());
  } else {
    // Reset again so that a load that failed partway leaves nothing behind.
    params = ZrRobotParams();
    ZrLog::log(1, "No parameter file for robot subclass \"%s\"; using the defaults", robotSubclass.c_str());
  }
  paramsLoaded = true;
  for (int i = 0; i < ZrRobotParams::MAX_SONARS; ++i) {
    sonars[static_cast<size_t>(i)].setSensorPosition(params.sonarX[i], params.sonarY[i], params.sonarTh[i]);
    sonars[static_cast<size_t>(i)].newData(-1, 0, 0, 0);
  }
  if (laser) {
    applyLaserParams(laser, params);
    laser->setNeedsConfigure(true);
  }
  firstStatus = true;
  directVelSet = directHeadingSet = pendingDeltaSet = directRotStop = false;
  lastRotLimit = -1;

  send(ZrRobotPacket::command(ZrCommands::OPEN));
  // The first sonarNum characters set the order in which the sonars fire. For example, sonarNum 8
  // gives "01234567"; a count above 24 gives all 24.
  std::string order = std::string("0123456789ABCDEFGHIJKLMN").substr(0, static_cast<size_t>(params.sonarNum));
  send(ZrRobotPacket::commandStr(ZrCommands::POLLING, order.c_str()));
  send(ZrRobotPacket::commandInt(ZrCommands::ENABLE, 1));
  // Announced before the flag flips, so whoever sees the robot connected also finds
  // the message in the log.
  ZrLog::log(0, "Connected to robot %s (%s %s) on %s", robotName.c_str(), robotClass.c_str(), robotSubclass.c_str(),
             portName().c_str());
  lastPacketMs = nowMs;
  lastError.clear();
  // The flag before the state: whoever sees the attempt over finds the robot connected.
  self->myIsConnected = true;
  connState = CONNECTED;
}

// Packets shorter than 20 bytes are ignored. The positions are masked to 15 bits and the readings
// start after the fixed fields.
void ZrRobot::Impl::handleStatus(const unsigned char *payload, unsigned int length) {
  if (length < 20) return;
  ZrPacketReader reader(payload, length);
  reader.byte();
  int rawX = static_cast<int>(reader.uint2() & 0x7FFF);
  int rawY = static_cast<int>(reader.uint2() & 0x7FFF);
  int rawTh = reader.sint();
  int left = reader.sint();
  int right = reader.sint();
  int battery = reader.byte();
  int stall = static_cast<int>(reader.uint2());
  reader.sint();  // control heading
  reader.sint();
  reader.byte();  // compass
  int numReadings = reader.byte();

  if (firstStatus) {
    // The first packet sign-extends the raw values: anything from 16384 upward counts as negative,
    // so 32767 becomes -1.
    countX = rawX >= 16384 ? rawX - 32768 : rawX;
    countY = rawY >= 16384 ? rawY - 32768 : rawY;
  } else {
    // Steps are taken as the shorter way around the 32768 range. For example, a last value of
    // 32760 and a new value of 5 give dx = -32755, which becomes +13.
    int dx = rawX - lastRawX, dy = rawY - lastRawY;
    if (dx > 16383) dx -= 32768;
    if (dx < -16384) dx += 32768;
    if (dy > 16383) dy -= 32768;
    if (dy < -16384) dy += 32768;
    countX += dx;
    countY += dy;
  }
  lastRawX = rawX;
  lastRawY = rawY;
  // Counts are scaled by distConvFactor; the heading is rawTh times angleConvFactor, turned from
  // radians into degrees.
  encoderPose.setPose(countX * params.distConvFactor, countY * params.distConvFactor,
                      ZrMath::radToDeg(rawTh * params.angleConvFactor));
  // Chooses the transform so that toGlobal(encoderPose) equals the global pose from before this
  // connection.
  if (firstStatus) {
    // A new connection starts the odometry at zero: keep the global pose where it was.
    ZrPose global = self->myGlobalPose;
    transTh = ZrMath::subAngle(global.getTh(), encoderPose.getTh());
    double c = ZrMath::cos(transTh), s = ZrMath::sin(transTh);
    transX = global.getX() - (encoderPose.getX() * c - encoderPose.getY() * s);
    transY = global.getY() - (encoderPose.getX() * s + encoderPose.getY() * c);
    ++odometrySession;
    firstStatus = false;
  }
  self->myGlobalPose = toGlobal(encoderPose);
  // Speed is the mean of the two wheels; turn rate comes from half their difference times
  // diffConvFactor.
  self->myVel = (left + right) / 2.0 * params.velConvFactor;
  self->myRotVel = ZrMath::radToDeg((right - left) / 2.0 * params.velConvFactor * params.diffConvFactor);
  // The battery byte is in tenths: 125 becomes 12.5.
  self->myBatteryVoltage = battery / 10.0;
  self->myStallValue = stall;
  motorPacThisSecond++;

  if (numReadings > 0) sonarPacThisSecond++;
  const ZrPose pose = self->myGlobalPose;
  double c = ZrMath::cos(pose.getTh()), s = ZrMath::sin(pose.getTh());
  // Each reading takes 3 bytes, and the loop stops when fewer remain. Sonar numbers outside
  // 0..sonarNum-1 are skipped.
  for (int i = 0; i < numReadings && reader.left() >= 3; ++i) {
    int num = reader.byte();
    int units = static_cast<int>(reader.uint2());
    if (num < 0 || num >= params.sonarNum) continue;
    ZrSensorReading &reading = sonars[static_cast<size_t>(num)];
    // The range is truncated to an int.
    int range = static_cast<int>(units * params.rangeConvFactor);
    // The echo point is the sensor position plus range along the sensor's direction, in the robot
    // frame; the next two lines rotate and shift it by the global pose.
    double rx = reading.getSensorX() + range * reading.getSensorDX();
    double ry = reading.getSensorY() + range * reading.getSensorDY();
    double wx = pose.getX() + rx * c - ry * s;
    double wy = pose.getY() + rx * s + ry * c;
    reading.newData(range, wx, wy, cycleCount);
    reading.setPoseTaken(pose);
    if (sonar) sonar->addReading(range, wx, wy);
  }
}

void ZrRobot::Impl::handleLaser(const unsigned char *payload, unsigned int length) {
  // Packets are dropped without a laser or when shorter than 12 bytes.
  if (laser == nullptr || length < 12) return;
  ZrPacketReader reader(payload, length);
  reader.byte();
  reader.sint();
  reader.sint();
  reader.sint();
  int total = reader.sint();
  int first = reader.sint();
  int count = reader.byte();
  // At most 100 ranges fit the stack array, and 2 bytes per range must remain; otherwise the
  // packet is dropped.
  if (count > 100 || reader.left() < static_cast<unsigned int>(2 * count)) return;
  int ranges[100];
  for (int i = 0; i < count; ++i) ranges[i] = static_cast<int>(reader.uint2());
  laser->processPacket(total, first, ranges, count, self->myGlobalPose);
}

// Runs only when the laser has been marked for configuring. The angles are read and the flag is
// cleared under the device lock, and the three commands are sent after unlocking. The increment is
// sent times 100, so 0.5 becomes 50.
void ZrRobot::Impl::configureLaser() {
  if (laser == nullptr || !laser->needsConfigure()) return;
  laser->lockDevice();
  long start = std::lround(laser->getStartAngle());
  long end = std::lround(laser->getEndAngle());
  long step = std::lround(laser->getIncrement() * 100);
  laser->setNeedsConfigure(false);
  laser->unlockDevice();
  send(ZrRobotPacket::commandInt(ZrCommands::GRIPPERVAL, static_cast<int>(start)));
  send(ZrRobotPacket::commandInt(ZrCommands::GRIPPERPACREQUEST, static_cast<int>(end)));
  send(ZrRobotPacket::commandInt(ZrCommands::LRFINC, static_cast<int>(step)));
}

// In direct mode nothing is sent unless connected. In action mode the actions are still fired
// every cycle, but the result is only sent when connected. ENABLE and the laser setup sit after
// both early returns, so they wait until there is a connection.
void ZrRobot::Impl::sendMotion() {
  bool connected = connState == CONNECTED;
  double robotTh = self->myGlobalPose.getTh();
  if (directMotion) {
    if (!connected) return;
    if (pendingDeltaSet) {
      // A turn asked for during a turn adds to the turn's target, so repeated small
      // turns add up whatever the robot has reached meanwhile.
      double from = directHeadingSet ? directHeadingTarget : encoderPose.getTh();
      directHeadingTarget = ZrMath::addAngle(from, pendingDelta);
      directHeadingSet = true;
      directRotStop = false;
      pendingDeltaSet = false;
      pendingDelta = 0;
    }
    if (directVelSet) send(ZrRobotPacket::commandInt(ZrCommands::VEL, static_cast<int>(std::lround(directVel))));
    if (directHeadingSet)
      send(ZrRobotPacket::commandInt(ZrCommands::HEAD, static_cast<int>(std::lround(directHeadingTarget))));
    else if (directRotStop)
      send(ZrRobotPacket::commandInt(ZrCommands::RVEL, 0));
  } else {
    // Actions by priority: those of one priority are averaged, and each priority
    // merges into what the higher ones left.
    actionSnapshot = actions;
    // Starts empty; each priority's firing sees what the higher priorities already merged into it.
    ZrActionDesired final;
    size_t i = 0;
    while (i < actionSnapshot.size()) {
      int priority = actionSnapshot[i].priority;
      ZrActionDesired level;
      int count = 0;
      for (; i < actionSnapshot.size() && actionSnapshot[i].priority == priority; ++i) {
        ZrAction *action = actionSnapshot[i].action;
        if (!action->isActive()) continue;
        ZrActionDesired *wish = action->fire(final);
        if (wish == nullptr) continue;
        ZrActionDesired copy = *wish;
        copy.accountForRobotHeading(robotTh);
        if (count == 0) {
          level = copy;
          level.startAverage();
        } else {
          level.addAverage(&copy);
        }
        count++;
      }
      if (count > 0) {
        level.endAverage();
        final.merge(&level);
      }
    }
    if (!connected) return;
    double vel = 0;
    if (final.getVelStrength() > ZrActionDesired::NO_STRENGTH) vel = final.getVel();
    // Clamps the speed. For example, -500 with a maximum negative speed of 200 becomes -200.
    if (final.getMaxVelStrength() > ZrActionDesired::NO_STRENGTH && vel > final.getMaxVel()) vel = final.getMaxVel();
    if (final.getMaxNegVelStrength() > ZrActionDesired::NO_STRENGTH && vel < -std::fabs(final.getMaxNegVel()))
      vel = -std::fabs(final.getMaxNegVel());
    // Without an action limit, the parameter file's maximum turn rate is used.
    double rotLimit = final.getMaxRotVelStrength() > ZrActionDesired::NO_STRENGTH ? std::fabs(final.getMaxRotVel())
                                                                                  : params.maxRVelocity;
    // SETRV is only sent when the rounded limit changes, and not on a connection where no action
    // has limited the turn rate yet. For example, an action limit of 40 sends 40; once no action
    // limits it, 300 from the parameters is sent.
    if (std::lround(rotLimit) != std::lround(lastRotLimit) &&
        (lastRotLimit >= 0 || final.getMaxRotVelStrength() > ZrActionDesired::NO_STRENGTH)) {
      send(ZrRobotPacket::commandInt(ZrCommands::SETRV, static_cast<int>(std::lround(rotLimit))));
      lastRotLimit = rotLimit;
    }
    send(ZrRobotPacket::commandInt(ZrCommands::VEL, static_cast<int>(std::lround(vel))));
    // The heading target is the encoder heading plus the delta; without a wanted heading change,
    // each cycle sends a turn rate of 0.
    if (final.getDeltaHeadingStrength() > ZrActionDesired::NO_STRENGTH) {
      double target = ZrMath::addAngle(encoderPose.getTh(), final.getDeltaHeading());
      send(ZrRobotPacket::commandInt(ZrCommands::HEAD, static_cast<int>(std::lround(target))));
    } else {
      send(ZrRobotPacket::commandInt(ZrCommands::RVEL, 0));
    }
  }
  if (enableRequested) {
    send(ZrRobotPacket::commandInt(ZrCommands::ENABLE, 1));
    enableRequested = false;
  }
  configureLaser();
}

// ---------------------------------------------------------------- ZrRobot

ZrRobot::ZrRobot()
    : myIsConnected(false),
      myGlobalPose(0, 0, 0),
      myBatteryVoltage(0),
      myStallValue(0),
      myVel(0),
      myRotVel(0),
      myImpl(new Impl(this)) {
  // Makes the robot reachable by stopAllRobots.
  zr_internal::registerRobot(this);
}

// Unregistering first keeps stopAllRobots away from a robot being torn down. After the join, the
// disconnect is a no-op if the thread already closed the session.
ZrRobot::~ZrRobot() {
  zr_internal::unregisterRobot(this);
  stopRunning(true);
  myImpl->thread.join(10000);
  lock();
  myImpl->doDisconnect(true);
  // Actions and devices that outlive the robot must not call back into it.
  for (ActionEntry &entry : myImpl->actions) entry.action->setRobot(nullptr);
  for (ZrRangeDevice *device : myImpl->devices) device->setRobot(nullptr);
  if (myImpl->connection != nullptr && myImpl->connection->getRobot() == this) myImpl->connection->setRobot(nullptr);
  unlock();
  delete myImpl;
}

// The flag is stored even when the thread is already running. A finished thread is joined before a
// new one is created.
void ZrRobot::runAsync(bool stopRunIfNotConnected) {
  myImpl->stopIfNotConnected = stopRunIfNotConnected;
  if (myImpl->thread.getRunning()) return;
  myImpl->thread.join(10000);
  myImpl->disconnectOnStop = true;
  myImpl->thread.create();
}

bool ZrRobot::isRunning() const { return myImpl->thread.getRunning(); }

// A running thread closes the session itself after its loop ends; otherwise, the session is closed
// here.
void ZrRobot::stopRunning(bool doDisconnect) {
  myImpl->disconnectOnStop = doDisconnect;
  if (myImpl->thread.getRunning()) {
    myImpl->thread.stopRunning();
  } else if (doDisconnect) {
    lock();
    myImpl->doDisconnect(true);
    unlock();
  }
}

unsigned int ZrRobot::getCycleTime() const { return kCycleMs; }

unsigned long ZrRobot::getCycleCount() const { return myImpl->cycleCount; }

long ZrRobot::getLastCycleUSec() const { return myImpl->lastCycleUs; }

namespace {
// upper_bound places the new entry after all entries of equal position. For example, adding
// position 50 to [10, 50, 50] puts it after the second 50. A null name is stored as an empty
// string.
bool addTask(std::vector<TaskEntry> &list, unsigned long order, const char *name, int position, ZrFunctor *functor,
             int *state) {
  if (functor == nullptr) {
    ZrLog::log(0, "ZrRobot: task \"%s\" has no functor; not added", name ? name : "");
    return false;
  }
  TaskEntry entry{name ? name : "", position, order, functor, state};
  auto place = std::upper_bound(list.begin(), list.end(), entry, [](const TaskEntry &a, const TaskEntry &b) {
    return a.position < b.position;
  });
  list.insert(place, entry);
  return true;
}
}  // namespace

bool ZrRobot::addSensorInterpTask(const char *name, int position, ZrFunctor *functor, int *state) {
  lock();
  bool added = addTask(myImpl->sensorTasks, myImpl->nextOrder++, name, position, functor, state);
  unlock();
  return added;
}

bool ZrRobot::addUserTask(const char *name, int position, ZrFunctor *functor, int *state) {
  lock();
  bool added = addTask(myImpl->userTasks, myImpl->nextOrder++, name, position, functor, state);
  unlock();
  return added;
}

// Higher priority goes first; the same action can be added more than once.
bool ZrRobot::addAction(ZrAction *action, int priority) {
  if (action == nullptr) return false;
  lock();
  action->setRobot(this);
  ActionEntry entry{action, priority, myImpl->nextOrder++};
  auto place = std::upper_bound(myImpl->actions.begin(), myImpl->actions.end(), entry,
                                [](const ActionEntry &a, const ActionEntry &b) { return a.priority > b.priority; });
  myImpl->actions.insert(place, entry);
  unlock();
  return true;
}

// Removes every entry of that action, and clears the action's robot only if it still points here.
bool ZrRobot::remAction(ZrAction *action) {
  lock();
  auto end = std::remove_if(myImpl->actions.begin(), myImpl->actions.end(),
                            [action](const ActionEntry &entry) { return entry.action == action; });
  bool found = end != myImpl->actions.end();
  myImpl->actions.erase(end, myImpl->actions.end());
  if (found && action->getRobot() == this) action->setRobot(nullptr);
  unlock();
  return found;
}

// Setting the same connection again does nothing. A new one first closes the session on the old
// one and detaches the old one from this robot.
void ZrRobot::setDeviceConnection(ZrDeviceConnection *connection) {
  lock();
  if (connection != myImpl->connection) {
    myImpl->doDisconnect(true);
    if (myImpl->connection != nullptr && myImpl->connection->getRobot() == this) myImpl->connection->setRobot(nullptr);
    myImpl->connection = connection;
    if (connection != nullptr) connection->setRobot(this);
  }
  unlock();
}

ZrDeviceConnection *ZrRobot::getDeviceConnection() const { return myImpl->connection; }

// Only requests the connection; the open and the handshake happen in later cycles, so the cycle
// thread must be running.
bool ZrRobot::asyncConnect() {
  lock();
  bool started = false;
  if (myImpl->connection == nullptr) {
    ZrLog::log(0, "Cannot connect: no robot connection is set");
  } else if (myImpl->connState != Impl::IDLE) {
    ZrLog::log(0, "Cannot connect: already %s", myImpl->connState == Impl::CONNECTED ? "connected" : "connecting");
  } else if (!myImpl->thread.getRunning()) {
    ZrLog::log(0, "Cannot connect: the robot cycle is not running");
  } else {
    myImpl->lastError.clear();
    myImpl->connState = Impl::REQUESTED;
    started = true;
  }
  unlock();
  return started;
}

// Returns whether the robot was connected or connecting.
bool ZrRobot::disconnect() {
  lock();
  bool was = myImpl->connState != Impl::IDLE;
  myImpl->doDisconnect(true);
  unlock();
  return was;
}

// Reads the atomic without the lock; true from the request until the handshake succeeds or fails.
bool ZrRobot::isTryingToConnect() const {
  int state = myImpl->connState;
  return state != Impl::IDLE && state != Impl::CONNECTED;
}

std::string ZrRobot::getLastConnectionError() const {
  const_cast<ZrRobot *>(this)->lock();
  std::string error = myImpl->lastError;
  const_cast<ZrRobot *>(this)->unlock();
  return error;
}

void ZrRobot::enableMotors() {
  lock();
  myImpl->enableRequested = true;
  unlock();
}

// Switches to direct motion with speed 0 and a turn-rate stop, dropping any heading target or
// pending turn.
void ZrRobot::stop() {
  lock();
  myImpl->directMotion = true;
  myImpl->directVelSet = true;
  myImpl->directVel = 0;
  myImpl->directHeadingSet = false;
  myImpl->pendingDeltaSet = false;
  myImpl->pendingDelta = 0;
  myImpl->directRotStop = true;
  unlock();
}

void ZrRobot::setVel(double velocity) {
  lock();
  myImpl->directMotion = true;
  myImpl->directVelSet = true;
  myImpl->directVel = velocity;
  unlock();
}

// Turns add up until the next cycle: 10 and then 15 become one pending turn of 25.
void ZrRobot::setDeltaHeading(double deltaHeading) {
  lock();
  myImpl->directMotion = true;
  myImpl->pendingDeltaSet = true;
  myImpl->pendingDelta += deltaHeading;
  unlock();
}

// Hands motion back to the actions.
void ZrRobot::clearDirectMotion() {
  lock();
  myImpl->directMotion = false;
  myImpl->directVelSet = myImpl->directHeadingSet = myImpl->pendingDeltaSet = myImpl->directRotStop = false;
  myImpl->pendingDelta = 0;
  unlock();
}

bool ZrRobot::isDirectMotion() const { return myImpl->directMotion; }

// The same rigid motion also composes onto the encoder-to-global transform, as R(d)·trans + shift.
// Example: from (0, 0, 0) to (100, 0, 90) gives d = 90, c = 0, s = 1 and shift (100, 0), so a pose
// (10, 0, 0) becomes (100, 10, 90).
void ZrRobot::moveTo(ZrPose to, ZrPose from, bool doCumulative) {
  lock();
  // The rigid motion that takes from onto to, applied to the encoder-to-global
  // transform, the global pose and (with doCumulative) the readings.
  double d = ZrMath::subAngle(to.getTh(), from.getTh());
  double c = ZrMath::cos(d), s = ZrMath::sin(d);
  double shiftX = to.getX() - (from.getX() * c - from.getY() * s);
  double shiftY = to.getY() - (from.getX() * s + from.getY() * c);
  Impl &m = *myImpl;
  double tx = m.transX, ty = m.transY;
  m.transX = tx * c - ty * s + shiftX;
  m.transY = tx * s + ty * c + shiftY;
  m.transTh = ZrMath::addAngle(m.transTh, d);
  auto moved = [&](const ZrPose &p) {
    ZrPose q;
    q.setPose(p.getX() * c - p.getY() * s + shiftX, p.getX() * s + p.getY() * c + shiftY, p.getTh() + d);
    return q;
  };
  myGlobalPose = moved(myGlobalPose);
  for (ZrSensorReading &reading : m.sonars) {
    double x = reading.getX(), y = reading.getY();
    reading.newData(reading.getRange(), x * c - y * s + shiftX, x * s + y * c + shiftY, reading.getCounterTaken());
    reading.setPoseTaken(moved(reading.getPoseTaken()));
  }
  if (doCumulative)
    for (ZrRangeDevice *device : m.devices) device->applyMotion(d, shiftX, shiftY);
  unlock();
}

void ZrRobot::moveTo(ZrPose to, bool doCumulative) {
  lock();
  moveTo(to, myGlobalPose, doCumulative);
  unlock();
}

ZrPose ZrRobot::getEncoderPose() const { return myImpl->encoderPose; }
unsigned long ZrRobot::getOdometrySession() const { return myImpl->odometrySession; }

// 0 until a handshake has loaded the parameters.
int ZrRobot::getNumSonar() const { return myImpl->paramsLoaded ? myImpl->params.sonarNum : 0; }

int ZrRobot::getMotorPacCount() const { return myImpl->motorPacCount; }

int ZrRobot::getSonarPacCount() const { return myImpl->sonarPacCount; }

// -1 for numbers outside the loaded sonar count.
int ZrRobot::getSonarRange(int num) const {
  if (num < 0 || num >= getNumSonar()) return -1;
  return myImpl->sonars[static_cast<size_t>(num)].getRange();
}

// Bounded by MAX_SONARS rather than the loaded count; the slot stays valid as long as the robot
// does.
ZrSensorReading *ZrRobot::getSonarReading(int num) const {
  if (num < 0 || num >= ZrRobotParams::MAX_SONARS) return nullptr;
  return &myImpl->sonars[static_cast<size_t>(num)];
}

double ZrRobot::getRobotRadius() const { return myImpl->params.robotRadius; }

// A copy of a field that the handshake writes, taken under the robot lock.
template <class T> static T lockedCopy(const ZrRobot *robot, const T &field) {
  // The const is cast away because lock and unlock are not const.
  ZrRobot *r = const_cast<ZrRobot *>(robot);
  r->lock();
  T copy = field;
  r->unlock();
  return copy;
}

ZrRobotParams ZrRobot::getParams() const { return lockedCopy(this, myImpl->params); }
std::string ZrRobot::getRobotName() const { return lockedCopy(this, myImpl->robotName); }
std::string ZrRobot::getRobotClass() const { return lockedCopy(this, myImpl->robotClass); }
std::string ZrRobot::getRobotSubclass() const { return lockedCopy(this, myImpl->robotSubclass); }

// A device already in the list is ignored. The first sonar and the first laser added become the
// ones fed by packets. The laser gets the parameters now if a handshake has loaded them, otherwise
// at the next handshake.
void ZrRobot::addRangeDevice(ZrRangeDevice *device) {
  if (device == nullptr) return;
  lock();
  if (std::find(myImpl->devices.begin(), myImpl->devices.end(), device) == myImpl->devices.end()) {
    myImpl->devices.push_back(device);
    device->setRobot(this);
    if (ZrSonarDevice *sonar = dynamic_cast<ZrSonarDevice *>(device)) {
      if (myImpl->sonar == nullptr) myImpl->sonar = sonar;
    }
    if (ZrLaserScanner *laser = dynamic_cast<ZrLaserScanner *>(device)) {
      if (myImpl->laser == nullptr) {
        myImpl->laser = laser;
        if (myImpl->paramsLoaded) applyLaserParams(laser, myImpl->params);
        laser->setNeedsConfigure(true);
      }
    }
  }
  unlock();
}

// If the removed device was the fed sonar or laser, nothing is fed to that kind of device until
// another one is added.
void ZrRobot::remRangeDevice(ZrRangeDevice *device) {
  lock();
  auto &devices = myImpl->devices;
  devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
  if (myImpl->sonar == device) myImpl->sonar = nullptr;
  if (myImpl->laser == device) myImpl->laser = nullptr;
  if (device != nullptr && device->getRobot() == this) device->setRobot(nullptr);
  unlock();
}

// Returns the first device with that name, or null.
ZrRangeDevice *ZrRobot::findRangeDevice(const char *name) const {
  if (name == nullptr) return nullptr;
  const_cast<ZrRobot *>(this)->lock();
  ZrRangeDevice *found = nullptr;
  for (ZrRangeDevice *device : myImpl->devices)
    if (std::string(device->getName()) == name) {
      found = device;
      break;
    }
  const_cast<ZrRobot *>(this)->unlock();
  return found;
}

ZrSonarDevice *ZrRobot::getSonar() const { return myImpl->sonar; }

ZrLaserScanner *ZrRobot::getLaser() const { return myImpl->laser; }

// ---------------------------------------------------------------- registry

namespace zr_internal {
void registerRobot(ZrRobot *robot) {
  std::lock_guard<std::mutex> guard(robotsMutex());
  robots().insert(robot);
}

void unregisterRobot(ZrRobot *robot) {
  std::lock_guard<std::mutex> guard(robotsMutex());
  robots().erase(robot);
}

// The registry mutex is held across every stopRunning(true), so robots cannot be registered or
// removed meanwhile.
void stopAllRobots() {
  std::lock_guard<std::mutex> guard(robotsMutex());
  for (ZrRobot *robot : robots()) robot->stopRunning(true);
}
}  // namespace zr_internal
