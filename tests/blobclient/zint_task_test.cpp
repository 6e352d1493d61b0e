// The blob task inside the core library: connecting when a script asks, the table of
// channel 0, the script functions, the drawing of the first blob, and the task states.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Qv.h"
#include "capture_stream.h"
#include "fake_zint_server.h"
#include "zintproc.h"

using blobtest::FakeZintServer;
using blobtest::header;
using blobtest::record;
using blobtest::sampleBlob;

namespace {

FakeZintServer* server = nullptr;

// What the core thread (a cycle every 100 ms, a receive that may wait 2 s) does takes
// far longer on a loaded machine: every wait for it is this generous.
const int kWaitMs = 15000;

class PluginEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    Qv::init();
    server = new FakeZintServer;
    setenv("VELMORA_ZINT_PORT", std::to_string(server->port()).c_str(), 1);
    qvLoadInit();
  }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new PluginEnv);

// Keeps the drawing calls as text.
class RecordingWin : public QvWin {
 public:
  void PenColor(int c) override { ops.push_back("pen " + std::to_string(c)); }
  void Circle(double x, double y, double d) override { ops.push_back(fmt("circle", x, y, d) + " abs"); }
  void Circle(double x, double y, double d, ZrPose* p) override {
    ops.push_back(fmt("circle", x, y, d) + (p ? " pose" : " robot"));
  }
  static std::string fmt(const char* what, double x, double y, double d) {
    std::ostringstream s;
    s << what << " " << std::lround(x) << " " << std::lround(y) << " " << std::lround(d);
    return s.str();
  }
  std::vector<std::string> ops;
};

std::vector<std::string> drawn() {
  RecordingWin w;
  myproc->draw(&w);
  return w.ops;
}

bool sameBlob(const blob_str& a, const blob_str& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class F>
bool waitUntil(F pred, int timeoutMs) {
  for (int t = 0; t < timeoutMs; t += 10) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

blob_str withBox(blob_str b, int xcg, int left, int right) {
  b.xcg = xcg;
  b.left = left;
  b.right = right;
  return b;
}

// The blob task's entry in a snapshot of the activity list; null when it has none.
QvActTask* zintTask(QvActList& list) {
  for (QvActTask& t : list)
    if (t.name == "ZINT Process") return &t;
  return nullptr;
}

int taskState() {
  QvActList list = QvActRegister::getActList();
  QvActTask* t = zintTask(list);
  return t != nullptr ? t->processState : -1;
}

// Clears the flag and waits until the task has let go of the server.
void disconnect() {
  qvZintConnectFlag = 0;
  waitUntil([] { return taskState() == 0; }, kWaitMs);
  server->waitClientOpen(false, kWaitMs);
}

}  // namespace

TEST(ZintTask, LoadRegistersTheTaskAndNothingBeforeTheFirstFrame) {
  ASSERT_NE(nullptr, comm);
  ASSERT_NE(nullptr, myproc);
  EXPECT_EQ(0, taskState());
  EXPECT_EQ(10, myproc->getPriority());
  EXPECT_STREQ(std::to_string(server->port()).c_str(), address);
  struct sigaction sa;
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &sa));
  EXPECT_EQ(SIG_IGN, sa.sa_handler);
  EXPECT_EQ(0, qvNumBlobs(0));
  EXPECT_EQ(0, qvBlobValid(0, 0));
  EXPECT_TRUE(drawn().empty());
  // Nothing connects until a script sets the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0, server->connections());
}

TEST(ZintTask, FramesFillChannelZeroOfTheTableAndDrawTheFirstBlob) {
  CaptureStream cap;
  // 12 blobs in channel 0, 2 in channel 1; the first is straight ahead, 20 wide.
  std::string f = header({{0, 12}, {12, 2}});
  for (int i = 0; i < 14; ++i) f += record(i == 0 ? withBox(sampleBlob(0), 80, 40, 60) : sampleBlob(i));
  server->push(f);
  qvZintConnectFlag = 1;
  ASSERT_TRUE(cap.waitFor("Connected to ZINT process", kWaitMs)) << cap.peek();
  ASSERT_TRUE(waitUntil([] { return qvNumBlobs(0) == 12 && ZINTBlob[0][9].area != 0; }, kWaitMs));
  EXPECT_EQ(101, taskState());
  EXPECT_TRUE(sameBlob(withBox(sampleBlob(0), 80, 40, 60), ZINTBlob[0][0]));
  for (int n = 1; n < 10; ++n) EXPECT_TRUE(sameBlob(sampleBlob(n), ZINTBlob[0][n])) << n;
  // Only channel 0 reaches the table; the counts of the others still answer.
  EXPECT_EQ(2, qvNumBlobs(1));
  EXPECT_EQ(0, ZINTBlob[1][0].area);

  struct Valid {
    int channel, n, want;
  } valid[] = {{0, 0, 1}, {0, 9, 1}, {0, 10, 0}, {0, -1, 0}, {1, 1, 1}, {1, 2, 0}, {32, 0, 0}, {-1, 0, 0}};
  for (const Valid& v : valid)
    EXPECT_EQ(v.want, qvBlobValid(v.channel, v.n)) << v.channel << " " << v.n;
  EXPECT_EQ(-1, qvNumBlobs(32));
  EXPECT_EQ(-1, qvNumBlobs(-1));
  EXPECT_TRUE(sameBlob(sampleBlob(3), qvGetBlob(0, 3)));
  const blob_str zero{};
  EXPECT_TRUE(sameBlob(zero, qvGetBlob(0, 10)));
  EXPECT_TRUE(sameBlob(zero, qvGetBlob(32, 0)));
  EXPECT_TRUE(sameBlob(zero, qvGetBlob(0, -1)));

  // A script's reference is to the table record itself: it follows later frames.
  const blob_str& kept = qvGetBlob(0, 0);

  // 175 * 160 / 20 = 1400 mm straight ahead, a circle 200 mm across, in red.
  EXPECT_EQ((std::vector<std::string>{"pen 1", "circle 1400 0 200 robot", "pen 0"}), drawn());

  // Off centre: 40 columns right of the middle, 40 wide: 700 mm at atan2(40, 175).
  server->push(header({{0, 1}}) + record(withBox(sampleBlob(5), 120, 10, 50)));
  ASSERT_TRUE(waitUntil([] { return ZINTBlob[0][0].xcg == 120; }, kWaitMs));
  double th = std::atan2(40.0, 175.0);
  EXPECT_EQ((std::vector<std::string>{"pen 1",
                                      RecordingWin::fmt("circle", 700 * std::cos(th), 700 * std::sin(th), 200) +
                                          " robot",
                                      "pen 0"}),
            drawn());
  EXPECT_EQ(1, qvNumBlobs(0));
  EXPECT_EQ(120, kept.xcg);
  // Records beyond the new count keep what they held.
  EXPECT_TRUE(sameBlob(sampleBlob(9), ZINTBlob[0][9]));

  // A box without width draws nothing.
  server->push(header({{0, 1}}) + record(withBox(sampleBlob(6), 80, 30, 30)));
  ASSERT_TRUE(waitUntil([] { return ZINTBlob[0][0].left == 30; }, kWaitMs));
  EXPECT_TRUE(drawn().empty());

  // No blobs: the table stays, the count drops to 0, nothing is drawn.
  server->push(header({}));
  ASSERT_TRUE(waitUntil([] { return qvNumBlobs(0) == 0; }, kWaitMs));
  EXPECT_EQ(30, ZINTBlob[0][0].left);
  EXPECT_TRUE(drawn().empty());
  EXPECT_EQ(0, qvBlobValid(0, 0));

  cap.take();
  qvZintConnectFlag = 0;
  // The task may be inside a receive from the silent server: up to 2 s before it looks.
  ASSERT_TRUE(cap.waitFor("Disconnecting from ZINT process", kWaitMs)) << cap.peek();
  EXPECT_TRUE(server->waitClientOpen(false, kWaitMs));
  // The register shows the state once the run that said so has returned.
  EXPECT_TRUE(waitUntil([] { return taskState() == 0; }, kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::string said = cap.take();
  size_t times = 0;
  for (size_t p = said.find("Disconnecting"); p != std::string::npos; p = said.find("Disconnecting", p + 1)) ++times;
  EXPECT_EQ(1u, times) << said;
  EXPECT_EQ(0, taskState());
}

TEST(ZintTask, ServerNotRunningClearsTheFlag) {
  CaptureStream cap;
  blobtest::RefusingPort closed;
  ASSERT_NE(0, closed.port());
  std::string service = std::to_string(closed.port());
  // The task reads the address: it points at the server's port again even when a
  // check below ends the test early.
  struct Restore {
    const char* saved = address;
    ~Restore() { address = saved; }
  } restore;
  address = service.c_str();
  qvZintConnectFlag = 1;
  ASSERT_TRUE(cap.waitFor("*** ZINT process not running, please start it", kWaitMs)) << cap.peek();
  EXPECT_TRUE(waitUntil([] { return qvZintConnectFlag == 0; }, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0, taskState());
  EXPECT_EQ(std::string::npos, cap.peek().find("Connected to ZINT process"));
}

TEST(ZintTask, SuspendClosesTheConnectionAndResumeReconnects) {
  CaptureStream cap;
  server->setRepeat(true);
  server->push(blobtest::channel0Frame(2));
  int before = server->connections();
  qvZintConnectFlag = 1;
  ASSERT_TRUE(cap.waitFor("Connected to ZINT process", kWaitMs)) << cap.peek();
  ASSERT_TRUE(waitUntil([] { return qvNumBlobs(0) == 2; }, kWaitMs));

  QvActList list = QvActRegister::getActList();
  QvActTask* task = zintTask(list);
  ASSERT_NE(nullptr, task);
  cap.take();
  ASSERT_EQ(0, qvSuspendTask(task, 1));
  EXPECT_TRUE(server->waitClientOpen(false, kWaitMs));
  EXPECT_EQ(1, taskState());
  ASSERT_EQ(0, qvResumeTask(task));
  ASSERT_TRUE(cap.waitFor("Connected to ZINT process", kWaitMs)) << cap.peek();
  // The client's connect completes in the kernel's backlog; the server counts it once
  // its thread has accepted it.
  EXPECT_TRUE(waitUntil([&] { return server->connections() >= before + 2; }, kWaitMs));
  EXPECT_EQ(before + 2, server->connections());
  EXPECT_EQ(std::string::npos, cap.peek().find("Disconnecting"));
  server->setRepeat(false);
  disconnect();
}

// Double clicks in the activity display interrupt and resume the task; two quick ones
// fall within one period of the core thread. Whatever the order, the task must end up
// connected and receiving, without claiming that the running server is not there.
TEST(ZintTask, QuickSuspendsAndResumesInAnyOrderLeaveTheTaskReceiving) {
  CaptureStream cap;
  server->setRepeat(true);
  server->push(blobtest::channel0Frame(1));
  qvZintConnectFlag = 1;
  ASSERT_TRUE(waitUntil([] { return taskState() == QvZintProcess::kConnected; }, kWaitMs)) << cap.peek();

  // i: interrupt (as the display does), s: suspend, r: resume; all within a millisecond.
  for (const char* sequence : {"ir", "irir", "rir", "iir", "irr", "sr", "isr"}) {
    SCOPED_TRACE(sequence);
    QvActList list = QvActRegister::getActList();
    QvActTask* task = zintTask(list);
    ASSERT_NE(nullptr, task);
    cap.take();
    for (const char* c = sequence; *c; ++c) {
      if (*c == 'r') ASSERT_EQ(0, qvResumeTask(task));
      else ASSERT_EQ(0, qvSuspendTask(task, *c == 's' ? 1 : 0));
    }
    ASSERT_TRUE(waitUntil([] { return taskState() == QvZintProcess::kConnected; }, kWaitMs))
        << taskState() << "\n" << cap.peek();
    size_t asked = server->requests().size();
    EXPECT_TRUE(server->waitRequests(asked + 2, kWaitMs)) << cap.peek();
    EXPECT_EQ(1, qvZintConnectFlag);
    std::string said = cap.take();
    EXPECT_EQ(std::string::npos, said.find("not running")) << said;
    EXPECT_EQ(std::string::npos, said.find("still connected")) << said;
  }
  server->setRepeat(false);
  disconnect();
}
