/*
 * Runs a program as a child process for the end-to-end tests. The constructor forks; the child
 * leads its own process group, sends stdout and stderr to a mkstemp file, reads stdin from
 * /dev/null, applies the extra environment and working folder, then execs. running() polls waitpid
 * without blocking and records the status once; wait_exit and kill_now build on it, and the
 * destructor escalates from SIGTERM to SIGKILL before deleting the file. output() rereads the file
 * on each call, and wait_for_output polls it.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                           std::string workdir) {
  char templ[] = "/tmp/velmora-child-XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  out_path_ = templ;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // Exit code 126 means the folder could not be entered, and 127 (after execv) that the program
    // could not be run.
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path.
    execv(args[0], args.data());
    std::perror("execv");
    _exit(127);
  }
  // The parent drops its copy; output() reopens the file by name.
  close(fd);
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill_now(SIGTERM);
    if (!wait_exit(2000)) {
      kill_now(SIGKILL);
      wait_exit(2000);
    }
  }
  unlink(out_path_.c_str());
}

bool ChildProcess::running() {
  // Once reaped, the pid may be reused, so waitpid is never called again.
  if (reaped_ || pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // For example, death by SIGTERM (15) gives 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool ChildProcess::wait_exit(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ChildProcess::kill_now(int sig) {
  // Signals only an unreaped child, so a recycled pid is never hit.
  if (running()) kill(pid_, sig);
}

std::string ChildProcess::output() const {
  std::ifstream in(out_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ChildProcess::wait_for_output(const std::string& text, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline.
  return output().find(text) != std::string::npos;
}

}  // namespace testsupport
