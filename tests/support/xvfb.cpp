#include "xvfb.h"

#include "process.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// The pid in the lock file of display n, or -1.
long lock_owner(int n) {
  std::ifstream in("/tmp/.X" + std::to_string(n) + "-lock");
  long pid = -1;
  if (!(in >> pid)) return -1;
  return pid;
}

}  // namespace

XvfbServer::XvfbServer(const std::string& geometry) {
  // Try display numbers from a spread that depends on our pid, so parallel test
  // programs rarely race for the same one; Xvfb refuses a taken display.
  for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
    int n = 100 + (getpid() * 7 + attempt * 13) % 800;
    std::string disp = ":" + std::to_string(n);
    // A display that is taken would answer xdpyinfo while our own Xvfb is still
    // failing to start on it.
    if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
    // No key repeat: a loaded machine may stall xdotool between a key's press and
    // release for longer than the repeat delay, and the server would type the key
    // again and again (one Down too many picks the wrong menu item).
    auto p = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", disp, "-screen", "0", geometry, "-nolisten", "tcp", "-noreset", "-r"});
    // A loaded machine may take seconds to bring a server up.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p->running() && std::chrono::steady_clock::now() < end) {
      int st = 0;
      run_with_display(disp, "xdpyinfo >/dev/null 2>&1", &st);
      // Another program's Xvfb may have taken the display between our look at the
      // lock file and our server's start: the answer is ours only when the lock
      // names our server.
      if (st == 0 && lock_owner(n) == p->pid()) {
        display_ = disp;
        proc_ = std::move(p);
        break;
      }
      if (st == 0 && lock_owner(n) > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (display_.empty()) throw std::runtime_error("could not start Xvfb");
}

XvfbServer::~XvfbServer() = default;

bool XvfbServer::screenshot(const std::string& png_path) const {
  int st = 0;
  run_with_display(display_, "import -window root '" + png_path + "' 2>/dev/null", &st);
  return st == 0;
}

std::string run_with_display(const std::string& display, const std::string& command,
                             int* exit_status) {
  std::string cmd = "DISPLAY=" + display + " " + command;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    if (exit_status) *exit_status = -1;
    return "";
  }
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  int st = pclose(f);
  if (exit_status) *exit_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace testsupport
