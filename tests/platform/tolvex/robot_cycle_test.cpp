// The robot cycle without a robot: period, order of tasks and actions, the robot
// lock, stopping, and the library's shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "robot_test_util.h"

namespace {

using tolvextest::waitUntil;

// Events are added from the robot thread and read from the test, so every access goes through the
// mutex. Each event is stored with the time in ms at which it was recorded.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<long long> times;
  void add(const std::string &what) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(what);
    times.push_back(ZrUtil::getTimeMs());
  }
  // Returns a copy made under the lock, so the caller can iterate it while the robot keeps adding
  // events.
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }
};

// The functor keeps this object's address and calls run, so a NamedTask must outlive the robot's
// use of it.
struct NamedTask {
  NamedTask(Recorder *r, std::string n) : recorder(r), name(std::move(n)), functor(this, &NamedTask::run) {}
  void run() { recorder->add(name); }
  Recorder *recorder;
  std::string name;
  ZrFunctorC<NamedTask> functor;
};

class RecordingAction : public ZrAction {
 public:
  RecordingAction(Recorder *r, const char *name, double vel) : ZrAction(name), recorder(r), vel(vel) {}
  // Records the velocity resolved from the higher-priority actions before this one, then asks for
  // its own velocity at full strength. reset first clears what it wanted in the previous cycle.
  ZrActionDesired *fire(ZrActionDesired current) override {
    recorder->add(std::string(getName()) + " sees " + std::to_string(static_cast<int>(current.getVel())));
    desired.reset();
    desired.setVel(vel, ZrActionDesired::MAX_STRENGTH);
    return &desired;
  }
  Recorder *recorder;
  double vel;
  ZrActionDesired desired;
};

TEST(RobotCycle, RunsEvery100MsWithoutConnection) {
  Recorder rec;
  NamedTask tick(&rec, "tick");
  ZrRobot robot;
  ASSERT_TRUE(robot.addUserTask("tick", 1, &tick.functor));
  EXPECT_FALSE(robot.isRunning());
  robot.runAsync(false);
  EXPECT_TRUE(robot.isRunning());
  // About 1050 ms at 100 ms a cycle gives roughly 10 ticks, hence the bounds of 8 to 12.
  ZrUtil::sleep(1050);
  robot.stopRunning(true);
  ASSERT_TRUE(waitUntil([&] { return !robot.isRunning(); }, 5000));
  std::vector<long long> times;
  {
    std::lock_guard<std::mutex> guard(rec.mutex);
    times = rec.times;
  }
  ASSERT_GE(times.size(), 8u);
  ASSERT_LE(times.size(), 12u);
  // A loaded machine may wake the thread late now and then; the typical period and the
  // schedule as a whole still hold, since late wake-ups are not carried over.
  std::vector<long long> periods;
  for (size_t i = 1; i < times.size(); ++i) periods.push_back(times[i] - times[i - 1]);
  std::sort(periods.begin(), periods.end());
  // Sorting gives the median period, so a single late wake-up cannot move it.
  EXPECT_NEAR(periods[periods.size() / 2], 100, 15);
  EXPECT_NEAR((times.back() - times.front()) / double(times.size() - 1), 100, 15);
  // No device connection was ever set, and the cycle ran anyway.
  EXPECT_FALSE(robot.isConnected());
  // Runs again after a stop.
  size_t before = rec.snapshot().size();
  // runAsync after a stop starts a new cycle, which ticks at least twice more.
  robot.runAsync(false);
  EXPECT_TRUE(waitUntil([&] { return rec.snapshot().size() >= before + 2; }, 5000));
}

TEST(RobotCycle, TasksByPositionActionsByPriority) {
  Recorder rec;
  NamedTask s100(&rec, "sensor 100"), s5(&rec, "sensor 5"), u1000(&rec, "user 1000"), u10(&rec, "user 10"),
      u10b(&rec, "user 10 second");
  RecordingAction low(&rec, "low", 300), high(&rec, "high", 100), mid(&rec, "mid", 200);
  int state = 0;
  auto owned = std::make_unique<ZrRobot>();
  ZrRobot &robot = *owned;
  // Sensor tasks run in ascending position, so 5 runs before 100. User tasks that share a position
  // run in the order they were added.
  robot.addSensorInterpTask("Gradient uTask", 100, &s100.functor);
  robot.addSensorInterpTask("early", 5, &s5.functor);
  robot.addUserTask("Window update", 1000, &u1000.functor, &state);
  robot.addUserTask("MC localize", 10, &u10.functor);
  robot.addUserTask("another", 10, &u10b.functor);
  robot.addAction(&low, 10);
  robot.addAction(&high, 90);
  robot.addAction(&mid, 50);
  // A deactivated action is not fired, so no "mid sees" event appears.
  mid.deactivate();
  // A null functor is refused.
  EXPECT_FALSE(robot.addUserTask("none", 1, nullptr));
  robot.runAsync(false);
  // Each cycle records seven events, so 14 covers two full cycles.
  ASSERT_TRUE(waitUntil([&] { return rec.snapshot().size() >= 14; }, 10000));
  // Destroying the robot ends its thread, so the snapshot taken next can no longer change.
  owned.reset();  // ends and joins the robot thread
  std::vector<std::string> got = rec.snapshot();
  // high (priority 90) sees nothing wanted yet. low (priority 10) then sees high's 100, so actions
  // fire from the highest priority down, after the sensor tasks and before the user tasks.
  std::vector<std::string> cycle = {"sensor 5", "sensor 100", "high sees 0", "low sees 100", "user 10",
                                    "user 10 second", "user 1000"};
  for (size_t i = 0; i < cycle.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], cycle[i]);
    EXPECT_EQ(got[i + cycle.size()], cycle[i]);
  }
  // The robot has written 1 into the int passed with the task.
  EXPECT_EQ(state, 1);
}

TEST(RobotCycle, DevicesAndActionsLeaveTheRobotWhenDestroyed) {
  Recorder rec;
  ZrRobot robot;
  auto action = std::make_unique<RecordingAction>(&rec, "short-lived", 10);
  auto sonar = std::make_unique<ZrSonarDevice>();
  robot.addAction(action.get(), 50);
  robot.addRangeDevice(sonar.get());
  EXPECT_EQ(robot.getSonar(), sonar.get());
  EXPECT_EQ(robot.findRangeDevice("sonar"), sonar.get());
  robot.runAsync(false);
  ASSERT_TRUE(waitUntil([&] { return rec.snapshot().size() >= 2; }, 5000));
  action.reset();
  sonar.reset();
  // Destroying the device removes it from the robot, so the lookups return null.
  EXPECT_EQ(robot.getSonar(), nullptr);
  EXPECT_EQ(robot.findRangeDevice("sonar"), nullptr);
  size_t fired = rec.snapshot().size();
  ZrUtil::sleep(300);
  // No further fire calls after 300 ms show that the destroyed action left the cycle.
  EXPECT_EQ(rec.snapshot().size(), fired);
  // And the other way round: a device that outlives its robot is let go.
  ZrLaserScanner laser;
  {
    ZrRobot shortLived;
    shortLived.addRangeDevice(&laser);
    EXPECT_EQ(laser.getRobot(), &shortLived);
  }
  // A device that outlives its robot has its robot pointer cleared when the robot is destroyed.
  EXPECT_EQ(laser.getRobot(), nullptr);
}

TEST(RobotCycle, RobotLockHoldsTheCycleOff) {
  ZrRobot robot;
  robot.runAsync(false);
  ASSERT_TRUE(waitUntil([&] { return robot.getCycleCount() >= 2; }, 5000));
  robot.lock();
  unsigned long held = robot.getCycleCount();
  ZrUtil::sleep(350);
  // While the test holds the robot lock, the cycle count stays put for 350 ms.
  EXPECT_EQ(robot.getCycleCount(), held);
  robot.lock();  // re-entrant for the holder
  robot.unlock();
  // Two locks by the same holder need two unlocks before the cycle resumes.
  robot.unlock();
  EXPECT_TRUE(waitUntil([&] { return robot.getCycleCount() > held; }, 5000));
  // A cycle without a robot costs next to nothing (a loaded machine may stretch one
  // now and then, not every one).
  EXPECT_TRUE(waitUntil([&] { return robot.getLastCycleUSec() < 2000; }, 10000)) << robot.getLastCycleUSec();
}

TEST(RobotCycle, DirectMotionFlagsAndConnectWithoutConnection) {
  tolvextest::LogCapture log;
  ZrRobot robot;
  EXPECT_FALSE(robot.isDirectMotion());
  robot.setVel(100);
  EXPECT_TRUE(robot.isDirectMotion());
  robot.clearDirectMotion();
  EXPECT_FALSE(robot.isDirectMotion());
  robot.stop();
  // setVel and stop both switch to direct motion, and clearDirectMotion switches it off.
  EXPECT_TRUE(robot.isDirectMotion());
  EXPECT_FALSE(robot.asyncConnect());
  EXPECT_TRUE(log.contains("no robot connection is set")) << log.all();
  ZrTcpConnection tcp;
  robot.setDeviceConnection(&tcp);
  // With a connection set, asyncConnect still fails because the cycle is not running.
  EXPECT_FALSE(robot.asyncConnect());
  EXPECT_TRUE(log.contains("the robot cycle is not running")) << log.all();
  EXPECT_FALSE(robot.disconnect());
  EXPECT_EQ(robot.getNumSonar(), 0);
  // Before any robot: the default ring's mounting, no range yet.
  ASSERT_NE(robot.getSonarReading(0), nullptr);
  // getNumSonar is 0, yet reading 0 exists with its default mounting and a range of -1. Index 24
  // is beyond the ring and gives null.
  EXPECT_DOUBLE_EQ(robot.getSonarReading(0)->getSensorY(), 130);
  EXPECT_EQ(robot.getSonarReading(0)->getRange(), -1);
  EXPECT_EQ(robot.getSonarReading(24), nullptr);
  EXPECT_DOUBLE_EQ(robot.getRobotRadius(), 250);
  EXPECT_EQ(robot.getSonarRange(-1), -1);
}

TEST(RobotCycle, MoveToShiftsGlobalPoseAndReadings) {
  ZrRobot robot;
  ZrSonarDevice sonar;
  robot.addRangeDevice(&sonar);
  auto expectPose = [](const ZrPose &p, double x, double y, double th) {
    EXPECT_NEAR(p.getX(), x, 1e-9);
    EXPECT_NEAR(p.getY(), y, 1e-9);
    EXPECT_NEAR(ZrMath::subAngle(p.getTh(), th), 0, 1e-9);
  };
  auto expectReadings = [&](double x, double y) {
    sonar.lockDevice();
    for (std::list<ZrPose *> *buffer : {sonar.getCurrentBuffer(), sonar.getCumulativeBuffer()}) {
      ASSERT_EQ(buffer->size(), 1u);
      EXPECT_NEAR(buffer->front()->getX(), x, 1e-9);
      EXPECT_NEAR(buffer->front()->getY(), y, 1e-9);
    }
    sonar.unlockDevice();
  };

  // The one-pose form sets the global pose.
  robot.moveTo(ZrPose(1000, 2000, 450));
  // A heading of 450 is reported as 90.
  expectPose(robot.getPose(), 1000, 2000, 90);
  // An echo 500 mm straight ahead of the robot.
  sonar.addReading(500, 1000, 2500);

  // The two-pose form: the robot stands at from, which becomes to; the echo keeps its
  // place relative to the robot.
  robot.moveTo(ZrPose(0, 0, 0), ZrPose(1000, 2000, 90), true);
  expectPose(robot.getPose(), 0, 0, 0);
  expectReadings(500, 0);

  // The robot has moved 100 mm on since from: that motion is carried along.
  robot.moveTo(ZrPose(0, 0, 90), ZrPose(-100, 0, 0), true);
  expectPose(robot.getPose(), 0, 100, 90);
  expectReadings(0, 600);

  // Without the cumulative flag the readings stay where they are.
  robot.moveTo(ZrPose(-3000, 0, -90), false);
  expectPose(robot.getPose(), -3000, 0, -90);
  expectReadings(0, 600);
  // None of it touches the odometry.
  expectPose(robot.getEncoderPose(), 0, 0, 0);
}

// Each ZrArg holds a pointer to its field, so reads and writes through the argument see the live
// value.
class ArgAction : public ZrAction {
 public:
  ArgAction() : ZrAction("Grad Final Approach", "") {
    setNextArgument(ZrArg("Done distance", &doneDist, "Distance to goal for when to be done (mm)"));
    setNextArgument(ZrArg("Top speed", &top, "Top speed for path following. (mm/sec)"));
  }
  ZrActionDesired *fire(ZrActionDesired) override { return nullptr; }
  int doneDist = 100;
  double top = 500;
};

TEST(ZrAction, ArgumentsBoundToFields) {
  ArgAction a;
  EXPECT_STREQ(a.getName(), "Grad Final Approach");
  EXPECT_TRUE(a.isActive());
  ASSERT_EQ(a.getNumArgs(), 2);
  EXPECT_EQ(a.getArg(2), nullptr);
  EXPECT_EQ(a.getArg(-1), nullptr);
  ZrArg *done = a.getArg(0);
  EXPECT_EQ(done->getType(), ZrArg::INT);
  EXPECT_STREQ(done->getName(), "Done distance");
  EXPECT_EQ(done->getInt(), 100);
  EXPECT_TRUE(done->setInt(250));
  EXPECT_EQ(a.doneDist, 250);
  // The argument checks its type: setDouble on an INT is refused, and getInt on a DOUBLE returns
  // 0.
  EXPECT_FALSE(done->setDouble(1.5));
  ZrArg *top = a.getArg(1);
  EXPECT_EQ(top->getType(), ZrArg::DOUBLE);
  a.top = 320;
  EXPECT_DOUBLE_EQ(top->getDouble(), 320);
  EXPECT_EQ(top->getInt(), 0);
  EXPECT_EQ(a.getDesired(), nullptr);
}

class LoopingTask : public ZrRecurrentTask {
 public:
  void task() override {
    while (getRunning()) ZrUtil::sleep(20);
  }
};

TEST(Tolvex, ShutdownEndsCyclesAndTasks) {
  ZrRobot robot;
  robot.runAsync(false);
  LoopingTask task;
  task.go();
  ASSERT_TRUE(waitUntil([&] { return task.done() == 0 && task.getRunning(); }, 5000));
  long long start = ZrUtil::getTimeMs();
  // shutdown must end both the robot cycle and the task within 2 seconds, and leave the task's
  // thread joinable at once.
  Tolvex::shutdown();
  EXPECT_LT(ZrUtil::getTimeMs() - start, 2000);
  EXPECT_FALSE(robot.isRunning());
  EXPECT_FALSE(task.getRunning());
  EXPECT_TRUE(task.join(100));
}

}  // namespace
