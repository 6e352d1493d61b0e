// The planner for real: the simulator on a free port with the bundled box world, and
// the launcher (without the main window) running a start-up script that creates the
// planner, connects and sends the robot to a goal 1.2 m ahead and 1 m to the left.
#include <gtest/gtest.h>

#include <cstdlib>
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

using namespace testsupport;

namespace {

// The start of each test's activity: the simulator may still be starting, so it tries
// again every 2 s.
const std::string kConnect = R"(
  int n = 0;
  while (qvIsConnected() == 0 && n < 300) {
    if (n % 20 == 0) qvConnect();
    wait 1;
    n = n + 1;
  }
  wait 10;
)";

const std::string kScript = R"(
load "%LIB%/libgrad.so";
qvGradInitRes(100, 0);
act drive() {)" + kConnect + R"(  float gx = qvRobotX() + 1200;
  float gy = qvRobotY() + 1000;
  print "goal at ", gx, " ", gy;
  qvGradSetGoal(gx, gy);
  n = 0;
  while ((qvGradStatus() == 4 || qvGradStatus() == 1) && n < 600) { wait 1; n = n + 1; }
  print "final status ", qvGradStatus(), " off by ", qvRobotX() - gx, " ", qvRobotY() - gy;
}
start drive();
)";

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}


// The simulator in the box world on a free port, and the launcher without a window
// running the script.
struct BoxRun {
  explicit BoxRun(const std::string& script)
      : simDisplay("800x600x24"),
        port(free_tcp_port()),
        sim({bin_dir() + "/corvane", "-p", std::to_string(port), "-w", data_dir() + "/worlds/box.wld"},
            {{"TOLVEX", data_dir()}, {"DISPLAY", simDisplay.display()}}),
        dir(make_temp_dir("grad_e2e")) {
    std::ofstream(dir + "/sysStartup.act") << "// no main window in this test\n";
    std::ofstream(dir + "/myStartup.act") << "qvComServerPort = " << port << ";\n"
                                          << replaceAll(script, "%LIB%", lib_dir());
    client = std::make_unique<ChildProcess>(std::vector<std::string>{bin_dir() + "/launcher"},
                                            std::map<std::string, std::string>{{"TOLVEX", data_dir()}}, dir);
  }
  ~BoxRun() {
    client->kill_now(9);
    client->wait_exit(2000);
    sim.kill_now(9);
    sim.wait_exit(2000);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  XvfbServer simDisplay;
  int port;
  ChildProcess sim;
  std::string dir;
  std::unique_ptr<ChildProcess> client;
};

}  // namespace

TEST(GradEndToEnd, RobotDrivesToTheGoalInTheSimulator) {
  BoxRun run(kScript);
  ChildProcess& client = *run.client;
  ChildProcess& sim = run.sim;

  bool finished = client.wait_for_output("final status", 90000);
  std::string out = client.output();
  std::ofstream(artifact_dir() + "/grad_e2e_client.log") << out;
  EXPECT_TRUE(finished) << out << "\nsimulator:\n" << sim.output();
  EXPECT_NE(out.find("Setting goal ("), std::string::npos) << out;
  EXPECT_NE(out.find("Success finding path"), std::string::npos) << out;
  EXPECT_NE(out.find("Made it to goal"), std::string::npos) << out;
  EXPECT_NE(out.find("final status 2 "), std::string::npos) << out;

  // The robot stopped within the done distance of the goal.
  size_t at = out.find(" off by ");
  ASSERT_NE(at, std::string::npos);
  double dx = 1e9, dy = 1e9;
  std::istringstream(out.substr(at + 8)) >> dx >> dy;
  EXPECT_LT(dx * dx + dy * dy, 400.0 * 400.0) << dx << " " << dy;
}

// A planner that knows no walls sends the robot straight at the box's pillar. Held
// there by its bumpers, the robot must not push on in silence: it backs away, tries
// again, and the third contact ends the run with a message.
const std::string kBlindScript = R"(
load "%LIB%/libgrad.so";
load "box.wld";
qvGradInitRes(100, 0);
qvGradUseArtifacts(0);
qvGradUseSonar(0);
qvGradUseLaser(0);
act drive() {)" + kConnect + R"(  qvGradSetGoal(5500, 3000);
  n = 0;
  while ((qvGradStatus() == 4 || qvGradStatus() == 1) && n < 900) { wait 1; n = n + 1; }
  print "final status ", qvGradStatus(), " after ", n;
}
start drive();
)";

TEST(GradEndToEnd, RobotHeldAgainstAWallBacksAwayThenGivesUp) {
  BoxRun run(kBlindScript);
  ChildProcess& client = *run.client;
  ChildProcess& sim = run.sim;

  bool finished = client.wait_for_output("final status", 120000);
  std::string out = client.output();
  EXPECT_TRUE(finished) << out << "\nsimulator:\n" << sim.output();
  EXPECT_NE(out.find("Wall contact on the way to the goal: backing away"), std::string::npos) << out;
  EXPECT_NE(out.find("Stuck on the way to the goal."), std::string::npos) << out;
  ASSERT_NE(out.find("final status 3 "), std::string::npos) << out;
  // Well before the script's 90 s: three contacts of a few seconds each.
  size_t at = out.find(" after ");
  ASSERT_NE(at, std::string::npos);
  int cycles = 0;
  std::istringstream(out.substr(at + 7)) >> cycles;
  EXPECT_LT(cycles, 400) << out;
  // Two contacts to back away from; the third ended the run.
  size_t contacts = 0;
  for (size_t p = out.find("Wall contact"); p != std::string::npos; p = out.find("Wall contact", p + 1)) ++contacts;
  EXPECT_EQ(contacts, 2u) << out;
  EXPECT_GT(out.find("Stuck on the way to the goal."), out.rfind("Wall contact")) << out;
}
