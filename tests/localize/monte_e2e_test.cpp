// The localization for real: the simulator with the bundled box world, the launcher
// with the localization plug-in and that world as its map, a script that starts the
// localization from a deliberately wrong pose with pose correction on and drives the
// robot round. The corrected pose must end near the simulated robot's true pose.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net.h"
#include "process.h"
#include "test_env.h"
#include "xvfb.h"

namespace {

using namespace testsupport;

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// box.wld puts the simulated robot at (1500, 3000) heading 0, where the client's
// odometry starts at (0, 0, 0). The simulator runs the bundled robot without wheel slip
// and heading drift, so its true pose is exactly that start moved by the odometry; its
// sonars keep their noise.
const double kStartX = 1500, kStartY = 3000;

std::string steadyRobot(const std::string& dir) {
  std::ifstream in(data_dir() + "/params/qm7r.p");
  std::ofstream out(dir + "/steady.p");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("EncodeJitter", 0) != 0 && line.rfind("AngleJitter", 0) != 0 && line.rfind("AngleDrift", 0) != 0)
      out << line << "\n";
  out << "EncodeJitter 0\nAngleJitter 0\nAngleDrift 0\n";
  return dir + "/steady.p";
}

// The start of each test's activity: the simulator may still be starting, so it asks
// again every two seconds.
const std::string kConnect = R"(
  int n = 0;
  while (!qvIsConnected() && n < 300) {
    if (n % 20 == 0) qvConnect();
    wait 1;
    n = n + 1;
  }
  if (!qvIsConnected()) { print "E2E no connection"; return; }
)";

const std::string kScript = "act localize() {" + kConnect + R"(  wait 15;  // a round of sonar readings
  mcSonarInit();
  // Updates every 300 mm, none for turning: the simulator reports two sonars a cycle,
  // so while the robot turns on the spot the readings lag its heading.
  mcSetMove(180, 300, 0);
  // The cloud around a wrong start: 390 mm and 6 degrees off the true pose.
  test_gauss(1800, 2750, 6, 0, 300, 300, 6);
  mcUpdateRobotPose(1);
  print "E2E started";
  int leg = 0;
  while (leg < 3) {
    qvSetVel(150);
    wait 60;
    qvStop();
    wait 20;
    print "E2E leg ", leg, " ", qvRobotX(), " ", qvRobotY(), " ", qvRobotTh(), " ", probeEncoderX(), " ",
          probeEncoderY(), " ", probeEncoderTh();
    qvSetDeltaHeading(90);
    wait 40;
    leg = leg + 1;
  }
  print "E2E done";
}
start localize();
)";

// The steady simulator in the box world on a free port, and the launcher without a
// window running the localization, its probe, the box map and the script.
struct BoxRun {
  explicit BoxRun(const std::string& script)
      : dir(make_temp_dir("monte-e2e")),
        simDisplay("800x600x24"),
        port(free_tcp_port()),
        sim({bin_dir() + "/corvane", "-p", std::to_string(port), "-w", data_dir() + "/worlds/box.wld", "-r",
             steadyRobot(dir)},
            {{"TOLVEX", data_dir()}, {"DISPLAY", simDisplay.display()}}),
        client(startClient(script)) {}
  ~BoxRun() {
    client->kill_now(9);
    client->wait_exit(2000);
    sim.kill_now(9);
    sim.wait_exit(2000);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::unique_ptr<ChildProcess> startClient(const std::string& script) {
    std::ofstream(dir + "/sysStartup.act") << "// no window: messages go to standard output\n";
    std::ofstream(dir + "/myStartup.act") << "qvComServerPort = " << port << ";\n"
                                          << "load \"" << lib_dir() << "/liblocalize.so\";\n"
                                          << "load \"" << lib_dir() << "/libmonte_probe.so\";\n"
                                          << "load \"box.wld\";\n"
                                          << script;
    return std::make_unique<ChildProcess>(std::vector<std::string>{bin_dir() + "/launcher"},
                                          std::map<std::string, std::string>{{"TOLVEX", data_dir()}}, dir);
  }
  std::string dir;
  XvfbServer simDisplay;
  int port;
  ChildProcess sim;
  std::unique_ptr<ChildProcess> client;
};

TEST(MonteEndToEnd, CorrectedPoseMovesTowardTheTruePose) {
  BoxRun run(kScript);
  ChildProcess& client = *run.client;
  ChildProcess& sim = run.sim;

  ASSERT_TRUE(client.wait_for_output("E2E started", 40000)) << client.output() << "\nsimulator:\n"
                                                            << sim.output();
  ASSERT_TRUE(client.wait_for_output("E2E done", 80000)) << client.output();
  std::string out = client.output();

  // Updates ran and corrected the pose.
  EXPECT_NE(std::string::npos, out.find("Loaded 8 wall segments")) << out;
  EXPECT_GE(countOf(out, "Done with update"), 6u) << out;
  EXPECT_GE(countOf(out, "Updating position from"), 6u) << out;

  // At the end of each leg: the corrected pose against the true one.
  std::istringstream lines(out);
  std::string line;
  int legs = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("E2E leg ", 0) != 0) continue;
    std::istringstream in(line.substr(8));
    int leg;
    double gx, gy, gth, ex, ey, eth;
    in >> leg >> gx >> gy >> gth >> ex >> ey >> eth;
    ASSERT_FALSE(in.fail()) << line;
    double tx = kStartX + ex, ty = kStartY + ey;
    double err = std::hypot(gx - tx, gy - ty);
    double errTh = std::fabs(std::remainder(gth - eth, 360.0));
    std::cout << "leg " << leg << ": true pose (" << tx << ", " << ty << ", " << eth << "), corrected (" << gx << ", "
              << gy << ", " << gth << "): " << err << " mm, " << errTh << " degrees off\n";
    SCOPED_TRACE(line);
    EXPECT_GT(std::hypot(ex, ey), 500);  // the robot did drive
    // The cloud started 390 mm and 6 degrees off: the localization closes most of the
    // distance and keeps the heading.
    EXPECT_LT(err, 200) << out;
    EXPECT_LT(errTh, 10) << out;
    ++legs;
  }
  EXPECT_EQ(3, legs) << out;

}

// A reconnection starts the simulator's odometry again at zero. The localization must
// carry on from where it was: the samples and the corrected pose stay with the robot,
// and the motion driven before the reconnection still counts.
const std::string kReconnectScript = "act reconnect() {" + kConnect + R"(  wait 15;
  mcSonarInit();
  mcSetMove(180, 300, 0);
  mcUpdateRobotPose(1);
  print "E2E started";
  qvSetVel(150);
  wait 60;
  qvStop();
  wait 20;
  // A stretch shorter than the update distance: still owed to the samples when the
  // connection goes.
  qvSetVel(150);
  wait 12;
  qvStop();
  wait 20;
  print "E2E before ", qvRobotX(), " ", qvRobotY(), " ", qvRobotTh(), " ", probeEncoderX(), " ", probeEncoderY();
  qvDisconnect();
  wait 10;
  qvConnect();
  n = 0;
  while (!qvIsConnected() && n < 100) { wait 1; n = n + 1; }
  wait 20;
  print "E2E after ", qvRobotX(), " ", qvRobotY(), " ", qvRobotTh(), " ", probeEncoderX(), " ", probeEncoderY();
  qvSetVel(150);
  wait 60;
  qvStop();
  wait 20;
  print "E2E end ", qvRobotX(), " ", qvRobotY(), " ", qvRobotTh(), " ", probeEncoderX(), " ", probeEncoderY();
}
start reconnect();
)";

struct PoseLine {
  double x = 0, y = 0, th = 0, ex = 0, ey = 0;
};

bool poseLine(const std::string& out, const std::string& tag, PoseLine* p) {
  size_t at = out.find("E2E " + tag + " ");
  if (at == std::string::npos) return false;
  std::istringstream in(out.substr(at + 5 + tag.size()));
  in >> p->x >> p->y >> p->th >> p->ex >> p->ey;
  return !in.fail();
}

TEST(MonteEndToEnd, ReconnectionKeepsTheSamplesAndThePoseWithTheRobot) {
  BoxRun run(kReconnectScript);
  ChildProcess& client = *run.client;
  ChildProcess& sim = run.sim;

  ASSERT_TRUE(client.wait_for_output("E2E started", 40000)) << client.output() << "\nsimulator:\n"
                                                            << sim.output();
  ASSERT_TRUE(client.wait_for_output("E2E end", 80000)) << client.output();
  std::string out = client.output();
  PoseLine before, after, end;
  ASSERT_TRUE(poseLine(out, "before", &before)) << out;
  ASSERT_TRUE(poseLine(out, "after", &after)) << out;
  ASSERT_TRUE(poseLine(out, "end", &end)) << out;

  // The robot drove straight along x from the world's start; the second session's
  // odometry starts at zero where the first one ended.
  EXPECT_GT(before.ex, 1000) << out;
  EXPECT_LT(std::fabs(after.ex), 5) << out;
  double trueBeforeX = kStartX + before.ex, trueEndX = kStartX + before.ex + end.ex;
  EXPECT_LT(std::hypot(before.x - trueBeforeX, before.y - kStartY), 150) << out;
  // The reconnection itself moves nothing.
  EXPECT_LT(std::hypot(after.x - before.x, after.y - before.y), 60) << out;
  EXPECT_LT(std::fabs(std::remainder(after.th - before.th, 360.0)), 5) << out;
  // Driving on, the localization still follows the robot.
  EXPECT_GT(end.ex, 500) << out;
  EXPECT_LT(std::hypot(end.x - trueEndX, end.y - kStartY), 150) << out;

}

}  // namespace
