// The client launcher as a process: start-up files from its working folder, a script
// that connects to the real simulator, and the end of the process with the robot cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "net.h"
#include "process.h"
#include "test_env.h"
#include "xvfb.h"

using testsupport::ChildProcess;

namespace {

void writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir + "/" + name) << text;
}

std::string launcher() { return testsupport::bin_dir() + "/launcher"; }

long msSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t)
                               .count());
}

TEST(Launcher, ConnectsToTheSimulatorFromAScriptAndEndsWithTheRobotCycle) {
  testsupport::XvfbServer x;
  int port = testsupport::free_tcp_port();
  ChildProcess sim({testsupport::bin_dir() + "/corvane", "-p", std::to_string(port), "-w", "room.wld"},
                   {{"DISPLAY", x.display()}, {"TOLVEX", testsupport::data_dir()}});
  ASSERT_TRUE(sim.wait_for_output("port number:", 30000)) << sim.output();

  std::string work = testsupport::make_temp_dir("launcher-work");
  // These replace the bundled files, which TOLVEX's folder also holds.
  writeFile(work, "sysStartup.act", "print \"system start-up from the working folder\";\n");
  writeFile(work, "myStartup.act",
            "qvComServerPort = " + std::to_string(port) + ";\n"
            "act connect() {\n"
            "  int tries = 0;\n"
            "  qvConnect();\n"
            "  while (!qvIsConnected() && tries < 300) { wait 1; tries = tries + 1; }\n"
            "  if (qvIsConnected()) print \"connected\"; else print \"no connection\";\n"
            "  float x0 = qvRobotX();\n"
            "  qvEnableMotors();\n"
            "  qvSetVel(400);\n"
            "  wait 15;\n"
            "  qvStop();\n"
            "  print \"moved \", qvRobotX() - x0, \" th \", qvRobotTh();\n"
            "  qvSetDeltaHeading(90);\n"
            "  wait 30;\n"
            "  print \"turned to \", qvRobotTh(), \" at y \", qvRobotY();\n"
            "  qvDisconnect();\n"
            "  wait 5;\n"
            "  print \"connected after disconnect: \", qvIsConnected();\n"
            // The client ends with a live connection, as it usually does.
            "  qvConnect();\n"
            "  tries = 0;\n"
            "  while (!qvIsConnected() && tries < 300) { wait 1; tries = tries + 1; }\n"
            "  print \"connected again: \", qvIsConnected();\n"
            "  print \"stopping\";\n"
            "  qvExit();\n"
            "}\n"
            "start connect();\n");
  ChildProcess client({launcher(), "--any", "-p", "1"}, {{"TOLVEX", testsupport::data_dir()}}, work);
  ASSERT_TRUE(client.wait_for_output("stopping", 90000)) << client.output();
  auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.wait_exit(15000)) << client.output();
  long ms = msSince(stopped);
  EXPECT_EQ(0, client.exit_status());
  std::string out = client.output();
  EXPECT_NE(std::string::npos, out.find("system start-up from the working folder")) << out;
  EXPECT_NE(std::string::npos, out.find("connected\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("no connection")) << out;
  // The activity drove the simulated robot forward along its heading 0.
  size_t at = out.find("moved ");
  ASSERT_NE(std::string::npos, at) << out;
  double moved = std::atof(out.c_str() + at + 6);
  EXPECT_GT(moved, 150) << out;
  EXPECT_LT(moved, 800) << out;
  at = out.find("turned to ");
  ASSERT_NE(std::string::npos, at) << out;
  double th = std::atof(out.c_str() + at + 10);
  EXPECT_GT(th, 60) << out;
  EXPECT_LT(th, 120) << out;
  EXPECT_NE(std::string::npos, out.find("Disconnecting...\n")) << out;
  EXPECT_NE(std::string::npos, out.find("connected after disconnect: 0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("connected again: 1\n")) << out;
  // One 100 ms poll after the cycle stops, plus the shutdown and the output polling.
  EXPECT_LT(ms, 400) << out;
  std::printf("launcher exit %ld ms after the cycle was stopped\n", ms);
}

TEST(Launcher, EndsWithAStatusWhenNeitherStartupFileIsFound) {
  // Nothing would open a window or start an activity, so nothing could end the client.
  std::string work = testsupport::make_temp_dir("launcher-empty");
  std::string top = testsupport::make_temp_dir("launcher-top");
  auto start = std::chrono::steady_clock::now();
  ChildProcess client({launcher()}, {{"TOLVEX", top}}, work);
  ASSERT_TRUE(client.wait_exit(30000)) << client.output();
  EXPECT_EQ(1, client.exit_status()) << client.output();
  EXPECT_NE(std::string::npos, client.output().find("Cannot find activity file sysStartup.act"));
  EXPECT_NE(std::string::npos, client.output().find("Cannot find activity file myStartup.act"));
  EXPECT_LT(msSince(start), 5000);
  // One of the two is enough for a client that runs until its cycle is stopped.
  writeFile(work, "myStartup.act", "print \"my start-up ran\";\n");
  ChildProcess one({launcher()}, {{"TOLVEX", top}}, work);
  ASSERT_TRUE(one.wait_for_output("my start-up ran", 30000)) << one.output();
  EXPECT_FALSE(one.wait_exit(1000));
  EXPECT_TRUE(one.running());
}

TEST(Launcher, ExitsAtOnceWhenTheCycleStoppedDuringStartup) {
  std::string work = testsupport::make_temp_dir("launcher-quit");
  writeFile(work, "sysStartup.act", "qvExit();\n");
  writeFile(work, "myStartup.act", "print \"my start-up ran\";\n");
  auto start = std::chrono::steady_clock::now();
  ChildProcess client({launcher()}, {{"TOLVEX", work}}, work);
  ASSERT_TRUE(client.wait_exit(30000)) << client.output();
  EXPECT_EQ(0, client.exit_status());
  EXPECT_NE(std::string::npos, client.output().find("my start-up ran"));
  EXPECT_LT(msSince(start), 2000);
}

// The bundled start-up files, found through TOLVEX from an empty working folder, load
// the main window plug-in from beside the core library.
TEST(Launcher, BundledStartupShowsTheMainWindow) {
  testsupport::XvfbServer x;
  std::string work = testsupport::make_temp_dir("launcher-bundled");
  ChildProcess client({launcher()}, {{"DISPLAY", x.display()}, {"TOLVEX", testsupport::data_dir()}}, work);
  std::string found;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (found.empty() && std::chrono::steady_clock::now() < end) {
    found = testsupport::run_with_display(x.display(), "xdotool search --name 'Velmora main window'");
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(found.empty()) << client.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  x.screenshot(testsupport::artifact_dir() + "/launcher_main_window.png");
  EXPECT_TRUE(client.running());
  std::string out = client.output();
  EXPECT_NE(std::string::npos, out.find("libfltkwin.so")) << out;
  EXPECT_EQ(std::string::npos, out.find("Cannot")) << out;
  client.kill_now();
}

}  // namespace
