// The system object, the drawing interface's defaults and handler lists, and what the
// current artifact list draws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "Qv.h"
#include "capture_stream.h"
#include "test_env.h"

namespace {

// A window that records the drawing calls it gets.
class RecordingWin : public QvWin {
 public:
  using QvWin::Circle;
  using QvWin::Vector;
  // Each endpoint is truncated to an int and recorded as text, so a wall from 0,0 to 1000,0 shows
  // up as "V 0 0 1000 0" and the test can match it exactly.
  void Vector(double x1, double y1, double x2, double y2) override {
    calls.push_back("V " + std::to_string(int(x1)) + " " + std::to_string(int(y1)) + " " +
                    std::to_string(int(x2)) + " " + std::to_string(int(y2)));
  }
  // The pose-relative overloads record only a tag (plus the truncated diameter for circles), which
  // is enough to count the robot's outline and heading.
  void Vector(double, double, double, double, ZrPose*) override { calls.push_back("Vp"); }
  void Circle(double, double, double d, ZrPose*) override { calls.push_back("Cp " + std::to_string(int(d))); }
  void CRectangle(double, double, double, double) override { calls.push_back("R"); }
  void Point(double, double) override { calls.push_back("P"); }
  // Counts the recorded calls that begin with the prefix, so "Cp" matches "Cp 500" whatever
  // diameter the circle had.
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  // These expose the window's protected handler lists so the test can check their length and
  // order.
  QvList& buttons() { return buttonFnList; }
  QvList& keys() { return keyFnList; }
  std::vector<std::string> calls;
};

// Each handler returns a different value, so calling them in list order shows where each one was
// placed.
int h1(int, int, int, int, QvWin*) { return 1; }
int h2(int, int, int, int, QvWin*) { return 2; }
int h3(int, int, int, int, QvWin*) { return 3; }
int k1(int, int, QvWin*) { return 1; }

TEST(QvWin, DefaultsLeaveResultsAloneAndHandlersKeepTheirOrder) {
  RecordingWin w;
  double x = 7, y = 8;
  w.Coords(&x, &y, 10, 20);
  EXPECT_EQ(7, x);
  EXPECT_EQ(8, y);
  w.AddButtonHandler(h1, 0);
  w.AddButtonHandler(h2, 0);
  w.AddButtonHandler(h3, 1);  // a non-zero position puts it first
  // A null handler is not added: the count stays at three.
  w.AddButtonHandler(nullptr, 0);
  ASSERT_EQ(3, w.buttons().getNum());
  int got[3];
  for (int i = 0; i < 3; ++i)
    got[i] = reinterpret_cast<QvButtonFn>(w.buttons().getObjs()[i])(0, 0, 0, 0, &w);
  EXPECT_EQ(3, got[0]);
  EXPECT_EQ(1, got[1]);
  EXPECT_EQ(2, got[2]);
  w.AddKeyHandler(k1, 0);
  EXPECT_EQ(1, w.keys().getNum());
  QvList many;
  // The same pointer is added a thousand times; Remove reports how many entries it took out, and
  // that is all the duplicates.
  for (int i = 0; i < 1000; ++i) many.Add(&many);
  EXPECT_EQ(1000, many.getNum());
  EXPECT_EQ(1000, many.Remove(&many));
  EXPECT_EQ(0, many.getNum());
}

TEST(QvCore, StopwatchAndDrawableDefaults) {
  QvTime t;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  long ms = t.TimeMS(), us = t.TimeUS();
  EXPECT_GE(ms, 60);
  EXPECT_LT(ms, 1000);
  EXPECT_GE(us, ms * 1000);
  t.Reset();
  EXPECT_LT(t.TimeMS(), 50);
  QvDrawable d;
  EXPECT_TRUE(d.visible);
  RecordingWin w;
  d.draw(&w);
  EXPECT_TRUE(w.calls.empty());
}

TEST(QvCore, InitMakesTheRobotItsDevicesAndTheSettings) {
  std::string top = testsupport::make_temp_dir("qv-top");
  // The settings below are derived from this top directory: the load directory is the directory
  // itself and the map directory is its "worlds" subdirectory.
  setenv("TOLVEX", top.c_str(), 1);
  EXPECT_EQ(nullptr, QvFr::Current());
  Qv::init();
  QvRobot* robot = Qv::robot();
  ASSERT_NE(nullptr, robot);
  ASSERT_NE(nullptr, Qv::sonar());
  ASSERT_NE(nullptr, Qv::laser());
  EXPECT_STREQ("sonar", Qv::sonar()->getName());
  EXPECT_STREQ("laser", Qv::laser()->getName());
  EXPECT_EQ(robot->getSonar(), Qv::sonar()->ourRangeDevice);
  EXPECT_EQ(robot->getLaser(), Qv::laser()->getLaser());
  EXPECT_EQ(nullptr, Qv::sonar()->paramWin);
  EXPECT_EQ(Qv::sonar()->getCurrent(), robot->getSonar()->getCurrentRangeBuffer());
  EXPECT_EQ(Qv::sonar()->getAccum(), robot->getSonar()->getCumulativeRangeBuffer());
  EXPECT_EQ(QvArtifactList::current(), Qv::artList);
  EXPECT_NE(nullptr, Qv::tcpCon);
  EXPECT_NE(nullptr, Qv::serialCon);
  EXPECT_FALSE(Qv::isExited);
  EXPECT_EQ(top, qvLoadDirectory);
  EXPECT_EQ(top + "/worlds", qvMapDirectory);
  EXPECT_EQ("localhost", qvComServer);
  EXPECT_EQ(8101, qvComServerPort);
  // Calling init a second time keeps the robot made by the first call.
  Qv::init();
  EXPECT_EQ(robot, Qv::robot());

  CaptureStream out;
  // print writes its values with no separator, so port 9000 followed by a connection result of 0
  // prints as "90000".
  out.AddInput("qvComServerPort = 9000; print qvComServerPort, qvIsConnected();");
  EXPECT_EQ("90000\n", out.take());
  EXPECT_EQ(9000, qvComServerPort);
  // The port is a process-wide global, so it is reset for the tests that run after this one.
  qvComServerPort = 8101;
}

TEST(QvCore, RangeDeviceDrawsCurrentAndAccumulatedReadingsAsSwitched) {
  ZrSonarDevice sonar(2, 5, "test sonar");
  QvSonarDevice dev(&sonar);
  // Four readings go in; the current buffer keeps only the last two, while the cumulative buffer
  // keeps all four, as the counts below confirm.
  for (int i = 0; i < 4; ++i) sonar.addReading(1000, 100.0 * i, 0);
  RecordingWin w;
  dev.draw(&w);
  // Current readings are drawn as rectangles and accumulated readings as points, each switched by
  // its own flag.
  EXPECT_EQ(2, w.count("R"));  // current readings: the last two
  dev.curDraw = false;
  w.calls.clear();
  dev.draw(&w);
  EXPECT_EQ(0, w.count("R"));
  EXPECT_EQ(4, w.count("P"));  // accumulated readings
  dev.accumDraw = false;
  w.calls.clear();
  dev.draw(&w);
  EXPECT_TRUE(w.calls.empty());
  EXPECT_STREQ("test sonar", dev.getName());
  EXPECT_EQ(2u, dev.getCurrent()->getNumReadings());
  EXPECT_EQ(4u, dev.getAccum()->getNumReadings());
}

struct Marker : QvArtifact {
  void draw(QvWin* w) override { w->CRectangle(0, 0, 1, 1); }
};

TEST(QvCore, ArtifactListDrawsWallsTheRobotAndLiveObjects) {
  Qv::init();
  CaptureStream out;
  std::string dir = testsupport::make_temp_dir("qv-draw");
  std::ofstream(dir + "/d.wld") << "0 0 1000 0\n0 0 0 2000\n";
  // Any world left by an earlier test is cleared, so each wall is drawn exactly once.
  qvRemoveWorld();
  ASSERT_EQ(0, qvLoadWorldFile((dir + "/d.wld").c_str()));
  RecordingWin w;
  Qv::artList->draw(&w);
  EXPECT_EQ(1, w.count("V 0 0 1000 0"));
  EXPECT_EQ(1, w.count("V 0 0 0 2000"));
  EXPECT_EQ(1, w.count("Cp"));  // the robot's outline, its diameter
  EXPECT_EQ(1, w.count("Vp"));  // and its heading
  EXPECT_EQ(0, w.count("R"));

  // Making a Marker is enough for the current artifact list to draw it, and deleting it takes it
  // out again.
  auto* m = new Marker;
  w.calls.clear();
  Qv::artList->draw(&w);
  EXPECT_EQ(1, w.count("R"));
  m->visible = false;
  // The qualified name picks the QvArtifact flag, and clearing it stops the robot's outline from
  // being drawn.
  Qv::robot()->QvArtifact::visible = false;
  w.calls.clear();
  Qv::artList->draw(&w);
  EXPECT_EQ(0, w.count("R"));
  EXPECT_EQ(0, w.count("Cp"));
  Qv::robot()->QvArtifact::visible = true;
  delete m;
  w.calls.clear();
  Qv::artList->draw(&w);
  EXPECT_EQ(0, w.count("R"));
  // The world is removed so its walls do not appear in later tests.
  qvRemoveWorld();
}

}  // namespace
