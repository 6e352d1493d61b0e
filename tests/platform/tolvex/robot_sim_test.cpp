// The robot against the real simulator: driving, odometry, sonar, laser, actions and
// moveTo. The box world is 8 by 6 m with a 1 m pillar from x 3500 to 4500 and y 2500
// to 3500; the simulated robot starts at (1500, 3000) facing +x.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <vector>

#include "robot_test_util.h"

namespace {

using tolvextest::ConnectedRobot;
using tolvextest::LogCapture;
using tolvextest::Simulator;
using tolvextest::waitUntil;

TEST(RobotSim, ConnectDriveAndTurn) {
  LogCapture log;
  Simulator sim;
  ConnectedRobot r(sim.port());
  ASSERT_TRUE(r.connect()) << log.all() << sim.output();
  ZrRobot &robot = r.robot;
  EXPECT_TRUE(log.contains("Connected to robot corvane (dravik tz5w)")) << log.all();
  EXPECT_EQ(robot.getRobotName(), "corvane");
  EXPECT_EQ(robot.getNumSonar(), 16);
  EXPECT_TRUE(waitUntil([&] { return robot.getBatteryVoltage() > 12.9; }, 10000));
  EXPECT_NEAR(robot.getBatteryVoltage(), 13.0, 1e-9);

  robot.setVel(300);
  EXPECT_TRUE(robot.isDirectMotion());
  ASSERT_TRUE(waitUntil([&] { return robot.getEncoderPose().getX() > 600; }, 15000));
  EXPECT_NEAR(robot.getVel(), 300, 1.5);
  EXPECT_NEAR(robot.getEncoderPose().getY(), 0, 5);
  EXPECT_NEAR(robot.getX(), robot.getEncoderPose().getX(), 1e-9);
  robot.stop();
  ASSERT_TRUE(waitUntil([&] { return std::fabs(robot.getVel()) < 1; }, 10000));
  double stoppedX = robot.getX();
  ZrUtil::sleep(500);
  EXPECT_NEAR(robot.getX(), stoppedX, 1);

  // Two turns of 45 degrees, the second asked for while the first is on its way, add
  // up. The simulator's servo overshoots a little and then settles on the target.
  robot.setDeltaHeading(45);
  ASSERT_TRUE(waitUntil([&] { return robot.getTh() > 3; }, 10000));
  robot.setDeltaHeading(45);
  ASSERT_TRUE(waitUntil(
      [&] { return std::fabs(ZrMath::subAngle(robot.getTh(), 90)) < 1.5 && std::fabs(robot.getRotVel()) < 0.5; }, 20000))
      << robot.getTh();
  // Forward again: now along +y.
  double y0 = robot.getY();
  robot.setVel(200);
  ASSERT_TRUE(waitUntil([&] { return robot.getY() > y0 + 300; }, 15000));
  EXPECT_NEAR(robot.getX(), stoppedX, 30);
  robot.stop();
  // About ten a second (a loaded machine may slow the simulator a little).
  EXPECT_GE(robot.getMotorPacCount(), 5);
  EXPECT_LE(robot.getMotorPacCount(), 12);
  EXPECT_GE(robot.getSonarPacCount(), 5);
}

TEST(RobotSim, SonarReadingsLieOnTheWalls) {
  LogCapture log;
  Simulator sim;
  ConnectedRobot r(sim.port());
  ZrSonarDevice sonar;
  r.robot.addRangeDevice(&sonar);
  ASSERT_TRUE(r.connect()) << log.all();
  ZrRobot &robot = r.robot;
  // Put the global pose where the simulated robot stands, so readings come out in
  // the world's coordinates.
  robot.moveTo(ZrPose(1500, 3000, 0));
  unsigned long since = robot.getCycleCount();
  ASSERT_TRUE(waitUntil(
      [&] {
        robot.lock();
        bool all = true;
        for (int i = 0; i < robot.getNumSonar(); ++i)
          if (robot.getSonarReading(i)->getCounterTaken() <= since) all = false;
        robot.unlock();
        return all;
      },
      10000));
  robot.lock();
  // Sonars 3 and 4 look ahead at the pillar's face x = 3500.
  for (int i : {3, 4}) {
    SCOPED_TRACE(i);
    ZrSensorReading *reading = robot.getSonarReading(i);
    EXPECT_NEAR(reading->getX(), 3500, 80);
    EXPECT_GT(reading->getY(), 2500);
    EXPECT_LT(reading->getY(), 3500);
    EXPECT_NEAR(robot.getSonarRange(i), reading->getRange(), 0);
  }
  // Sonar 0 looks left at the north wall y = 6000; sonar 7 right at y = 0.
  EXPECT_NEAR(robot.getSonarReading(0)->getY(), 6000, 110);
  EXPECT_NEAR(robot.getSonarReading(0)->getX(), 1615, 5);
  EXPECT_NEAR(robot.getSonarReading(7)->getY(), 0, 110);
  EXPECT_DOUBLE_EQ(robot.getSonarReading(2)->getSensorX(), 190);
  EXPECT_NEAR(robot.getSonarReading(2)->getSensorDY(), 0.5, 1e-9);
  robot.unlock();

  // The device keeps positions of real echoes only (sonars 8 to 15 look back into the
  // open box and some of them see nothing within 3 m).
  sonar.lockDevice();
  std::list<ZrPose *> *cumulative = sonar.getCumulativeBuffer();
  EXPECT_GT(cumulative->size(), 8u);
  EXPECT_LE(cumulative->size(), 100u);
  for (ZrPose *p : *cumulative) {
    bool onWall = p->getX() < 100 || p->getX() > 7900 || p->getY() < 100 || p->getY() > 5900 ||
                  (p->getX() > 3400 && p->getX() < 4600 && p->getY() > 2400 && p->getY() < 3600);
    EXPECT_TRUE(onWall) << p->getX() << " " << p->getY();
  }
  EXPECT_LE(sonar.getCurrentBuffer()->size(), 30u);
  sonar.unlockDevice();
}

TEST(RobotSim, LaserScanFillsTheScanner) {
  LogCapture log;
  Simulator sim;
  ConnectedRobot r(sim.port());
  ZrLaserScanner laser;
  r.robot.addRangeDevice(&laser);
  ASSERT_TRUE(r.connect()) << log.all();
  r.robot.moveTo(ZrPose(1500, 3000, 0));
  // Two packets a cycle, 100 and 81 readings: about 20 a second.
  ASSERT_TRUE(waitUntil([&] { return laser.getLaserPacCount() >= 10; }, 15000)) << laser.getLaserPacCount();
  EXPECT_LE(laser.getLaserPacCount(), 24);
  std::vector<int> scan = laser.getLastScan();
  ASSERT_EQ(scan.size(), 181u);
  // Beam 90 looks straight ahead at the pillar 2000 mm away; beams 0 and 180 at the
  // walls 3000 mm to the left and right. The laser lengthens by 16 to 48 mm there.
  EXPECT_GE(scan[90], 2000);
  EXPECT_LE(scan[90], 2060);
  EXPECT_NEAR(scan[0], 3040, 50);
  EXPECT_NEAR(scan[180], 3040, 50);
  laser.lockDevice();
  std::list<ZrPose *> *current = laser.getCurrentBuffer();
  EXPECT_EQ(current->size(), 181u);  // every beam hits a wall in the box
  bool pillarHit = false;
  for (ZrPose *p : *current)
    if (std::fabs(p->getY() - 3000) < 20 && std::fabs(p->getX() - 3530) < 40) pillarHit = true;
  EXPECT_TRUE(pillarHit);
  laser.unlockDevice();

  // New angles while connected: the scanner sends them at once.
  EXPECT_FALSE(laser.setAngles(10, -10, 0));
  EXPECT_FALSE(laser.setAngles(90, -90, -0.1));  // 1801 beams
  ASSERT_TRUE(laser.setAngles(60, -60, -2));
  EXPECT_EQ(laser.getNumBeams(), 61);
  ASSERT_TRUE(waitUntil([&] { return laser.getLastScan().size() == 61; }, 10000));
  scan = laser.getLastScan();
  EXPECT_GE(scan[30], 2000);
  EXPECT_LE(scan[30], 2060);
}

// Drives forward until the encoder shows 800 mm, facing heading 0.
class DriveToAction : public ZrAction {
 public:
  DriveToAction() : ZrAction("drive to", "test action") {}
  ZrActionDesired *fire(ZrActionDesired) override {
    fired++;
    myDesired.reset();
    double x = myRobot->getEncoderPose().getX();
    myDesired.setVel(x < 800 ? 250 : 0, ZrActionDesired::MAX_STRENGTH);
    myDesired.setHeading(0, ZrActionDesired::MAX_STRENGTH);
    return &myDesired;
  }
  ZrActionDesired myDesired;
  std::atomic<int> fired{0};
};

TEST(RobotSim, ActionDrivesUntilDirectMotionTakesOver) {
  LogCapture log;
  Simulator sim;
  DriveToAction action;  // outlives the robot that fires it
  ConnectedRobot r(sim.port());
  r.robot.addAction(&action, 50);
  EXPECT_EQ(action.getRobot(), &r.robot);
  ASSERT_TRUE(r.connect()) << log.all();
  ZrRobot &robot = r.robot;
  EXPECT_FALSE(robot.isDirectMotion());
  ASSERT_TRUE(waitUntil([&] { return robot.getEncoderPose().getX() > 300; }, 15000));
  robot.stop();
  ASSERT_TRUE(waitUntil([&] { return std::fabs(robot.getVel()) < 1; }, 10000));
  double heldX = robot.getX();
  int firedBefore = action.fired;
  ZrUtil::sleep(600);
  EXPECT_NEAR(robot.getX(), heldX, 1);  // the action is overridden
  EXPECT_EQ(action.fired, firedBefore);
  robot.clearDirectMotion();
  ASSERT_TRUE(waitUntil([&] { return robot.getEncoderPose().getX() > 790; }, 15000));
  ASSERT_TRUE(waitUntil([&] { return std::fabs(robot.getVel()) < 1; }, 10000));
  ZrUtil::sleep(300);
  // It brakes at the simulator's 500 mm/s2 from when the action asks for 0.
  EXPECT_GE(robot.getEncoderPose().getX(), 790);
  EXPECT_LE(robot.getEncoderPose().getX(), 950);
  EXPECT_NEAR(robot.getEncoderPose().getTh(), 0, 2);
  action.deactivate();
  int fired = action.fired;
  ZrUtil::sleep(300);
  EXPECT_EQ(action.fired, fired);
}

TEST(RobotSim, MoveToShiftsGlobalPoseOnly) {
  LogCapture log;
  Simulator sim;
  ConnectedRobot r(sim.port());
  ZrSonarDevice sonar;
  r.robot.addRangeDevice(&sonar);
  ASSERT_TRUE(r.connect()) << log.all();
  ZrRobot &robot = r.robot;
  robot.moveTo(ZrPose(1000, 2000, 90));
  EXPECT_NEAR(robot.getX(), 1000, 1e-6);
  EXPECT_NEAR(robot.getY(), 2000, 1e-6);
  EXPECT_NEAR(robot.getTh(), 90, 1e-6);
  EXPECT_NEAR(robot.getEncoderPose().getX(), 0, 1);
  EXPECT_NEAR(robot.getEncoderPose().getTh(), 0, 0.5);

  // Driving forward moves the encoder along x and the global pose along y.
  robot.setVel(250);
  ASSERT_TRUE(waitUntil([&] { return robot.getEncoderPose().getX() > 400; }, 15000));
  robot.stop();
  ASSERT_TRUE(waitUntil([&] { return std::fabs(robot.getVel()) < 1; }, 10000));
  ZrUtil::sleep(200);
  ZrPose enc = robot.getEncoderPose();
  EXPECT_NEAR(robot.getY(), 2000 + enc.getX(), 2);
  EXPECT_NEAR(robot.getX(), 1000, 2);

  // The two-pose form: the pose the robot had at 'from' becomes 'to', the motion made
  // since carried along.
  ZrPose from(1000, 2000, 90);
  // Held, the robot lock keeps new readings out while the shift is compared.
  robot.lock();
  std::vector<ZrPose> before;
  sonar.lockDevice();
  for (ZrPose *p : *sonar.getCumulativeBuffer()) before.push_back(*p);
  sonar.unlockDevice();
  robot.moveTo(ZrPose(0, 0, 0), from, true);
  EXPECT_NEAR(robot.getX(), enc.getX(), 2);
  EXPECT_NEAR(robot.getY(), 0, 2);
  EXPECT_NEAR(robot.getTh(), 0, 0.5);
  EXPECT_NEAR(robot.getEncoderPose().getX(), enc.getX(), 1e-9);
  // The readings taken before moved with the pose: each by the same turn of -90
  // degrees about from's position onto the origin.
  ASSERT_GT(before.size(), 0u);
  sonar.lockDevice();
  std::list<ZrPose *> *after = sonar.getCumulativeBuffer();
  ASSERT_EQ(after->size(), before.size());
  size_t i = 0;
  for (ZrPose *p : *after) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(p->getX(), before[i].getY() - 2000, 1e-6);
    EXPECT_NEAR(p->getY(), 1000 - before[i].getX(), 1e-6);
    ++i;
  }
  sonar.unlockDevice();
  robot.unlock();
}

// While the robot drives, each sonar reading keeps the pose the robot had when it came:
// the echo lies where the sonar looked from that pose, older readings were taken
// further back, and a pose correction moves those poses with the readings.
TEST(RobotSim, SonarReadingsKeepThePoseTheyWereTakenFrom) {
  LogCapture log;
  Simulator sim;
  ConnectedRobot r(sim.port());
  ASSERT_TRUE(r.connect()) << log.all();
  ZrRobot &robot = r.robot;
  robot.moveTo(ZrPose(1500, 3000, 0));
  robot.setVel(300);
  ASSERT_TRUE(waitUntil([&] { return robot.getX() > 2000; }, 15000));
  robot.lock();
  ZrPose now = robot.getPose();
  int n = robot.getNumSonar();
  ASSERT_GT(n, 8);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ZrSensorReading *a = robot.getSonarReading(i);
    const ZrPose &taken = a->getPoseTaken();
    EXPECT_LE(taken.getX(), now.getX() + 1);
    EXPECT_GT(taken.getX(), now.getX() - 400);  // the ring goes round in 0.8 s
    double t = taken.getTh() * 3.141592653589793 / 180;
    double ex = a->getSensorX() + a->getRange() * a->getSensorDX();
    double ey = a->getSensorY() + a->getRange() * a->getSensorDY();
    EXPECT_NEAR(a->getX(), taken.getX() + ex * std::cos(t) - ey * std::sin(t), 0.01);
    EXPECT_NEAR(a->getY(), taken.getY() + ex * std::sin(t) + ey * std::cos(t), 0.01);
    for (int j = 0; j < n; ++j) {
      ZrSensorReading *b = robot.getSonarReading(j);
      if (a->getCounterTaken() + 2 < b->getCounterTaken()) {
        EXPECT_LT(taken.getX(), b->getPoseTaken().getX());
      }
    }
  }
  ZrPose before = robot.getSonarReading(0)->getPoseTaken();
  robot.moveTo(ZrPose(0, 0, 90), ZrPose(now.getX(), now.getY(), now.getTh()), true);
  ZrPose after = robot.getSonarReading(0)->getPoseTaken();
  // The reading's pose, seen from the robot, stays where it was.
  double bx = before.getX() - now.getX(), by = before.getY() - now.getY();
  double turn = ZrMath::subAngle(90, now.getTh()) * 3.141592653589793 / 180;
  EXPECT_NEAR(after.getX(), bx * std::cos(turn) - by * std::sin(turn), 0.01);
  EXPECT_NEAR(after.getY(), bx * std::sin(turn) + by * std::cos(turn), 0.01);
  EXPECT_NEAR(ZrMath::subAngle(after.getTh(), before.getTh()), ZrMath::subAngle(90, now.getTh()), 1e-6);
  robot.unlock();
  robot.stop();
}

}  // namespace
