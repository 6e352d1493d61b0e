// A child process for end-to-end tests: started with extra environment, its output
// captured to a file, always killed when the object goes away.
#pragma once
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // argv[0] is the program path. env entries are added to (or replace) the
  // test's own environment. Output (stdout and stderr) goes to a temp file.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               std::string workdir = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits up to timeout_ms for the exit; true when it exited. exit_status() is the
  // exit code, or 128+signal for a signal.
  bool wait_exit(int timeout_ms);
  int exit_status() const { return status_; }
  void kill_now(int sig = 9);
  // Everything the process printed so far.
  std::string output() const;
  // Waits until output() contains text; true when it did within timeout_ms.
  bool wait_for_output(const std::string& text, int timeout_ms);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string out_path_;
};

}  // namespace testsupport
