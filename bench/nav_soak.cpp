// Navigation soak run: the demo's client reaching a reproducible sequence of random
// goals in a bundled world, measured against the simulator's true pose.
//
//   nav_soak [options] <world file in data/worlds>
//     --goals N            goals to send (25)
//     --seed S             seed of the goal sequence (1)
//     --timeout S          seconds a goal may take before the soak stops it (120)
//     --extra "LINES"      activity lines appended to the demo's start-up
//     --reconnect MODE     none | script | drop (none)
//     --build DIR          the build folder with bin/ and lib/ (the one holding this program)
//     --data DIR           the bundled data folder (the source tree's data/)
//     --log FILE           keep the client's standard output there
//     --dump FILE          write every compared pose there (CSV: time, goal, client and
//                          true pose, error, bumper bits)
//
// What it starts: a private Xvfb; the simulator on a free loopback port with the world
// and the bundled robot parameter file plus "AbsPacket 1" (a temporary copy given with
// -r), so that it follows every status packet with the robot's true pose; a relay on
// another loopback port; and the client, in a temporary folder holding the demo's
// start-up exactly as scripts/demo.sh writes it (data/myStartup.act with the world put
// in, then "qvComServerPort = <relay port>; qvConnect();"), then the --extra lines, then
// the soak's own part: it loads the probe plug-in libnav_soak_probe.so and starts an
// activity that sends the goals one after the other with qvGradSetGoal (what a
// Shift+click does), waits for the planner's run to end (qvGradStatus 2 reached,
// 3 failed; 4 pending and 1 following go on) or the timeout (then qvGradStop), and
// reports through the probe.
//
// The relay forwards every byte both ways, reads the simulator's packets, keeps the
// true pose and the bumper and stall bits of every status packet (one per simulator
// cycle, 100 ms) and drops the true-pose packets, so the client never sees them. A new
// client connection gets a new connection to the simulator. Reconnection: "script" has
// the activity run "qvDisconnect(); qvConnect();" after a third of the goals; "drop"
// has the relay cut the client's link instead, and the activity, once qvIsConnected()
// reads 0, runs "qvConnect();", which is what the main window's Connect -> Local does.
//
// Goals: random points 2 to 8 m from the previous goal (the first from the world's start
// position), each at least 700 mm from every wall (the world's box included), and
// reachable from the start through cells of 50 mm whose clearance is at least the
// robot's 250 mm radius plus 100 mm. The same seed gives the same goals.
//
// Alignment of the pose error: the probe prints the client's pose at the end of every
// robot cycle, stamped (steady clock, shared by both programs on this machine) with the
// moment that cycle had read its packets. The client's pose then rests on the status
// packets forwarded before that moment, so it is compared with the true pose that came
// with the last status packet the relay had forwarded before it. A pose with no status
// packet in the 300 ms before (no connection) is not compared.
//
// Figures at the end: goals reached (status 2 and the true pose within 500 mm of the
// goal), failed, timed out; wall contact as the share of simulator cycles with an active
// run whose status packet has bumper or stall bits set, the longest spell of such
// cycles and the longest pinned episode (contacts less than 3 s apart); the longest spell of an active run in which the true pose stayed within 50 mm
// of where the spell began ("stuck" when 5 s or more); the client's position error
// (median, 95th percentile, maximum) from the first goal to the end of the last, and its
// maximum in the first minute after each reconnection; and one line per goal.
//
// Exit status: 0 when the run completed (whatever it measured), 1 when it broke off
// (a program ended or went silent), 2 on a setup failure or bad arguments.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "world.h"
#include "robot.h"
#include "xvfb.h"
#include "own_dir.h"

#ifndef VELMORA_DATA_DIR
#define VELMORA_DATA_DIR "data"
#endif

namespace {

const double kRobotRadius = 250;       // the bundled robot's radius, mm
const double kPassMargin = 100;        // extra clearance for the reachability fill, mm
const double kGoalClearance = 700;     // goals keep this far from every wall, mm
const double kCell = 50;               // reachability grid, mm
const double kMinStep = 2000, kMaxStep = 8000;  // goal to goal, mm
const double kReachedMm = 500;         // a goal counts as reached within this
const double kStuckMm = 50;            // a spell "without progress" stays within this
const double kStuckSeconds = 5;
// The simulator holds a robot in contact for 2 s and then puts it back, free, where it
// can push again: contact spells closer than this make one pinned episode.
const long long kPinGap = 3000000000LL;
const long long kSecond = 1000000000LL;

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool readFile(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Whether some socket listens on the TCP port (the kernel's table, state 0A); asking by
// connecting would take the simulator's one client place.
bool listening(int port) {
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string slot, local, remote, state;
      ls >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
  }
  return false;
}

// A child in its own process group with the given output descriptor; ended by stop().
struct Child {
  pid_t pid = -1;
  int status = -1;
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir,
             int outFd) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      setpgid(0, 0);
      // Killed with this program however it ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(outFd >= 0 ? outFd : devnull, 1);
      dup2(outFd >= 0 ? outFd : devnull, 2);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char *> args;
      for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }
  bool running() {
    if (pid <= 0) return false;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid = -1;
      return false;
    }
    return true;
  }
  void stop() {
    if (!running()) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 30 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (running()) {
      kill(-pid, SIGKILL);
      for (int i = 0; i < 30 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Child() { stop(); }
};

// ------------------------------------------------------------------ world and goals

struct Wall {
  double x1, y1, x2, y2;
};

struct World {
  std::vector<Wall> walls;
  double x0 = 0, y0 = 0, w = 0, h = 0;
  double startX = 0, startY = 0, startTh = 0;
};

// The simulator's own reading of the world file (its X-free library), box walls included.
bool loadWorld(const std::string &path, World *out) {
  setup_sim_robot();
  if (load_file(path.c_str()) != 0 || world.w <= 0 || world.h <= 0) return false;
  for (int i = 0; i < world.ss.n; ++i) {
    const seg *s = world.ss.arr[i];
    out->walls.push_back({s->x1, s->y1, s->x2, s->y2});
  }
  out->x0 = world.x0;
  out->y0 = world.y0;
  out->w = world.w;
  out->h = world.h;
  out->startX = world.orx;
  out->startY = world.ory;
  out->startTh = world.orth;
  return !out->walls.empty();
}

double pointSegDist(double px, double py, const Wall &s) {
  double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - s.x1) * dx + (py - s.y1) * dy) / len2 : 0;
  t = std::max(0.0, std::min(1.0, t));
  return std::hypot(px - (s.x1 + t * dx), py - (s.y1 + t * dy));
}

struct Goal {
  double x, y;
};

// The goal sequence; empty when the world leaves no room for one.
std::vector<Goal> makeGoals(const World &wd, int count, unsigned seed, std::string *why) {
  int nx = static_cast<int>(wd.w / kCell), ny = static_cast<int>(wd.h / kCell);
  std::vector<float> clear(static_cast<size_t>(nx) * ny);
  auto cx = [&](int i) { return wd.x0 + (i + 0.5) * kCell; };
  auto cy = [&](int j) { return wd.y0 + (j + 0.5) * kCell; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      double d = 1e9;
      for (const Wall &s : wd.walls) d = std::min(d, pointSegDist(cx(i), cy(j), s));
      clear[static_cast<size_t>(j) * nx + i] = static_cast<float>(d);
    }
  int si = static_cast<int>((wd.startX - wd.x0) / kCell), sj = static_cast<int>((wd.startY - wd.y0) / kCell);
  const double pass = kRobotRadius + kPassMargin;
  if (si < 0 || sj < 0 || si >= nx || sj >= ny || clear[static_cast<size_t>(sj) * nx + si] < pass) {
    *why = "the start position has less than " + std::to_string(static_cast<int>(pass)) + " mm of room";
    return {};
  }
  std::vector<char> reached(clear.size(), 0);
  std::vector<int> stack{sj * nx + si};
  reached[static_cast<size_t>(stack[0])] = 1;
  while (!stack.empty()) {
    int k = stack.back();
    stack.pop_back();
    int i = k % nx, j = k / nx;
    const int di[4] = {1, -1, 0, 0}, dj[4] = {0, 0, 1, -1};
    for (int m = 0; m < 4; ++m) {
      int a = i + di[m], b = j + dj[m];
      if (a < 0 || b < 0 || a >= nx || b >= ny) continue;
      size_t q = static_cast<size_t>(b) * nx + a;
      if (reached[q] || clear[q] < pass) continue;
      reached[q] = 1;
      stack.push_back(static_cast<int>(q));
    }
  }
  std::vector<Goal> candidates;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      size_t q = static_cast<size_t>(j) * nx + i;
      if (reached[q] && clear[q] >= kGoalClearance) candidates.push_back({std::round(cx(i)), std::round(cy(j))});
    }
  // The generator's raw output only: distributions may differ between libraries.
  std::mt19937 rng(seed);
  std::vector<Goal> goals;
  double px = wd.startX, py = wd.startY;
  for (int g = 0; g < count; ++g) {
    std::vector<const Goal *> fit;
    for (const Goal &c : candidates) {
      double d = std::hypot(c.x - px, c.y - py);
      if (d >= kMinStep && d <= kMaxStep) fit.push_back(&c);
    }
    if (fit.empty()) {
      *why = "no reachable point 2 to 8 m from (" + std::to_string(static_cast<int>(px)) + ", " +
             std::to_string(static_cast<int>(py)) + ")";
      return {};
    }
    const Goal &pick = *fit[rng() % fit.size()];
    goals.push_back(pick);
    px = pick.x;
    py = pick.y;
  }
  return goals;
}

// ------------------------------------------------------------------ relay

// One simulator cycle as the relay saw it.
struct Cycle {
  long long t = 0;  // when its status packet had been forwarded to the client
  int conn = 0;     // client connection number, from 1
  int bump = 0;     // bumper and stall bits
  bool hasTrue = false;
  double x = 0, y = 0, th = 0;  // true pose, mm and degrees
};

class Relay {
 public:
  ~Relay() { stop(); }

  bool open() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) return false;
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    return true;
  }
  int port() const { return port_; }

  void start(int simPort) {
    simPort_ = simPort;
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
  }
  // Cuts the client's link at once, as a lost network would.
  void cut() { cutRequest_ = true; }

  std::vector<Cycle> cycles() {
    std::lock_guard<std::mutex> l(mu_);
    return cycles_;
  }
  // When each client connection began (its first status packet forwarded).
  std::vector<long long> connectionStarts() {
    std::lock_guard<std::mutex> l(mu_);
    return connStarts_;
  }
  // The last cycle forwarded before t, or null.
  bool cycleBefore(long long t, Cycle *out) {
    std::lock_guard<std::mutex> l(mu_);
    for (size_t i = cycles_.size(); i-- > 0;)
      if (cycles_[i].t < t && cycles_[i].hasTrue) {
        *out = cycles_[i];
        return true;
      }
    return false;
  }
  int framesDropped() const { return dropped_; }

 private:
  static bool sendAll(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
      ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  int connectSim() {
    for (int attempt = 0; attempt < 50 && !stopping_; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(simPort_));
      if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  void run() {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept(listenFd_, nullptr, nullptr);
      if (client < 0) continue;
      int sim = connectSim();
      if (sim < 0) {
        close(client);
        continue;
      }
      ++conn_;
      frame_.clear();
      cutRequest_ = false;
      serve(client, sim);
      shutdown(client, SHUT_RDWR);
      shutdown(sim, SHUT_RDWR);
      close(client);
      close(sim);
    }
  }

  void serve(int client, int sim) {
    unsigned char buf[8192];
    bool first = true;
    while (!stopping_ && !cutRequest_) {
      pollfd p[2] = {{client, POLLIN, 0}, {sim, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0 || !sendAll(sim, buf, static_cast<size_t>(n))) return;
      }
      if (p[1].revents) {
        ssize_t n = read(sim, buf, sizeof buf);
        if (n <= 0) return;
        std::vector<unsigned char> out;
        size_t before;
        {
          std::lock_guard<std::mutex> l(mu_);
          before = cycles_.size();
        }
        for (ssize_t i = 0; i < n; ++i) feed(buf[i], &out);
        if (!out.empty() && !sendAll(client, out.data(), out.size())) return;
        long long t = nowNs();
        std::lock_guard<std::mutex> l(mu_);
        for (size_t i = before; i < cycles_.size(); ++i) cycles_[i].t = t;
        if (first && cycles_.size() > before) {
          connStarts_.push_back(t);
          first = false;
        }
      }
    }
  }

  // Frames: 0xFA 0xFB, count (payload + 2), payload, checksum. Bytes outside a frame pass on.
  void feed(unsigned char b, std::vector<unsigned char> *out) {
    if (frame_.empty()) {
      if (b == 0xFA) frame_.push_back(b);
      else out->push_back(b);
      return;
    }
    if (frame_.size() == 1) {
      if (b == 0xFB) {
        frame_.push_back(b);
      } else {
        out->push_back(frame_[0]);
        frame_.clear();
        feed(b, out);
      }
      return;
    }
    frame_.push_back(b);
    if (frame_.size() == 3 && b < 3) {
      out->insert(out->end(), frame_.begin(), frame_.end());
      frame_.clear();
      return;
    }
    if (frame_.size() < 3 || frame_.size() < static_cast<size_t>(frame_[2]) + 3) return;
    const unsigned char *payload = frame_.data() + 3;
    size_t len = frame_[2] - 2u;
    unsigned type = payload[0];
    if (type == 0xB0) {
      if (len >= 13) {
        auto word = [&](size_t o) {
          return static_cast<int32_t>(static_cast<uint32_t>(payload[o]) | static_cast<uint32_t>(payload[o + 1]) << 8 |
                                      static_cast<uint32_t>(payload[o + 2]) << 16 |
                                      static_cast<uint32_t>(payload[o + 3]) << 24);
        };
        std::lock_guard<std::mutex> l(mu_);
        if (!cycles_.empty() && !cycles_.back().hasTrue && cycles_.back().conn == conn_) {
          Cycle &c = cycles_.back();
          c.x = word(1);
          c.y = word(5);
          c.th = word(9) / 10.0;
          c.hasTrue = true;
        }
      }
      ++dropped_;
    } else {
      if ((type == 0x32 || type == 0x33) && len >= 14) {
        Cycle c;
        c.conn = conn_;
        c.bump = static_cast<int>(payload[12] | payload[13] << 8);
        std::lock_guard<std::mutex> l(mu_);
        cycles_.push_back(c);
      }
      out->insert(out->end(), frame_.begin(), frame_.end());
    }
    frame_.clear();
  }

  int listenFd_ = -1;
  int port_ = 0;
  int simPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cutRequest_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Cycle> cycles_;
  std::vector<long long> connStarts_;
  std::vector<unsigned char> frame_;
  int conn_ = 0;
  std::atomic<int> dropped_{0};
};

// ------------------------------------------------------------------ the soak activity

std::string fmtMm(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// The soak's part of the start-up: the probe, then one activity with the goals in line.
std::string soakActivity(const std::string &probe, const std::vector<Goal> &goals, int timeoutS,
                         const std::string &reconnect) {
  int limit = timeoutS * 10;  // activity cycles of 100 ms
  int third = static_cast<int>(goals.size()) / 3;
  std::ostringstream a;
  a << "// nav_soak: its probe and its goal sequence.\n"
    << "load \"" << probe << "\";\n"
    << "act navSoak() {\n"
    << "  int t = 0;\n"
    << "  int st = 0;\n"
    << "  while (qvIsConnected() == 0 && t < 600) { wait 1; t = t + 1; }\n"
    << "  wait 20;\n"
    << "  soakMark(1);\n";
  for (size_t g = 0; g < goals.size(); ++g) {
    std::string x = fmtMm(goals[g].x), y = fmtMm(goals[g].y);
    a << "  soakGoal(" << g + 1 << ", " << x << ", " << y << ");\n"
      << "  qvGradSetGoal(" << x << ", " << y << ");\n"
      << "  t = 0;\n"
      << "  st = qvGradStatus();\n"
      << "  while ((st == 4 || st == 1) && t < " << limit << ") { wait 1; t = t + 1; st = qvGradStatus(); }\n"
      << "  if (st == 4 || st == 1) qvGradStop();\n"
      << "  soakEnd(" << g + 1 << ", st, t);\n";
    if (static_cast<int>(g) + 1 == third && reconnect != "none") {
      if (reconnect == "script") {
        a << "  soakMark(2);\n"
          << "  qvDisconnect();\n"
          << "  qvConnect();\n";
      } else {
        a << "  t = 0;\n"
          << "  while (qvIsConnected() == 1 && t < 300) { wait 1; t = t + 1; }\n"
          << "  soakMark(4);\n"
          << "  qvConnect();\n";
      }
      a << "  t = 0;\n"
        << "  while (qvIsConnected() == 0 && t < 300) { wait 1; t = t + 1; }\n"
        << "  soakMark(3);\n"
        << "  wait 20;\n";
    }
  }
  a << "  soakMark(9);\n"
    << "}\n"
    << "start navSoak();\n";
  return a.str();
}

// ------------------------------------------------------------------ figures

struct GoalRun {
  Goal goal{};
  long long setT = 0, endT = 0;
  int status = -1, cycles = 0;
  bool ended = false;
  double finalDist = -1;
};

struct PoseSample {
  long long readT;
  double x, y, th;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double angleDiff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return std::fabs(d);
}

void usage() {
  std::fprintf(stderr,
               "usage: nav_soak [--goals N] [--seed S] [--timeout S] [--extra \"LINES\"]\n"
               "                [--reconnect none|script|drop] [--build DIR] [--data DIR] [--log FILE] [--dump FILE]\n"
               "                <world file in data/worlds>\n");
}

}  // namespace

int main(int argc, char **argv) {
  int goalCount = 25, timeoutS = 120;
  unsigned seed = 1;
  std::string extra, reconnect = "none", worldName, logPath, dumpPath;
  std::string buildDir = ownDir() + "/..", dataDir = VELMORA_DATA_DIR;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--goals") goalCount = std::atoi(value().c_str());
    else if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
    else if (a == "--timeout") timeoutS = std::atoi(value().c_str());
    else if (a == "--extra") extra = value();
    else if (a == "--reconnect") reconnect = value();
    else if (a == "--build") buildDir = value();
    else if (a == "--data") dataDir = value();
    else if (a == "--log") logPath = value();
    else if (a == "--dump") dumpPath = value();
    else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      usage();
      return 2;
    } else {
      worldName = a;
    }
  }
  if (worldName.empty() || goalCount < 1 || timeoutS < 1 ||
      (reconnect != "none" && reconnect != "script" && reconnect != "drop")) {
    usage();
    return 2;
  }
  if (reconnect != "none" && goalCount < 3) {
    std::fprintf(stderr, "nav_soak: a reconnection needs at least 3 goals\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);

  char real[PATH_MAX];
  if (!realpath(dataDir.c_str(), real)) {
    std::fprintf(stderr, "nav_soak: no data folder %s\n", dataDir.c_str());
    return 2;
  }
  dataDir = real;
  if (realpath(buildDir.c_str(), real)) buildDir = real;
  const std::string simProgram = buildDir + "/bin/corvane", launcher = buildDir + "/bin/launcher",
                    probe = buildDir + "/lib/libnav_soak_probe.so";
  for (const std::string &f : {simProgram, launcher, probe}) {
    if (access(f.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "nav_soak: %s is missing; build the target nav_soak, which builds what it starts\n",
                   f.c_str());
      return 2;
    }
  }

  World wd;
  if (!loadWorld(dataDir + "/worlds/" + worldName, &wd)) {
    std::fprintf(stderr, "nav_soak: cannot read the world %s/worlds/%s\n", dataDir.c_str(), worldName.c_str());
    return 2;
  }
  std::string why;
  std::vector<Goal> goals = makeGoals(wd, goalCount, seed, &why);
  if (goals.empty()) {
    std::fprintf(stderr, "nav_soak: no goal sequence in %s: %s\n", worldName.c_str(), why.c_str());
    return 2;
  }

  // The temporary folder: the parameter file with the true-pose packet, the client's
  // working folder with the start-up, the simulator's output.
  char tmpl[] = "/tmp/velmora-navsoak-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string work = tmpl;
  std::string params, demoStartup;
  if (!readFile(dataDir + "/params/qm7r.p", &params) || !readFile(dataDir + "/myStartup.act", &demoStartup)) {
    std::fprintf(stderr, "nav_soak: cannot read %s/params/qm7r.p or %s/myStartup.act\n", dataDir.c_str(),
                 dataDir.c_str());
    return 2;
  }
  // A later line of a key wins, so the appended one holds whatever the file says.
  params += "\nAbsPacket 1\n";
  const std::string paramFile = work + "/qm7r.p";
  writeFile(paramFile, params);

  Relay relay;
  if (!relay.open()) {
    std::fprintf(stderr, "nav_soak: cannot open the relay's port\n");
    return 2;
  }
  std::string startup = "// The demo's start-up: the simulator's world, the planner, the localization, the\n"
                        "// connection. Shift+click in the graphics window sets a goal.\n";
  {
    const std::string from = "\"lab.wld\"", to = "\"" + worldName + "\"";
    size_t at = 0;
    while ((at = demoStartup.find(from, at)) != std::string::npos) {
      demoStartup.replace(at, from.size(), to);
      at += to.size();
    }
    if (!demoStartup.empty() && demoStartup.back() != '\n') demoStartup += '\n';
  }
  startup += demoStartup + "qvComServerPort = " + std::to_string(relay.port()) + ";\nqvConnect();\n";
  if (!extra.empty()) startup += "// nav_soak: start-up additions.\n" + extra + "\n";
  startup += soakActivity(probe, goals, timeoutS, reconnect);
  const std::string clientDir = work + "/client";
  mkdir(clientDir.c_str(), 0755);
  writeFile(clientDir + "/myStartup.act", startup);

  std::printf("nav_soak: %s, %d goals, seed %u, timeout %d s, reconnect %s, additions: %s\n", worldName.c_str(),
              goalCount, seed, timeoutS, reconnect.c_str(), extra.empty() ? "none (as shipped)" : extra.c_str());
  std::printf("nav_soak: start (%.0f, %.0f); goals:", wd.startX, wd.startY);
  for (const Goal &g : goals) std::printf(" (%.0f, %.0f)", g.x, g.y);
  std::printf("\nnav_soak: working folder %s\n", work.c_str());
  std::fflush(stdout);

  std::unique_ptr<testsupport::XvfbServer> xvfb;
  try {
    xvfb = std::make_unique<testsupport::XvfbServer>("1280x1024x24");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "nav_soak: %s\n", e.what());
    return 2;
  }
  const std::string display = "DISPLAY=" + xvfb->display(), tolvex = "TOLVEX=" + dataDir;

  int simPort = freePort();
  int simLog = open((work + "/simulator.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Child sim;
  sim.start({simProgram, "-p", std::to_string(simPort), "-w", worldName, "-r", paramFile}, {display, tolvex}, work,
            simLog);
  close(simLog);
  bool up = false;
  for (int i = 0; i < 300 && !gStop && sim.running(); ++i) {
    if ((up = listening(simPort))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) {
    std::fprintf(stderr, "nav_soak: the simulator does not listen on port %d (see %s/simulator.log)\n", simPort,
                 work.c_str());
    return 2;
  }
  relay.start(simPort);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 2;
  Child client;
  client.start({launcher}, {display, tolvex}, clientDir, pipeFds[1]);
  close(pipeFds[1]);
  int clientOut = pipeFds[0];
  fcntl(clientOut, F_SETFL, O_NONBLOCK);
  if (logPath.empty()) logPath = work + "/client.log";
  std::ofstream log(logPath);

  // ---- the run: the client's lines, with deadlines for each stage
  std::vector<GoalRun> runs(goals.size());
  for (size_t g = 0; g < goals.size(); ++g) runs[g].goal = goals[g];
  std::vector<PoseSample> poses;
  long long startT = 0, disconnectT = 0, doneT = 0;
  int reconnectAfter = reconnect == "none" ? -1 : goalCount / 3;
  const long long began = nowNs();
  long long deadline = began + 120 * kSecond;  // to the activity's start
  std::string pending, breakOff;
  char buf[65536];
  while (!doneT) {
    if (gStop) {
      breakOff = "interrupted";
      break;
    }
    if (!client.running()) {
      breakOff = "the client ended (status " + std::to_string(client.status) + ")";
      break;
    }
    if (!sim.running()) {
      breakOff = "the simulator ended (status " + std::to_string(sim.status) + ")";
      break;
    }
    if (nowNs() > deadline) {
      breakOff = startT ? "the soak activity went silent" : "the soak activity did not start within 120 s";
      break;
    }
    pollfd p{clientOut, POLLIN, 0};
    poll(&p, 1, 200);
    ssize_t n = read(clientOut, buf, sizeof buf);
    if (n <= 0) continue;
    long long t = nowNs();
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.compare(0, 5, "SOAK ") != 0) {
        log << std::fixed << (t - began) / 1e9 << " " << line << "\n";
        continue;
      }
      std::istringstream ls(line.substr(5));
      std::string what;
      ls >> what;
      if (what == "pose") {
        PoseSample s{};
        if (ls >> s.readT >> s.x >> s.y >> s.th) poses.push_back(s);
        continue;
      }
      log << std::fixed << (t - began) / 1e9 << " " << line << "\n";
      if (what == "start") {
        startT = t;
        deadline = t + (timeoutS + 30) * kSecond;
      } else if (what == "goal") {
        int i = 0;
        std::string kind;
        ls >> i >> kind;
        if (i < 1 || i > static_cast<int>(runs.size())) continue;
        GoalRun &r = runs[static_cast<size_t>(i) - 1];
        if (kind == "set") {
          r.setT = t;
          deadline = t + (timeoutS + 30) * kSecond;
        } else if (kind == "end") {
          ls >> r.status >> r.cycles;
          r.endT = t;
          r.ended = true;
          Cycle c;
          if (relay.cycleBefore(t, &c)) r.finalDist = std::hypot(c.x - r.goal.x, c.y - r.goal.y);
          std::fprintf(stderr, "nav_soak: goal %d of %zu ended with status %d after %.1f s, true distance %.0f mm\n",
                       i, runs.size(), r.status, (r.endT - r.setT) / 1e9, r.finalDist);
          deadline = t + (timeoutS + 30) * kSecond;
          if (i == reconnectAfter) {
            disconnectT = t;
            deadline = t + 90 * kSecond;
            if (reconnect == "drop") relay.cut();
          }
        }
      } else if (what == "disconnect") {
        disconnectT = t;
      } else if (what == "done") {
        doneT = t;
      }
    }
    log.flush();
  }
  log.close();
  client.stop();
  relay.stop();
  sim.stop();
  close(clientOut);

  // ---- figures
  std::vector<Cycle> cycles = relay.cycles();
  std::vector<long long> connStarts = relay.connectionStarts();
  int reached = 0, failed = 0, timedOut = 0, otherEnd = 0, claimedFar = 0, notRun = 0;
  long long runCycles = 0, contactCycles = 0;
  double longestContact = 0, longestPinned = 0, longestStill = 0;
  for (GoalRun &r : runs) {
    if (!r.ended) {
      ++notRun;
      continue;
    }
    if (r.status == 2 && r.finalDist >= 0 && r.finalDist <= kReachedMm) ++reached;
    else if (r.status == 2) ++claimedFar;
    else if (r.status == 3) ++failed;
    else if (r.status == 1 || r.status == 4) ++timedOut;
    else ++otherEnd;
  }
  std::vector<double> goalContact(runs.size(), 0), goalStill(runs.size(), 0);
  for (size_t g = 0; g < runs.size(); ++g) {
    const GoalRun &r = runs[g];
    if (!r.ended) continue;
    std::vector<const Cycle *> in;
    for (const Cycle &c : cycles)
      if (c.t >= r.setT && c.t <= r.endT) in.push_back(&c);
    runCycles += static_cast<long long>(in.size());
    int spell = 0;
    long long pinStart = -1, lastContact = -1;
    for (const Cycle *c : in) {
      if (c->bump != 0) {
        ++contactCycles;
        goalContact[g] += 0.1;
        longestContact = std::max(longestContact, ++spell * 0.1);
        if (pinStart < 0 || c->t - lastContact > kPinGap) pinStart = c->t;
        lastContact = c->t;
        longestPinned = std::max(longestPinned, (lastContact - pinStart) / 1e9 + 0.1);
      } else {
        spell = 0;
      }
    }
    for (size_t i = 0; i < in.size(); ++i) {
      if (!in[i]->hasTrue) continue;
      size_t j = i + 1;
      while (j < in.size() && (!in[j]->hasTrue || in[j]->conn != in[i]->conn ||
                               std::hypot(in[j]->x - in[i]->x, in[j]->y - in[i]->y) < kStuckMm))
        ++j;
      long long until = j < in.size() ? in[j]->t : r.endT;
      double s = (until - in[i]->t) / 1e9;
      goalStill[g] = std::max(goalStill[g], s);
    }
    longestStill = std::max(longestStill, goalStill[g]);
  }

  // Client position error against the aligned true pose, from the first goal to the last end.
  long long from = runs.front().setT, to = 0;
  for (const GoalRun &r : runs)
    if (r.ended) to = r.endT;
  std::vector<double> err, headErr, errAfter, errBefore;
  size_t k = 0, skipped = 0;
  std::ofstream dump;
  if (!dumpPath.empty()) {
    dump.open(dumpPath);
    dump << "t_s,goal,client_x,client_y,client_th,true_x,true_y,true_th,error_mm,bumper\n";
  }
  for (const PoseSample &s : poses) {
    if (from == 0 || cycles.empty() || s.readT < from || s.readT > to) continue;
    while (k + 1 < cycles.size() && cycles[k + 1].t < s.readT) ++k;
    const Cycle *c = nullptr;
    for (size_t m = k + 1; m-- > 0;)
      if (cycles[m].t < s.readT && cycles[m].hasTrue) {
        c = &cycles[m];
        break;
      }
    if (c == nullptr || s.readT - c->t > 300000000LL) {
      ++skipped;
      continue;
    }
    double e = std::hypot(s.x - c->x, s.y - c->y);
    err.push_back(e);
    headErr.push_back(angleDiff(s.th, c->th));
    bool after = false;
    for (size_t i = 1; i < connStarts.size(); ++i)
      if (s.readT >= connStarts[i] && s.readT < connStarts[i] + 60 * kSecond) after = true;
    if (after) errAfter.push_back(e);
    if (disconnectT && s.readT < disconnectT) errBefore.push_back(e);
    if (dump.is_open()) {
      int goal = 0;
      for (size_t g = 0; g < runs.size(); ++g)
        if (runs[g].ended && s.readT >= runs[g].setT && s.readT <= runs[g].endT) goal = static_cast<int>(g) + 1;
      char row[256];
      std::snprintf(row, sizeof row, "%.3f,%d,%.0f,%.0f,%.1f,%.0f,%.0f,%.1f,%.0f,%d\n", (s.readT - began) / 1e9, goal,
                    s.x, s.y, s.th, c->x, c->y, c->th, e, c->bump);
      dump << row;
    }
  }

  // The steadiness of both programs' 100 ms cycles: a loaded machine shows here.
  auto periods = [](const std::vector<long long> &stamps, long long from, long long to) {
    std::vector<double> ms;
    for (size_t i = 1; i < stamps.size(); ++i)
      if (stamps[i - 1] >= from && stamps[i] <= to) ms.push_back((stamps[i] - stamps[i - 1]) / 1e6);
    return ms;
  };
  std::vector<long long> clientStamps, simStamps;
  for (const PoseSample &s : poses) clientStamps.push_back(s.readT);
  for (const Cycle &c : cycles) simStamps.push_back(c.t);
  std::vector<double> clientMs = periods(clientStamps, from, to), simMs = periods(simStamps, from, to);
  auto late = [](const std::vector<double> &ms) {
    return static_cast<long>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 150; }));
  };

  std::printf("\nnav_soak: per goal (true distance from the goal when the run ended):\n");
  for (size_t g = 0; g < runs.size(); ++g) {
    const GoalRun &r = runs[g];
    if (!r.ended) {
      std::printf("  goal %2zu (%6.0f, %6.0f): not run\n", g + 1, r.goal.x, r.goal.y);
      continue;
    }
    const char *outcome = r.status == 2 ? (r.finalDist <= kReachedMm ? "reached" : "claimed, far off")
                        : r.status == 3 ? "failed"
                        : (r.status == 1 || r.status == 4) ? "timed out"
                        : "ended";
    std::printf("  goal %2zu (%6.0f, %6.0f): %-16s status %d  %6.1f s  true distance %6.0f mm  contact %5.1f s"
                "  longest still %5.1f s\n",
                g + 1, r.goal.x, r.goal.y, outcome, r.status, (r.endT - r.setT) / 1e9, r.finalDist, goalContact[g],
                goalStill[g]);
  }
  int ran = static_cast<int>(runs.size()) - notRun;
  double contactPct = runCycles ? 100.0 * contactCycles / runCycles : 0;
  std::printf("\nnav_soak: figures for %s, %d goals, seed %u, additions: %s, reconnect %s\n", worldName.c_str(),
              goalCount, seed, extra.empty() ? "none" : extra.c_str(), reconnect.c_str());
  std::printf("  reached (status 2 and within %.0f mm): %d of %d\n", kReachedMm, reached, ran);
  std::printf("  failed (status 3): %d   timed out: %d   status 2 but farther than %.0f mm: %d   other end: %d\n",
              failed, timedOut, kReachedMm, claimedFar, otherEnd);
  std::printf("  wall contact: %.1f %% of %lld cycles with a run on; longest contact %.1f s; longest pinned episode "
              "(contacts less than 3 s apart) %.1f s\n",
              contactPct, runCycles, longestContact, longestPinned);
  std::printf("  longest spell of a run within %.0f mm: %.1f s (%s)\n", kStuckMm, longestStill,
              longestStill >= kStuckSeconds ? "stuck" : "no stuck spell of 5 s");
  std::printf("  client position error: median %.0f  95th %.0f  max %.0f mm over %zu cycles; heading error "
              "median %.1f  95th %.1f  max %.1f degrees\n",
              percentile(err, 0.5), percentile(err, 0.95), err.empty() ? NAN : *std::max_element(err.begin(), err.end()),
              err.size(), percentile(headErr, 0.5), percentile(headErr, 0.95),
              headErr.empty() ? NAN : *std::max_element(headErr.begin(), headErr.end()));
  if (reconnect != "none") {
    std::printf("  reconnections: %zu; position error max %.0f mm in the first minute after, %.0f mm before\n",
                connStarts.size() > 0 ? connStarts.size() - 1 : 0,
                errAfter.empty() ? NAN : *std::max_element(errAfter.begin(), errAfter.end()),
                errBefore.empty() ? NAN : *std::max_element(errBefore.begin(), errBefore.end()));
  }
  std::printf("  true-pose packets kept from the client: %d; client poses without a fresh true pose: %zu\n",
              relay.framesDropped(), skipped);
  std::printf("  cycle periods (ms): client median %.0f max %.0f, %ld over 150; simulator median %.0f max %.0f, %ld "
              "over 150\n",
              percentile(clientMs, 0.5), clientMs.empty() ? NAN : *std::max_element(clientMs.begin(), clientMs.end()),
              late(clientMs), percentile(simMs, 0.5),
              simMs.empty() ? NAN : *std::max_element(simMs.begin(), simMs.end()), late(simMs));
  std::string notReached = std::to_string(failed + otherEnd) + " / " + std::to_string(timedOut);
  if (claimedFar) notReached += " (and " + std::to_string(claimedFar) + " status 2 farther than 500 mm)";
  std::printf("| %s, %s | %d of %d | %s | %.1f %%, pinned up to %.1f s, still up to %.1f s | %.0f / %.0f / %.0f mm |",
              worldName.c_str(), extra.empty() ? "as shipped" : extra.c_str(), reached, ran, notReached.c_str(),
              contactPct, longestPinned, longestStill, percentile(err, 0.5), percentile(err, 0.95),
              err.empty() ? NAN : *std::max_element(err.begin(), err.end()));
  if (reconnect != "none")
    std::printf(" %.0f mm in the minute after reconnecting |",
                errAfter.empty() ? NAN : *std::max_element(errAfter.begin(), errAfter.end()));
  std::printf("\nnav_soak: client output in %s\n", logPath.c_str());
  if (!breakOff.empty()) {
    std::printf("nav_soak: the run broke off: %s; the figures cover the goals run so far\n", breakOff.c_str());
    return 1;
  }
  return 0;
}
