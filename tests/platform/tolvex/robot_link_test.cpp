// The robot's link: failures of every kind give a message and a disconnected robot
// while the cycle keeps running; disconnect and reconnect; the serial line; the
// parameter file of the robot's subclass.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ZrPacket.h"
#include "robot_test_util.h"

namespace {

using tolvextest::ConnectedRobot;
using tolvextest::LogCapture;
using tolvextest::Simulator;
using tolvextest::waitUntil;

// A listening socket on a free loopback port whose one client is served by a
// behaviour: say nothing, send garbage, or shake hands and then send garbage.
class FakePeer {
 public:
  enum Mode { SILENT, GARBAGE, HANDSHAKE_THEN_GARBAGE, HANDSHAKE_THEN_STATUS };
  explicit FakePeer(Mode mode) : mode_(mode) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePeer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }

 public:
  // Packets sent so far in HANDSHAKE_THEN_STATUS.
  std::atomic<int> packets{0};

  // Command payloads received after the handshake.
  std::vector<std::vector<unsigned char>> received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }

  // Status packet k: x grows 4000 units a packet across the 15-bit wrap, y falls 1000
  // a packet below zero; the rest fixed. A laser packet that does not add up follows.
  static std::string statusPacket(int k) {
    ZrRobotPacket p;
    p.byteToBuf(0x33);
    p.uintToBuf(static_cast<unsigned int>((4000 * k) % 32768));
    p.uintToBuf(static_cast<unsigned int>(((-1000 * k) % 32768 + 32768) % 32768));
    p.sintToBuf(1024);  // 1024 x 0.001534 rad: 90 degrees
    p.sintToBuf(100);   // left wheel
    p.sintToBuf(300);   // right wheel
    p.byteToBuf(125);   // 12.5 V
    p.uintToBuf(0x0101);
    p.sintToBuf(1024);
    p.sintToBuf(0);
    p.byteToBuf(45);
    p.byteToBuf(3);     // three readings, the last one cut short
    p.byteToBuf(3);
    p.uintToBuf(1000);  // 268 mm
    p.byteToBuf(200);   // no such sonar
    p.uintToBuf(500);
    p.byteToBuf(4);
    std::string frame;
    p.finish(&frame);
    ZrRobotPacket laser;
    laser.byteToBuf(0x60);
    for (int i = 0; i < 3; ++i) laser.sintToBuf(0);
    laser.sintToBuf(181);
    laser.sintToBuf(150);
    laser.byteToBuf(50);  // 150 + 50 beyond 181, and the readings are missing
    std::string bad;
    laser.finish(&bad);
    return frame + bad;
  }

 private:
  void serve() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 50) <= 0) {
    }
    if (stop_) return;
    int fd = accept(listen_, nullptr, nullptr);
    ZrPacketReceiver rx;
    int step = 0;
    long long nextStatus = 0;
    while (!stop_) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 20) > 0) {
        unsigned char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && mode_ != GARBAGE && mode_ != SILENT; ++i) {
          if (!rx.feed(buf[i])) continue;
          if (step > 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.emplace_back(rx.getPayload(), rx.getPayload() + rx.getPayloadLength());
          }
          if (rx.getPayload()[0] > 2 || step > 0) continue;
          ZrRobotPacket echo;
          echo.byteToBuf(rx.getPayload()[0]);
          if (rx.getPayload()[0] == 2) {
            for (const char *s : {"fake", "fakeclass", "fakesub"}) {
              for (const char *c = s; *c; ++c) echo.byteToBuf(*c);
              echo.byteToBuf(0);
            }
          }
          std::string frame;
          echo.finish(&frame);
          send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
          if (rx.getPayload()[0] == 2) step = 1;
        }
      }
      if (mode_ == GARBAGE || (mode_ == HANDSHAKE_THEN_GARBAGE && step > 0 && ++step > 10)) {
        std::string junk(100, 'x');
        send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
      }
      if (mode_ == HANDSHAKE_THEN_STATUS && step > 0 && ZrUtil::getTimeMs() >= nextStatus) {
        nextStatus = ZrUtil::getTimeMs() + 100;
        std::string frame = statusPacket(packets++);
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      }
    }
    close(fd);
  }
  Mode mode_;
  std::mutex mutex_;
  std::vector<std::vector<unsigned char>> received_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Asks the robot to connect and waits until the attempt has ended.
bool attempt(ZrRobot &robot, int timeoutMs) {
  if (!robot.asyncConnect()) return false;
  return waitUntil([&] { return !robot.isTryingToConnect(); }, timeoutMs);
}

TEST(RobotLink, RefusedPortThenARealConnect) {
  LogCapture log;
  int deadPort = testsupport::free_tcp_port();
  ConnectedRobot r(deadPort);
  ASSERT_TRUE(attempt(r.robot, 10000));
  EXPECT_FALSE(r.robot.isConnected());
  EXPECT_TRUE(log.contains("Could not connect to localhost port " + std::to_string(deadPort) + ": Connection refused"))
      << log.all();
  EXPECT_TRUE(r.robot.isRunning());
  unsigned long cycles = r.robot.getCycleCount();
  EXPECT_TRUE(waitUntil([&] { return r.robot.getCycleCount() >= cycles + 3; }, 5000));

  Simulator sim;
  r.tcp.setPort(nullptr, sim.port());
  EXPECT_TRUE(r.connect()) << log.all();
}

TEST(RobotLink, ConnectionDestroyedWhileInUse) {
  LogCapture log;
  Simulator sim;
  ZrRobot robot;
  robot.runAsync(false);
  auto tcp = std::make_unique<ZrTcpConnection>();
  tcp->setPort(nullptr, sim.port());
  robot.setDeviceConnection(tcp.get());
  EXPECT_EQ(tcp->getRobot(), &robot);
  ASSERT_TRUE(waitUntil(
      [&] {
        if (!robot.isConnected() && !robot.isTryingToConnect()) robot.asyncConnect();
        return robot.isConnected();
      },
      20000))
      << log.all();
  tcp.reset();  // the robot lets it go first: disconnected, no dangling use
  EXPECT_FALSE(robot.isConnected());
  EXPECT_EQ(robot.getDeviceConnection(), nullptr);
  EXPECT_TRUE(log.contains("Disconnected from the robot")) << log.all();
  unsigned long cycles = robot.getCycleCount();
  EXPECT_TRUE(waitUntil([&] { return robot.getCycleCount() >= cycles + 3; }, 5000));
}

TEST(RobotLink, CycleThatEndsWhenNotConnected) {
  LogCapture log;
  ZrTcpConnection tcp;
  tcp.setPort(nullptr, testsupport::free_tcp_port());
  ZrRobot robot;
  robot.setDeviceConnection(&tcp);
  robot.runAsync(true);
  ASSERT_TRUE(robot.asyncConnect());
  EXPECT_TRUE(waitUntil([&] { return !robot.isRunning(); }, 10000));
  EXPECT_TRUE(log.contains("Connection refused")) << log.all();
}

TEST(RobotLink, UnknownHostFailsWithoutBlockingTheCycle) {
  LogCapture log;
  ConnectedRobot r(8101);
  r.tcp.setPort("no-such-host.invalid", 8101);
  ASSERT_TRUE(attempt(r.robot, 15000));
  EXPECT_FALSE(r.robot.isConnected());
  EXPECT_TRUE(log.contains("Could not connect to no-such-host.invalid port 8101")) << log.all();
  EXPECT_LT(r.robot.getLastCycleUSec(), 100000);
}

// Ends the connection attempt in the cycle that began it, while its name lookup runs.
// Made before the robot, so that it outlives the cycle that calls it.
struct AbortConnect {
  AbortConnect() : functor(this, &AbortConnect::run) {}
  void run() {
    if (armed && robot->isTryingToConnect()) {
      robot->disconnect();
      armed = false;
    }
  }
  ZrRobot *robot = nullptr;
  std::atomic<bool> armed{false};
  ZrFunctorC<AbortConnect> functor;
};

TEST(RobotLink, AnAttemptEndedDuringItsNameLookupLeavesNoTrace) {
  LogCapture log;
  int deadPort = testsupport::free_tcp_port();
  AbortConnect abort;
  ConnectedRobot r(deadPort);
  abort.robot = &r.robot;
  r.robot.addUserTask("abort connect", 1, &abort.functor);
  // Names (not dotted addresses) that the name service answers without a network.
  r.tcp.setPort("127.1", deadPort);
  abort.armed = true;
  ASSERT_TRUE(r.robot.asyncConnect());
  ASSERT_TRUE(waitUntil([&] { return !abort.armed && !r.robot.isTryingToConnect(); }, 10000));
  ZrUtil::sleep(300);
  r.tcp.setPort("2130706433", deadPort);
  ASSERT_TRUE(attempt(r.robot, 15000));
  EXPECT_TRUE(log.contains("Could not connect to 2130706433 port " + std::to_string(deadPort) + ": Connection refused"))
      << log.all();
  EXPECT_FALSE(log.contains("still in progress")) << log.all();
}

TEST(RobotLink, PeersThatDoNotSpeakTheProtocol) {
  struct Row {
    FakePeer::Mode mode;
    const char *message;
    int timeoutMs;
  } rows[] = {
      {FakePeer::GARBAGE, "the other end does not answer with robot packets", 10000},
      {FakePeer::SILENT, "no answer to the handshake within 5 seconds", 15000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.message);
    LogCapture log;
    FakePeer peer(row.mode);
    ConnectedRobot r(peer.port());
    unsigned long cycles = r.robot.getCycleCount();
    long long start = ZrUtil::getTimeMs();
    ASSERT_TRUE(attempt(r.robot, row.timeoutMs));
    EXPECT_FALSE(r.robot.isConnected());
    EXPECT_TRUE(log.contains(row.message)) << log.all();
    // The cycle went on meanwhile, one every 100 ms.
    long long elapsed = ZrUtil::getTimeMs() - start;
    EXPECT_GE(r.robot.getCycleCount() - cycles + 2, static_cast<unsigned long>(elapsed / 100));
  }
}

TEST(RobotLink, GarbageAfterTheHandshakeDisconnects) {
  LogCapture log;
  FakePeer peer(FakePeer::HANDSHAKE_THEN_GARBAGE);
  ConnectedRobot r(peer.port());
  ASSERT_TRUE(r.connect(15000)) << log.all();
  EXPECT_EQ(r.robot.getRobotClass(), "fakeclass");
  ASSERT_TRUE(waitUntil([&] { return !r.robot.isConnected(); }, 10000));
  EXPECT_TRUE(log.contains("bytes that are not robot packets")) << log.all();
  EXPECT_TRUE(r.robot.isRunning());
}

TEST(RobotLink, StatusPacketFieldsAndTheFifteenBitWrap) {
  LogCapture log;
  FakePeer peer(FakePeer::HANDSHAKE_THEN_STATUS);
  ConnectedRobot r(peer.port());
  ZrLaserScanner laser;
  r.robot.addRangeDevice(&laser);
  ASSERT_TRUE(r.connect(15000)) << log.all();
  ZrRobot &robot = r.robot;
  ASSERT_TRUE(waitUntil([&] { return peer.packets >= 12; }, 15000));
  // The peer goes on sending while the robot reads: look at a moment when the robot
  // has taken the last packet sent, or the one before.
  int k = 0;
  ZrPose enc;
  EXPECT_TRUE(waitUntil(
      [&] {
        robot.lock();
        k = peer.packets - 1;
        enc = robot.getEncoderPose();
        robot.unlock();
        return std::fabs(enc.getX() - 4000.0 * k * 0.785) <= 4000 * 0.785 + 1;
      },
      10000));
  robot.lock();
  // x went past 32767 and wrapped: unwrapped it keeps growing; y runs negative.
  EXPECT_GT(4000.0 * k, 32768.0);
  EXPECT_NEAR(enc.getX(), 4000.0 * k * 0.785, 4000 * 0.785 + 1);
  EXPECT_NEAR(enc.getY(), -0.785 * 1000 * k, 1000 * 0.785 + 1);
  EXPECT_NEAR(enc.getY() / enc.getX(), -0.25, 1e-9);
  EXPECT_NEAR(enc.getTh(), 90.0018, 0.001);
  EXPECT_DOUBLE_EQ(robot.getVel(), 200);
  EXPECT_NEAR(robot.getRotVel(), ZrMath::radToDeg(100 * 0.003333), 1e-9);
  EXPECT_DOUBLE_EQ(robot.getBatteryVoltage(), 12.5);
  EXPECT_TRUE(robot.isLeftMotorStalled());
  EXPECT_TRUE(robot.isRightMotorStalled());
  EXPECT_EQ(robot.getSonarRange(3), 268);
  EXPECT_EQ(robot.getSonarRange(4), -1);
  robot.unlock();
  EXPECT_TRUE(laser.getLastScan().empty());
  EXPECT_TRUE(robot.isConnected());

  // What the robot said: open, sonar polling, enable, the laser's angles (which start
  // it), then each cycle a velocity and a rotation (no action wants anything: 0); on
  // disconnect a close request with a positive argument.
  EXPECT_TRUE(robot.disconnect());
  ASSERT_TRUE(waitUntil([&] { return !peer.received().empty() && peer.received().back()[0] == 2; }, 10000));
  using B = std::vector<unsigned char>;
  std::vector<B> got = peer.received();
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(got[0], (B{1}));
  EXPECT_EQ(got[1], (B{3, 0x2B, 16, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}));
  EXPECT_EQ(got[2], (B{4, 0x3B, 1, 0}));
  EXPECT_EQ(got[3], (B{11, 0x3B, 0, 0}));
  EXPECT_EQ(got[4], (B{21, 0x3B, 0, 0}));
  EXPECT_EQ(got[5], (B{36, 0x3B, 90, 0}));
  EXPECT_EQ(got[6], (B{37, 0x1B, 90, 0}));
  EXPECT_EQ(got[7], (B{38, 0x1B, 100, 0}));
  EXPECT_EQ(got[8], (B{11, 0x3B, 0, 0}));
  EXPECT_EQ(got.back(), (B{2, 0x3B, 1, 0}));
}

// Wants a fixed velocity (and heading or velocity limit) every cycle.
class WishAction : public ZrAction {
 public:
  WishAction(const char *name, double vel, double strength) : ZrAction(name), vel_(vel), strength_(strength) {}
  ZrActionDesired *fire(ZrActionDesired) override {
    desired_.reset();
    desired_.setVel(vel_, strength_);
    if (heading_) desired_.setHeading(*heading_, ZrActionDesired::MAX_STRENGTH);
    if (maxVel_) desired_.setMaxVel(*maxVel_, ZrActionDesired::MAX_STRENGTH);
    return &desired_;
  }
  const double *heading_ = nullptr;
  const double *maxVel_ = nullptr;

 private:
  double vel_, strength_;
  ZrActionDesired desired_;
};

// The argument of the last command of that number the peer received, once it is the
// expected one.
bool lastCommandBecomes(FakePeer &peer, int command, int expected) {
  return waitUntil(
      [&] {
        std::vector<std::vector<unsigned char>> got = peer.received();
        for (auto it = got.rbegin(); it != got.rend(); ++it) {
          if ((*it)[0] != command || it->size() < 4) continue;
          int magnitude = (*it)[2] | ((*it)[3] << 8);
          return ((*it)[1] == 0x1B ? -magnitude : magnitude) == expected;
        }
        return false;
      },
      10000);
}

TEST(RobotLink, ActionsResolvedByPriorityIntoCommands) {
  LogCapture log;
  FakePeer peer(FakePeer::HANDSHAKE_THEN_STATUS);
  ConnectedRobot r(peer.port());
  double heading = 45, limit = 150;
  // Priority 90 wants 1000 mm/s at half strength; the two of priority 50 average to
  // 200 mm/s at full strength and one of them wants heading 45. Merged, the higher
  // priority keeps its half: 0.5 x 1000 + 0.5 x 200.
  WishAction fast("fast", 1000, 0.5), slow("slow", 100, 1.0), slowTurn("slow turn", 300, 1.0),
      limiter("limiter", 0, ZrActionDesired::NO_STRENGTH);
  slowTurn.heading_ = &heading;
  limiter.maxVel_ = &limit;
  r.robot.addAction(&slow, 50);
  r.robot.addAction(&fast, 90);
  r.robot.addAction(&slowTurn, 50);
  ASSERT_TRUE(r.connect(15000)) << log.all();
  EXPECT_TRUE(lastCommandBecomes(peer, ZrCommands::VEL, 600)) << log.all();
  // The peer reports heading 90 and the robot's global heading started at 0: the
  // wanted global heading 45 is a turn of 45, aimed at 135 on the peer's odometry.
  EXPECT_TRUE(lastCommandBecomes(peer, ZrCommands::HEAD, 135));
  fast.deactivate();
  EXPECT_TRUE(lastCommandBecomes(peer, ZrCommands::VEL, 200));
  // A velocity limit from a lower priority still holds.
  r.robot.addAction(&limiter, 10);
  EXPECT_TRUE(lastCommandBecomes(peer, ZrCommands::VEL, 150));
  // Direct motion overrides them all until it is cleared.
  r.robot.setVel(-70);
  EXPECT_TRUE(lastCommandBecomes(peer, ZrCommands::VEL, -70));
  r.robot.clearDirectMotion();
  EXPECT_TRUE(lastCommandBecomes(peer, ZrCommands::VEL, 150));
}

TEST(RobotLink, DisconnectAndReconnect) {
  LogCapture log;
  Simulator sim;
  ConnectedRobot r(sim.port());
  ASSERT_TRUE(r.connect()) << log.all();
  ZrRobot &robot = r.robot;
  robot.setVel(300);
  ASSERT_TRUE(waitUntil([&] { return robot.getX() > 200; }, 15000));
  robot.stop();
  ASSERT_TRUE(waitUntil([&] { return std::fabs(robot.getVel()) < 1; }, 10000));
  ZrUtil::sleep(200);
  double x = robot.getX();

  EXPECT_TRUE(robot.disconnect());
  EXPECT_FALSE(robot.isConnected());
  EXPECT_TRUE(log.contains("Disconnected from the robot on localhost port " + std::to_string(sim.port())));
  EXPECT_FALSE(robot.disconnect());
  r.tcp.close();

  // The simulator went back to listening: a new connection works, and the global pose
  // goes on from where it was although the odometry starts again at zero.
  ASSERT_TRUE(r.connect()) << log.all() << sim.output();
  // The new session's odometry arrives with its first status packet.
  EXPECT_TRUE(waitUntil([&] { return std::fabs(robot.getEncoderPose().getX()) < 1; }, 10000))
      << robot.getEncoderPose().getX();
  EXPECT_NEAR(robot.getX(), x, 1);
  robot.setVel(300);
  EXPECT_TRUE(waitUntil([&] { return robot.getX() > x + 200; }, 15000));
  robot.stop();
}

TEST(RobotLink, SimulatorThatStopsAnsweringOrDies) {
  LogCapture log;
  Simulator sim;
  ConnectedRobot r(sim.port());
  ASSERT_TRUE(r.connect()) << log.all();
  std::string port = "localhost port " + std::to_string(sim.port());
  // Drive a little first, so the simulator's odometry is away from zero when the link
  // is lost.
  r.robot.setVel(400);
  ASSERT_TRUE(waitUntil([&] { return r.robot.getEncoderPose().getX() > 400; }, 15000));
  r.robot.stop();
  ASSERT_TRUE(waitUntil([&] { return std::fabs(r.robot.getVel()) < 1; }, 10000));
  ZrUtil::sleep(200);
  ZrPose before = r.robot.getPose();

  kill(sim.process().pid(), SIGSTOP);
  long long stopped = ZrUtil::getTimeMs();
  ASSERT_TRUE(waitUntil([&] { return !r.robot.isConnected(); }, 15000));
  long long detected = ZrUtil::getTimeMs() - stopped;
  EXPECT_GE(detected, 1800);
  EXPECT_TRUE(log.contains("Lost connection to the robot on " + port + ": no packet for 2 seconds")) << log.all();
  kill(sim.process().pid(), SIGCONT);
  EXPECT_TRUE(r.robot.isRunning());

  // The simulator takes the closed client as a disconnect and listens again. Its
  // odometry starts again at zero with the new session, while the robot's global pose
  // goes on from where it was.
  ASSERT_TRUE(r.connect()) << log.all() << sim.output();
  // The new session's odometry arrives with its first status packet.
  EXPECT_TRUE(waitUntil([&] { return std::fabs(r.robot.getEncoderPose().getX()) < 1; }, 10000))
      << r.robot.getEncoderPose().getX();
  EXPECT_NEAR(r.robot.getX(), before.getX(), 1);
  EXPECT_NEAR(r.robot.getY(), before.getY(), 1);
  // Killed: the link closes or resets at once, well before the 2 s of silence.
  std::string logged = log.all();
  sim.process().kill_now(SIGKILL);
  long long killed = ZrUtil::getTimeMs();
  ASSERT_TRUE(waitUntil([&] { return !r.robot.isConnected(); }, 10000));
  EXPECT_LT(ZrUtil::getTimeMs() - killed, 1000);
  std::string after = log.all().substr(logged.size());
  EXPECT_NE(after.find("Lost connection to the robot on " + port + ": "), std::string::npos) << after;
  EXPECT_EQ(after.find("no packet for 2 seconds"), std::string::npos) << after;
  unsigned long cycles = r.robot.getCycleCount();
  EXPECT_TRUE(waitUntil([&] { return r.robot.getCycleCount() >= cycles + 3; }, 5000));
}

// Two pseudo-terminals joined back to back: the simulator opens one end, the robot
// the other, and a thread copies bytes between the two master sides.
class PtyPair {
 public:
  PtyPair() {
    for (int i = 0; i < 2; ++i) {
      master_[i] = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master_[i]);
      unlockpt(master_[i]);
      name_[i] = ptsname(master_[i]);
      // Held open here so the masters never see a hang-up, and raw from the start.
      slave_[i] = open(name_[i].c_str(), O_RDWR | O_NOCTTY);
      termios t;
      tcgetattr(slave_[i], &t);
      cfmakeraw(&t);
      tcsetattr(slave_[i], TCSANOW, &t);
    }
    thread_ = std::thread([this] { relay(); });
  }
  ~PtyPair() {
    stop_ = true;
    thread_.join();
    for (int i = 0; i < 2; ++i) {
      close(slave_[i]);
      close(master_[i]);
    }
  }
  const std::string &device(int i) const { return name_[i]; }

 private:
  void relay() {
    while (!stop_) {
      pollfd p[2] = {{master_[0], POLLIN, 0}, {master_[1], POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        char buf[1024];
        ssize_t n = read(master_[i], buf, sizeof buf);
        if (n > 0) testsupport::write_all(master_[1 - i], buf, static_cast<int>(n));
      }
    }
  }
  int master_[2], slave_[2];
  std::string name_[2];
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RobotLink, SerialLineToTheSimulatorsTtyMode) {
  LogCapture log;
  PtyPair pty;
  Simulator sim({"-t", "tty", "-p", pty.device(0)});
  ZrRobot robot;
  ZrSerialConnection serial;
  serial.setPort(pty.device(1).c_str());
  robot.setDeviceConnection(&serial);
  robot.runAsync(false);
  // The simulator flushes the line when it opens it, maybe after the first handshake
  // packet went out: the robot asks again.
  ASSERT_TRUE(attempt(robot, 15000));
  ASSERT_TRUE(robot.isConnected()) << log.all() << sim.output();
  EXPECT_TRUE(log.contains("on " + pty.device(1)));
  robot.setVel(200);
  EXPECT_TRUE(waitUntil([&] { return robot.getX() > 200; }, 15000)) << log.all();
  robot.stop();
  EXPECT_TRUE(robot.disconnect());
  // The line stays with the simulator, which listens on it again.
  ASSERT_TRUE(attempt(robot, 15000));
  EXPECT_TRUE(robot.isConnected()) << log.all() << sim.output();
  // A client that vanishes without a close request leaves the simulator serving the
  // line; the next client still gets through.
  robot.stopRunning(false);
  ASSERT_TRUE(waitUntil([&] { return !robot.isRunning(); }, 5000));
  ZrUtil::sleep(200);
  serial.close();
  {
    ZrSerialConnection line;
    ZrRobot next;
    line.setPort(pty.device(1).c_str());
    next.setDeviceConnection(&line);
    next.runAsync(false);
    ASSERT_TRUE(attempt(next, 15000));
    EXPECT_TRUE(next.isConnected()) << log.all() << sim.output();
  }

  ZrSerialConnection missing;
  missing.setPort("/nonexistent/tty");
  robot.stopRunning(true);
  ASSERT_TRUE(waitUntil([&] { return !robot.isRunning(); }, 5000));
  robot.runAsync(false);
  robot.setDeviceConnection(&missing);
  ASSERT_TRUE(attempt(robot, 10000));
  EXPECT_TRUE(log.contains("Could not connect to /nonexistent/tty: No such file or directory")) << log.all();
}

// The encoder's advance in each robot cycle that took in a status packet, once started.
// Made before the robot, so that it outlives the cycle that calls it.
class EncoderTrace {
 public:
  EncoderTrace() : functor_(this, &EncoderTrace::run) {}
  void attach(ZrRobot *robot) {
    robot_ = robot;
    robot->addSensorInterpTask("encoder trace", 50, &functor_);
  }
  void start() { started_ = true; }
  std::vector<double> steps() {
    std::lock_guard<std::mutex> guard(mutex_);
    return steps_;
  }

 private:
  void run() {
    double x = robot_->getEncoderPose().getX();
    std::lock_guard<std::mutex> guard(mutex_);
    if (started_ && haveLast_ && x - last_ > 5) steps_.push_back(x - last_);
    last_ = x;
    haveLast_ = true;
  }
  ZrRobot *robot_ = nullptr;
  ZrFunctorC<EncoderTrace> functor_;
  std::atomic<bool> started_{false};
  bool haveLast_ = false;
  double last_ = 0;
  std::mutex mutex_;
  std::vector<double> steps_;
};

TEST(RobotLink, ParameterFileOfTheRobotsSubclass) {
  LogCapture log;
  std::string dir = testsupport::make_temp_dir("tolvex-subclass");
  ASSERT_EQ(system(("mkdir -p '" + dir + "/params'").c_str()), 0);
  std::ifstream in(testsupport::data_dir() + "/params/qm7r.p");
  std::stringstream text;
  text << in.rdbuf();
  std::string params = text.str();
  size_t at = params.find("Subclass tz5w");
  ASSERT_NE(at, std::string::npos);
  params.replace(at, 13, "Subclass testbot");
  at = params.find("DistConvFactor 0.785");
  ASSERT_NE(at, std::string::npos);
  params.replace(at, 20, "DistConvFactor 0.5");
  std::ofstream(dir + "/params/qm7r.p") << params;
  std::ofstream(dir + "/params/testbot.p") << "; the robot as the client sees it\nDistConvFactor 0.5\nRobotRadius 321\n"
                                              "SonarNum 8\nlrfMaxRange 1e300\n";
  setenv("TOLVEX", dir.c_str(), 1);

  Simulator sim({}, dir);
  EncoderTrace trace;
  ZrLaserScanner laser;  // outlives the robot that reads into it
  ConnectedRobot r(sim.port());
  r.robot.addRangeDevice(&laser);
  trace.attach(&r.robot);
  ASSERT_TRUE(r.connect()) << log.all() << sim.output();
  EXPECT_EQ(r.robot.getRobotSubclass(), "testbot");
  EXPECT_DOUBLE_EQ(r.robot.getRobotRadius(), 321);
  EXPECT_EQ(r.robot.getNumSonar(), 8);
  // Any positive range the file gives is taken, held within the scanner's unsigned int.
  EXPECT_EQ(laser.getMaxRange(), 4294967295u);
  // Positions come in units of 0.5 mm: read with the file's factor, each 100 ms step of
  // the simulator at 300 mm/s adds 30 mm. Counted in steps, not in seconds of a clock
  // that a busy machine stretches: a cycle takes in one step or a few, so the
  // smallest advance a cycle sees is one step's.
  r.robot.setVel(300);
  ASSERT_TRUE(waitUntil([&] { return std::fabs(r.robot.getVel() - 300) < 2; }, 10000));
  trace.start();
  ASSERT_TRUE(waitUntil([&] { return trace.steps().size() >= 10; }, 20000));
  // The status packet reports the speed the servo set in its step, so the step the
  // trace starts on may still have been driven at the ramp's last, lower speed.
  std::vector<double> steps = trace.steps();
  EXPECT_NEAR(*std::min_element(steps.begin() + 1, steps.end()), 30, 4.5) << ::testing::PrintToString(steps);
  r.robot.stop();
  unsetenv("TOLVEX");
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
