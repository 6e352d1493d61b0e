// The navigation soak's probe (libnav_soak_probe.so), loaded by nav_soak's soak
// activity after the demo's start-up. The main window takes every message of the
// activity language into its command window, so the soak's machine-readable lines go to
// standard output from here, flushed line by line:
//   SOAK pose <read ns> <x> <y> <th>   the client's pose at the end of each robot cycle
//                                      while connected; <read ns> is the steady clock
//                                      when that cycle had read its packets
//   SOAK goal <i> set <x> <y>          soakGoal(i, x, y), just before the goal is sent
//   SOAK goal <i> end <status> <cycles> soakEnd(i, status, cycles)
//   SOAK <mark> <connected>            soakMark(n): 1 start, 2 disconnect, 3 connected,
//                                      4 lost, 9 done
//   MSG <text>                         a message the command window shows (it shows it
//                                      still: the probe passes every text on to it)
// Like the other plug-ins it links nothing: the core and robot-interface symbols come
// from the client.
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Qv.h"
#include "QvKestrin.h"
#include "ZrFunctor.h"
#include "ZrRobot.h"

namespace {

long long steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One whole line per write: the robot thread and the activity thread both report.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
  line[n] = '\n';
  std::fwrite(line, 1, static_cast<size_t>(n) + 1, stdout);
  std::fflush(stdout);
}

// Copies the command window's messages to standard output and hands them on.
class TeeStream : public QvKestrinStream {
 public:
  explicit TeeStream(QvKestrinStream *next) : next_(next) {}
  void AddOutput(const char *text) override {
    std::string line(text != nullptr ? text : "");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    say("MSG %s", line.c_str());
    if (next_ != nullptr) next_->AddOutput(text);
  }
  void AddOutputFlush() override {
    if (next_ != nullptr) next_->AddOutputFlush();
  }

 private:
  QvKestrinStream *next_;
};

bool connected() { return Qv::robot() != nullptr && Qv::robot()->isConnected(); }

struct CycleProbe {
  long long readNs = 0;
  // First sensor-interpretation task: the cycle has just read its packets.
  void start() { readNs = steadyNs(); }
  // Last user task: the localization and the planner have had their turn.
  void end() {
    ZrRobot *robot = Qv::robot();
    if (robot == nullptr || !robot->isConnected()) return;
    say("SOAK pose %lld %.1f %.1f %.2f", readNs, robot->getX(), robot->getY(), robot->getTh());
  }
};

CycleProbe probe;
ZrFunctorC<CycleProbe> startTask(&probe, &CycleProbe::start);
ZrFunctorC<CycleProbe> endTask(&probe, &CycleProbe::end);

void soakGoal(int index, float x, float y) { say("SOAK goal %d set %.0f %.0f", index, x, y); }

void soakEnd(int index, int status, int cycles) { say("SOAK goal %d end %d %d", index, status, cycles); }

void soakMark(int what) {
  const char *name = what == 1 ? "start" : what == 2 ? "disconnect" : what == 3 ? "connected" : what == 4 ? "lost"
                                                                                 : what == 9 ? "done" : "mark";
  say("SOAK %s %d", name, connected() ? 1 : 0);
}

}  // namespace

extern "C" void qvLoadInit() {
  // The main window made its command window the default output before this loads.
  static TeeStream tee(QvKestrinStream::GetDefaultStream());
  qvSetDefaultOutput(tee.StreamIndex());
  qvAddEvalFn("soakGoal", soakGoal, QV_VOID, 3, QV_INT, QV_FLOAT, QV_FLOAT);
  qvAddEvalFn("soakEnd", soakEnd, QV_VOID, 3, QV_INT, QV_INT, QV_INT);
  qvAddEvalFn("soakMark", soakMark, QV_VOID, 1, QV_INT);
  if (Qv::robot() != nullptr) {
    Qv::robot()->addSensorInterpTask("Soak cycle start", INT_MIN, &startTask);
    Qv::robot()->addUserTask("Soak pose", INT_MAX, &endTask);
  }
}
