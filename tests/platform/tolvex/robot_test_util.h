// Helpers for the robot tests: the simulator as a child process under a private Xvfb,
// a capture of the library's messages, and waiting with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tolvex.h"
#include "net.h"
#include "process.h"
#include "test_env.h"
#include "xvfb.h"

namespace tolvextest {

// True as soon as pred holds; false when timeoutMs passed first.
inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs) {
  long long end = ZrUtil::getTimeMs() + timeoutMs;
  while (ZrUtil::getTimeMs() < end) {
    if (pred()) return true;
    ZrUtil::sleep(20);
  }
  return pred();
}

// Collects what the library logs while it lives.
class LogCapture {
 public:
  LogCapture() { ZrLog::setSink(&LogCapture::sink, this); }
  ~LogCapture() { ZrLog::setSink(nullptr, nullptr); }
  std::string all() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string text;
    for (const std::string &line : lines_) text += line + "\n";
    return text;
  }
  bool contains(const std::string &text) { return all().find(text) != std::string::npos; }
  bool waitFor(const std::string &text, int timeoutMs) {
    return waitUntil([&] { return contains(text); }, timeoutMs);
  }

 private:
  static void sink(int, const char *text, void *data) {
    LogCapture *self = static_cast<LogCapture *>(data);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->lines_.push_back(text);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline testsupport::XvfbServer &xvfb() {
  static testsupport::XvfbServer server;
  return server;
}

inline std::string worldPath(const std::string &name) { return testsupport::data_dir() + "/worlds/" + name; }

// The simulator on a free TCP port (or with the given link options) in the box world.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> linkOptions = {}, std::string tolvexDir = "",
                     std::string world = "box.wld") {
    std::vector<std::string> argv = {testsupport::bin_dir() + "/corvane"};
    if (linkOptions.empty()) {
      port_ = testsupport::free_tcp_port();
      linkOptions = {"-p", std::to_string(port_)};
    }
    argv.insert(argv.end(), linkOptions.begin(), linkOptions.end());
    argv.push_back("-w");
    argv.push_back(worldPath(world));
    std::map<std::string, std::string> env = {
        {"DISPLAY", xvfb().display()},
        {"TOLVEX", tolvexDir.empty() ? testsupport::data_dir() : tolvexDir}};
    proc_ = std::make_unique<testsupport::ChildProcess>(argv, env);
  }
  int port() const { return port_; }
  testsupport::ChildProcess &process() { return *proc_; }
  std::string output() const { return proc_->output(); }

 private:
  int port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> proc_;
};

// A robot whose cycle runs, connected over TCP to a simulator.
struct ConnectedRobot {
  explicit ConnectedRobot(int port) {
    robot.runAsync(false);
    tcp.setPort("localhost", port);
    robot.setDeviceConnection(&tcp);
  }
  ~ConnectedRobot() {
    robot.stopRunning(true);
    robot.disconnect();
  }
  // Connects, retrying while the simulator is still starting; true once connected.
  bool connect(int timeoutMs = 15000) {
    long long end = ZrUtil::getTimeMs() + timeoutMs;
    while (ZrUtil::getTimeMs() < end) {
      if (!robot.isTryingToConnect() && !robot.isConnected()) robot.asyncConnect();
      if (waitUntil([&] { return robot.isConnected() || !robot.isTryingToConnect(); }, 6000) && robot.isConnected())
        return true;
      ZrUtil::sleep(200);
    }
    return false;
  }
  // The connection outlives the robot that uses it.
  ZrTcpConnection tcp;
  ZrRobot robot;
};

}  // namespace tolvextest
