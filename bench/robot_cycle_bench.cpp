// The robot cycle's own cost while the simulator streams sonar and a 181-beam laser,
// and the steadiness of its 100 ms period over 600 cycles.
//
// Starts a private Xvfb and the simulator (next to this program, or the path given as
// the first argument) in the box world, connects over loopback TCP, switches the laser
// on and records every cycle.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Tolvex.h"
#include "own_dir.h"

#ifndef VELMORA_DATA_DIR
// Unless the build defines it, this is relative to the working directory. Both the world file's
// path and the simulator's TOLVEX variable are built from it.
#define VELMORA_DATA_DIR "data"
#endif

namespace {

// The number of periods measured. The wait loop needs kCycles + 2 recorded starts to have that
// many periods after the first.
const int kCycles = 600;

// Returns the child's pid to the parent. The child takes the extra environment, sends its standard
// output and error to /dev/null, closes descriptors 3 to 255 except keepFd, and exits with 127 if
// exec fails.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env, int keepFd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 1);
  dup2(devnull, 2);
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keepFd) close(fd);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Binding port 0 on loopback lets the kernel choose a free port, which is read back and released
// for the simulator to take.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Records each cycle from inside it: when its tasks begin and how long the previous
// cycle held the robot.
struct Probe {
  explicit Probe(ZrRobot *r) : robot(r), startFunctor(this, &Probe::start), endFunctor(this, &Probe::end) {}
  void start() {
    if (recording) starts.push_back(std::chrono::steady_clock::now());
  }
  // Records the robot's figure for the previous cycle, taken from inside the current one.
  void end() {
    if (recording) cycleUs.push_back(robot->getLastCycleUSec());
  }
  ZrRobot *robot;
  // Changed only under the robot's lock, so the robot thread sees the switch between cycles.
  bool recording = false;
  std::vector<std::chrono::steady_clock::time_point> starts;
  std::vector<long> cycleUs;
  ZrFunctorC<Probe> startFunctor, endFunctor;
};

// Nearest rank with rounding on a sorted copy: p = 0.99 over 600 values takes index 593.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char **argv) {
  std::string sim = argc > 1 ? argv[1] : ownDir() + "/corvane";
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  // Xvfb writes the display number it chose to the pipe's write end, which spawn keeps open in the
  // child.
  pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                     {}, pipeFds[1]);
  // Once the parent's copy is closed, read returns 0 if Xvfb exits without writing, instead of
  // blocking.
  close(pipeFds[1]);
  char display[32] = "";
  ssize_t n = 0;
  for (int i = 0; i < 50 && n <= 0; ++i) n = read(pipeFds[0], display, sizeof display - 1);
  close(pipeFds[0]);
  if (n <= 0) {
    std::fprintf(stderr, "robot_cycle_bench: Xvfb did not start\n");
    kill(xvfb, SIGKILL);
    return 1;
  }
  display[n] = '\0';
  // "99\n" becomes "99", giving DISPLAY=:99.
  display[strcspn(display, "\n")] = '\0';
  int port = freePort();
  pid_t simPid = spawn({sim, "-p", std::to_string(port), "-w", std::string(VELMORA_DATA_DIR) + "/worlds/box.wld"},
                       {std::string("DISPLAY=:") + display, std::string("TOLVEX=") + VELMORA_DATA_DIR});

  ZrRobot robot;
  ZrTcpConnection tcp;
  ZrSonarDevice sonar;
  ZrLaserScanner laser;
  Probe probe(&robot);
  robot.addRangeDevice(&sonar);
  robot.addRangeDevice(&laser);
  // INT_MIN makes this the first sensor-interpretation task and INT_MAX makes the next one the
  // last user task, so together they bracket each cycle.
  robot.addSensorInterpTask("bench start", INT_MIN, &probe.startFunctor);
  robot.addUserTask("bench end", INT_MAX, &probe.endFunctor);
  tcp.setPort("localhost", port);
  robot.setDeviceConnection(&tcp);
  robot.runAsync(false);
  // At most 50 tries, 200 ms apart: about 10 s.
  for (int attempt = 0; attempt < 50 && !robot.isConnected(); ++attempt) {
    if (!robot.isTryingToConnect()) robot.asyncConnect();
    ZrUtil::sleep(200);
  }
  int status = 0;
  if (!robot.isConnected()) {
    std::fprintf(stderr, "robot_cycle_bench: could not connect to the simulator at %s\n", sim.c_str());
    status = 1;
  } else {
    robot.moveTo(ZrPose(1500, 3000, 0));
    // Let the laser start streaming, then record.
    for (int i = 0; i < 50 && laser.getLaserPacCount() < 18; ++i) ZrUtil::sleep(100);
    robot.lock();
    probe.recording = true;
    robot.unlock();
    // The starts vector grows on the robot thread, so its size is read under the lock.
    while (true) {
      robot.lock();
      size_t got = probe.starts.size();
      robot.unlock();
      if (got > static_cast<size_t>(kCycles) + 1) break;
      ZrUtil::sleep(200);
    }
    robot.lock();
    probe.recording = false;
    robot.unlock();

    std::vector<double> overhead, periods, jitter;
    // Leaves out the first two values recorded after the switch-on.
    for (size_t i = 2; i < probe.cycleUs.size(); ++i) overhead.push_back(probe.cycleUs[i] / 1000.0);
    // Each period runs from one cycle start to the next, and jitter is its distance from 100 ms: a
    // period of 101.3 ms counts 1.3.
    for (size_t i = 1; i <= static_cast<size_t>(kCycles) && i < probe.starts.size(); ++i) {
      double ms = std::chrono::duration<double, std::milli>(probe.starts[i] - probe.starts[i - 1]).count();
      periods.push_back(ms);
      jitter.push_back(std::fabs(ms - 100.0));
    }
    std::printf("robot_cycle_bench: %zu cycles, sonar and %d-beam laser streaming (%d laser packets/s, %d status/s)\n",
                periods.size(), laser.getNumBeams(), laser.getLaserPacCount(), robot.getMotorPacCount());
    std::printf("cycle overhead (ms): median %.3f  p99 %.3f  worst %.3f  (budget 1.000)\n", percentile(overhead, 0.5),
                percentile(overhead, 0.99), *std::max_element(overhead.begin(), overhead.end()));
    std::printf("cycle period (ms): median %.3f  min %.3f  max %.3f\n", percentile(periods, 0.5),
                *std::min_element(periods.begin(), periods.end()), *std::max_element(periods.begin(), periods.end()));
    std::printf("period jitter |period - 100 ms| (ms): median %.3f  p99 %.3f  worst %.3f  (%ld of %zu above 1 ms)\n",
                percentile(jitter, 0.5), percentile(jitter, 0.99), *std::max_element(jitter.begin(), jitter.end()),
                static_cast<long>(std::count_if(jitter.begin(), jitter.end(), [](double j) { return j > 1.0; })),
                jitter.size());
    // Exit status 2 marks a median overhead at or above the 1 ms budget; 1 marks a failed start or
    // connection.
    if (percentile(overhead, 0.5) >= 1.0) status = 2;
  }
  // The robot thread stops before the library shuts down, and the children are terminated and
  // reaped last.
  robot.stopRunning(true);
  Tolvex::shutdown();
  kill(simPid, SIGTERM);
  kill(xvfb, SIGTERM);
  waitpid(simPid, nullptr, 0);
  waitpid(xvfb, nullptr, 0);
  return status;
}
