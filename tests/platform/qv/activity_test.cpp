// Activities of the activity language: started from files, waiting, suspended and
// resumed, their states in the activity register, their errors.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvKestrin.h"
#include "QvTask.h"
#include "capture_stream.h"
#include "test_env.h"

namespace {

int ticks = 0;

int readTicks() { return __atomic_load_n(&ticks, __ATOMIC_SEQ_CST); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The snapshot entry of the named activity; false when it is not listed.
bool find(const std::string& name, QvActTask* out) {
  QvActList list = QvActRegister::getActList();
  for (QvActTask& t : list)
    if (t.name == name) {
      *out = t;
      out->dad = nullptr;
      return true;
    }
  return false;
}

template <class F>
bool waitUntil(F f, int timeoutMs) {
  for (int t = 0; t < timeoutMs; t += 10) {
    if (f()) return true;
    sleepMs(10);
  }
  return f();
}

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

class Activities : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qvAddEvalVar("ticks", QV_INT, &ticks); }
  CaptureStream out;
  std::string dir = testsupport::make_temp_dir("qv-act");
};

TEST_F(Activities, WaitSuspendAndResume) {
  std::string file = writeFile(dir, "count.act",
                               "act counter(int n) {\n"
                               "  while (ticks < n) {\n"
                               "    ticks = ticks + 1;\n"
                               "    wait 1;\n"
                               "  }\n"
                               "}\n"
                               "start counter(100000);\n");
  ASSERT_EQ(0, qvLoadActivityFile(file.c_str()));
  QvActTask t;
  ASSERT_TRUE(find("counter", &t));
  EXPECT_EQ(QV_TASK_ACTIVITY, t.type);
  ASSERT_TRUE(waitUntil([] { return readTicks() >= 3; }, 10000));
  // Waiting on line 4: the state shows that line.
  ASSERT_TRUE(find("counter", &t));
  EXPECT_EQ(QV_STATE_LINE + 4, t.processState);

  ASSERT_EQ(0, qvSuspendTask(&t, 0));
  ASSERT_TRUE(find("counter", &t));
  EXPECT_EQ(QV_STATE_INTERRUPT, t.processState);
  // A slice that was already running may still count once; then the count holds.
  int held = -1;
  ASSERT_TRUE(waitUntil(
      [&] {
        int before = readTicks();
        sleepMs(300);
        held = readTicks();
        return held == before;
      },
      5000));
  sleepMs(400);
  EXPECT_EQ(held, readTicks());
  ASSERT_TRUE(find("counter", &t));
  EXPECT_EQ(QV_STATE_INTERRUPT, t.processState);

  ASSERT_EQ(0, qvResumeTask(&t));
  EXPECT_TRUE(waitUntil([held] { return readTicks() >= held + 2; }, 10000));
  ASSERT_TRUE(find("counter", &t));
  EXPECT_EQ(QV_STATE_LINE + 4, t.processState);

  // Ending: success, then it leaves the list.
  out.AddInput("ticks = 1000000;");
  EXPECT_TRUE(waitUntil([&] { return find("counter", &t) && t.processState == QV_STATE_SUCCESS; }, 10000));
  EXPECT_TRUE(waitUntil([&] { return !find("counter", &t); }, 10000));
  EXPECT_EQ(-1, qvResumeTask(&t));  // gone: nothing to act on
  EXPECT_EQ("", out.take());
}

TEST_F(Activities, WaitCountsCycles) {
  out.AddInput("act pause() { ticks = 0; wait 10; ticks = 1; }");
  auto start = std::chrono::steady_clock::now();
  out.AddInput("start pause();");
  ASSERT_TRUE(waitUntil([] { return readTicks() == 1; }, 10000));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 850);
  EXPECT_LE(ms, 1600);
}

TEST_F(Activities, ChildrenNameTheirParentAndErrorsEndOnlyTheirActivity) {
  std::string file = writeFile(dir, "family.act",
                               "act child() { wait 5; ticks = 10 / 0; }\n"
                               "act parent() {\n"
                               "  start child();\n"
                               "  wait 30;\n"
                               "}\n"
                               "start parent();\n");
  ASSERT_EQ(0, qvLoadActivityFile(file.c_str()));
  QvActTask c;
  ASSERT_TRUE(waitUntil([&] { return find("child", &c); }, 10000));
  {
    QvActList list = QvActRegister::getActList();
    QvActTask* child = nullptr;
    for (QvActTask& t : list)
      if (t.name == "child") child = &t;
    ASSERT_NE(nullptr, child);
    ASSERT_NE(nullptr, child->dad);
    EXPECT_EQ("parent", child->dad->name);
  }
  EXPECT_TRUE(out.waitFor(file + ":1: in activity 'child': division by zero", 10000));
  EXPECT_TRUE(waitUntil([&] { return find("child", &c) && c.processState == QV_STATE_FAILURE; }, 10000));
  QvActTask p;
  ASSERT_TRUE(find("parent", &p));
  EXPECT_GE(p.processState, QV_STATE_LINE);
}

TEST_F(Activities, CoreTasksRunAndTakeSuspendAndResumeBetweenRuns) {
  struct Task : QvUTask {
    Task() : QvUTask("test task", 10) {}
    void process() override {
      runs++;
      seen = processState;
      if (processState == QV_STATE_INIT) processState = 101;
    }
    std::atomic<int> runs{0};
    std::atomic<int> seen{-1};
  };
  auto* task = new Task;
  ASSERT_TRUE(waitUntil([&] { return task->runs >= 2; }, 10000));
  QvActTask t;
  ASSERT_TRUE(find("test task", &t));
  EXPECT_EQ(QV_TASK_CORE, t.type);
  EXPECT_EQ(10, t.priority);
  EXPECT_EQ(101, t.processState);  // the task's own state is kept
  ASSERT_EQ(0, qvSuspendTask(&t, 1));
  ASSERT_TRUE(waitUntil([&] { return task->seen == QV_STATE_SUSPEND; }, 10000));
  int runs = task->runs;
  EXPECT_TRUE(waitUntil([&] { return task->runs > runs; }, 10000));  // still called
  ASSERT_EQ(0, qvResumeTask(&t));
  ASSERT_TRUE(waitUntil([&] { return task->seen == QV_STATE_RESUME; }, 10000));
  delete task;
  EXPECT_FALSE(find("test task", &t));
}

// Requests that come faster than the runs are not lost: each run takes the next one,
// so a task sees a quick suspend and resume as both, in order.
TEST_F(Activities, QuickRequestsReachACoreTaskInOrder) {
  const int S = QV_STATE_SUSPEND, I = QV_STATE_INTERRUPT, R = QV_STATE_RESUME;
  struct Task : QvUTask {
    explicit Task(std::vector<int> a) : QvUTask("quick task", 10), asked(std::move(a)) {}
    void process() override {
      std::lock_guard<std::mutex> l(mu);
      if (seen.empty() || seen.back() != processState) seen.push_back(processState);
      if (processState == QV_STATE_INIT || processState == QV_STATE_RESUME) processState = 101;
      // Asked during a run, so that all of them wait for the next one.
      if (processState == 101 && !askedAll) {
        askedAll = true;
        QvActTask me;
        me.id = getId();
        for (int r : asked) EXPECT_EQ(0, r == QV_STATE_RESUME ? qvResumeTask(&me)
                                                              : qvSuspendTask(&me, r == QV_STATE_SUSPEND ? 1 : 0));
      }
    }
    std::vector<int> states() {
      std::lock_guard<std::mutex> l(mu);
      return seen;
    }
    std::vector<int> asked;
    bool askedAll = false;
    std::mutex mu;
    std::vector<int> seen;
  };
  struct Row {
    std::vector<int> asked;  // requests made back to back
    std::vector<int> seen;   // the states the task then runs in
  } rows[] = {
      {{I, R}, {I, R, 101}},
      {{R, S, R}, {S, R, 101}},     // running: the first resume has nothing to resume
      {{I, S, R}, {S, R, 101}},     // a second stop only changes its kind
      {{S, R, S, R}, {S, R, 101}},  // a pending pair that comes back to where it began
      {{S, R, I}, {I}},
  };
  for (const Row& row : rows) {
    auto* task = new Task(row.asked);
    std::vector<int> want{0};  // the first run asks
    want.insert(want.end(), row.seen.begin(), row.seen.end());
    EXPECT_TRUE(waitUntil([&] { return task->states() == want; }, 10000));
    sleepMs(300);  // nothing more follows
    EXPECT_EQ(want, task->states());
    QvActTask t;
    ASSERT_TRUE(find("quick task", &t));
    EXPECT_EQ(want.back(), t.processState);
    delete task;
  }
}

// The core thread must not call process() while the derived class is still being
// built: the first run comes one period after the task was made.
TEST_F(Activities, CoreTaskFirstRunsAfterItsConstructorHasFinished) {
  struct Task : QvUTask {
    Task() : QvUTask("young task", 5), made(std::chrono::steady_clock::now()) {}
    void process() override {
      if (firstMs < 0)
        firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - made)
                      .count();
    }
    std::chrono::steady_clock::time_point made;
    std::atomic<long> firstMs{-1};
  };
  for (int i = 0; i < 3; ++i) {
    auto* task = new Task;
    ASSERT_TRUE(waitUntil([&] { return task->firstMs >= 0; }, 10000));
    EXPECT_GE(task->firstMs, 95);
    delete task;
    sleepMs(37);  // another phase of the core thread's cycle
  }
}

}  // namespace
