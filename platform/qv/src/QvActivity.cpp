// The activity register: core tasks and activities of the activity language, each
// run by a thread of the core library every 100 ms, with the states the activity
// display shows, suspend and resume.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Kestrin.h"
#include "QvTask.h"

namespace {

const int kCycleMs = 100;
const int kLingerCycles = 10;         // an ended activity stays listed this long
const long kSliceBudget = 200000;     // instructions per activity and cycle
const int kMaxActivities = 256;

struct Entry {
  int id = 0;
  int dadId = 0;
  int type = QV_TASK_ACTIVITY;
  int priority = 0;
  std::string name;
  int state = QV_STATE_INIT;  // what the display shows
  // Suspends (1, 7) and resumes (2) not yet applied, oldest first; one is applied per
  // run, so a task sees a quick suspend and resume as both, in that order.
  std::deque<int> requests;
  bool suspended = false;     // as of the last request applied or the task's last run
  QvUTask* task = nullptr;    // a core task, null once it is destroyed
  // A core task's first run waits one period, so that the constructor of the class
  // derived from QvUTask has finished before process() is called.
  std::chrono::steady_clock::time_point firstRun;
  bool running = false;       // the task's process() is being called
  std::unique_ptr<kestrin::Vm> vm;  // an activity
  int waitCycles = 0;
  bool ended = false;
  int linger = 0;
};

struct Register {
  std::mutex mu;
  std::condition_variable idle;  // a core task's run has ended
  std::vector<std::shared_ptr<Entry>> list;
  int nextId = 1;
  bool coreStarted = false;
  bool actStarted = false;
  std::thread::id coreThread;
  std::atomic<bool> stopping{false};
  std::atomic<int> busy{0};
};

// Never destroyed: the threads use it until the process ends.
Register& reg() {
  static Register* r = new Register;
  return *r;
}

bool stopped(int state) { return state == QV_STATE_SUSPEND || state == QV_STATE_INTERRUPT; }

// The next pending request, applied before a run; -1 when none. Register lock held.
int takeRequest(Entry& e) {
  if (e.requests.empty()) return -1;
  int s = e.requests.front();
  e.requests.pop_front();
  e.suspended = stopped(s);
  return s;
}

// The display shows the last state asked for until every request has been applied.
int shownState(const Entry& e, int state) { return e.requests.empty() ? state : e.requests.back(); }

// At exit no task or activity may run while the process tears its objects down: the
// threads stop before their next run, and the exit waits (bounded) for a run going on.
void parkThreads() {
  Register& r = reg();
  r.stopping = true;
  for (int i = 0; i < 100 && r.busy.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Brackets one run of a task or an activity slice; false once the process is exiting.
bool beginRun() {
  Register& r = reg();
  if (r.stopping) return false;
  r.busy++;
  if (r.stopping) {
    r.busy--;
    return false;
  }
  return true;
}

void endRun() { reg().busy--; }

[[noreturn]] void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void coreLoop() {
  Register& r = reg();
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::milliseconds(kCycleMs);
    std::this_thread::sleep_until(next);
    std::vector<std::shared_ptr<Entry>> tasks;
    {
      std::lock_guard<std::mutex> l(r.mu);
      auto now = std::chrono::steady_clock::now();
      for (auto& e : r.list)
        if (e->task && now >= e->firstRun) tasks.push_back(e);
    }
    for (auto& e : tasks) {
      if (!beginRun()) park();
      QvUTask* t;
      {
        std::lock_guard<std::mutex> l(r.mu);
        t = e->task;
        if (!t) {
          endRun();
          continue;
        }
        int s = takeRequest(*e);
        if (s >= 0) t->processState = s;
        e->running = true;
      }
      t->process();
      {
        std::lock_guard<std::mutex> l(r.mu);
        e->running = false;
        e->suspended = stopped(t->processState);
        e->state = shownState(*e, t->processState);
      }
      r.idle.notify_all();
      endRun();
    }
    // Fell far behind (a slow task): start the next cycle from now.
    if (std::chrono::steady_clock::now() > next + std::chrono::seconds(1))
      next = std::chrono::steady_clock::now();
  }
}

void activityLoop() {
  Register& r = reg();
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::milliseconds(kCycleMs);
    std::this_thread::sleep_until(next);
    std::vector<std::shared_ptr<Entry>> acts;
    {
      std::lock_guard<std::mutex> l(r.mu);
      for (size_t i = 0; i < r.list.size();) {
        Entry& e = *r.list[i];
        if (e.vm && e.ended && ++e.linger > kLingerCycles) {
          r.list.erase(r.list.begin() + i);
          continue;
        }
        if (e.vm && !e.ended) acts.push_back(r.list[i]);
        ++i;
      }
    }
    for (auto& e : acts) {
      {
        std::lock_guard<std::mutex> l(r.mu);
        int s = takeRequest(*e);
        if (s >= 0) e->state = shownState(*e, s);
        if (e->suspended) continue;
        if (e->waitCycles > 0 && --e->waitCycles > 0) continue;
      }
      if (!beginRun()) park();
      kestrin::Vm::Status st = e->vm->run(kSliceBudget);
      endRun();
      if (st == kestrin::Vm::kError)
        kestrin::reportError(e->vm->source(), e->vm->line,
                             "in activity '" + e->name + "': " + e->vm->error);
      std::lock_guard<std::mutex> l(r.mu);
      switch (st) {
        case kestrin::Vm::kDone:
          e->state = QV_STATE_SUCCESS;
          e->ended = true;
          break;
        case kestrin::Vm::kError:
          e->state = QV_STATE_FAILURE;
          e->ended = true;
          break;
        case kestrin::Vm::kWait:
        case kestrin::Vm::kBudget:
          if (st == kestrin::Vm::kWait) e->waitCycles = e->vm->waitCycles;
          // A suspend asked for during the run keeps showing until it is applied.
          if (e->requests.empty()) e->state = QV_STATE_LINE + e->vm->line;
          break;
      }
    }
    if (std::chrono::steady_clock::now() > next + std::chrono::seconds(1))
      next = std::chrono::steady_clock::now();
  }
}

// Called with the register's lock held.
void startThread(bool core) {
  Register& r = reg();
  bool& started = core ? r.coreStarted : r.actStarted;
  if (started) return;
  if (!r.coreStarted && !r.actStarted) std::atexit(parkThreads);
  started = true;
  std::thread t(core ? coreLoop : activityLoop);
  if (core) r.coreThread = t.get_id();
  t.detach();
}

std::shared_ptr<Entry> findLocked(int id) {
  for (auto& e : reg().list)
    if (e->id == id) return e;
  return nullptr;
}

}  // namespace

namespace kestrin {

int startActivity(const std::shared_ptr<ActDef>& def, const std::vector<Value>& args,
                  int parentId) {
  Register& r = reg();
  std::lock_guard<std::mutex> l(r.mu);
  int count = 0;
  for (auto& e : r.list)
    if (e->vm) ++count;
  if (count >= kMaxActivities) {
    qvMessage("Too many activities; '%s' not started", def->name.c_str());
    return 0;
  }
  auto e = std::make_shared<Entry>();
  e->id = r.nextId++;
  e->dadId = parentId;
  e->type = QV_TASK_ACTIVITY;
  e->name = def->name;
  e->vm.reset(new Vm(def->chunk, e->id, 0));
  for (size_t i = 0; i < args.size(); ++i) e->vm->setLocal(static_cast<int>(i), args[i]);
  r.list.push_back(e);
  startThread(false);
  return e->id;
}

}  // namespace kestrin

QvUTask::QvUTask(const char* name, int priority)
    : processState(QV_STATE_INIT), name_(name ? name : ""), priority_(priority), id_(0) {
  Register& r = reg();
  std::lock_guard<std::mutex> l(r.mu);
  auto e = std::make_shared<Entry>();
  e->id = id_ = r.nextId++;
  e->type = QV_TASK_CORE;
  e->priority = priority;
  e->name = name_;
  e->task = this;
  e->firstRun = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCycleMs);
  r.list.push_back(e);
  startThread(true);
}

QvUTask::~QvUTask() {
  Register& r = reg();
  std::unique_lock<std::mutex> l(r.mu);
  std::shared_ptr<Entry> e = findLocked(id_);
  if (!e) return;
  e->task = nullptr;
  // A task destroyed from its own process() does not wait for itself.
  if (std::this_thread::get_id() != r.coreThread)
    while (e->running) r.idle.wait_for(l, std::chrono::milliseconds(100));
  for (size_t i = 0; i < r.list.size(); ++i) {
    if (r.list[i] == e) {
      r.list.erase(r.list.begin() + i);
      break;
    }
  }
}

QvActTask* QvActList::findId(int id) {
  for (QvActTask& t : tasks)
    if (t.id == id) return &t;
  return nullptr;
}

QvActList QvActRegister::getActList() {
  QvActList out;
  Register& r = reg();
  {
    std::lock_guard<std::mutex> l(r.mu);
    out.tasks.reserve(r.list.size());
    for (auto& e : r.list) {
      QvActTask t;
      t.id = e->id;
      t.dadId = e->dadId;
      t.type = e->type;
      t.priority = e->priority;
      t.name = e->name;
      t.processState = e->state;
      out.tasks.push_back(t);
    }
  }
  for (QvActTask& t : out.tasks) {
    t.dad = t.dadId ? out.findId(t.dadId) : nullptr;
    if (!t.dad) t.dadId = 0;  // the parent has ended: shown at the top level
  }
  return out;
}

static int request(QvActTask* t, int state) {
  if (!t) return -1;
  Register& r = reg();
  std::lock_guard<std::mutex> l(r.mu);
  std::shared_ptr<Entry> e = findLocked(t->id);
  if (!e || e->ended) return -1;
  bool willStop = e->requests.empty() ? e->suspended : stopped(e->requests.back());
  if (!stopped(state) && !willStop) return 0;  // running already: nothing to resume
  if (stopped(state) && willStop) {
    // Suspended already: only the kind of stop changes.
    if (e->requests.empty()) e->requests.push_back(state);
    else e->requests.back() = state;
  } else if (e->requests.size() >= 2) {
    // A third change before the first is applied: the pending pair would only come
    // back to where it started, so this one stands for all three.
    e->requests.assign(1, state);
  } else {
    e->requests.push_back(state);
  }
  e->state = state;
  return 0;
}

int qvSuspendTask(QvActTask* t, int how) {
  return request(t, how == 0 ? QV_STATE_INTERRUPT : QV_STATE_SUSPEND);
}

int qvResumeTask(QvActTask* t) { return request(t, QV_STATE_RESUME); }
