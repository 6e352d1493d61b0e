/*
 * Runs a subclass's runThread on its own std::thread and keeps a registry of every live object, so
 * stopAll can stop and join them all. create starts trampoline, which runs the body, then sets
 * myEnded under myEndMutex and signals myEndCond. join waits on that signal with a timeout before
 * it calls std::thread::join. ZrRecurrentTask builds on this. go() sets a request flag and starts
 * the thread if needed, runThread runs task() once per request, and done() reports 0 while a
 * requested run is pending, 1 once it finished and 2 when reset() dropped it.
 */
#include "ZrThread.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "ZrLog.h"

namespace {
// Every thread object alive, for Tolvex::shutdown.
std::mutex &registryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<ZrThread *> &registry() {
  static std::set<ZrThread *> threads;
  return threads;
}
}  // namespace

// Starting as ended lets join return at once on an object that never ran.
ZrThread::ZrThread() : myRunning(false), myEnded(true) {
  std::lock_guard<std::mutex> guard(registryMutex());
  registry().insert(this);
}

ZrThread::~ZrThread() {
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    // Leaving the registry first means stopAll, which checks it under the same mutex, no longer
    // picks this object up.
    registry().erase(this);
  }
  myRunning = false;
  if (myThread.joinable()) {
    // A thread cannot join itself, since std::thread::join throws in that case, so a thread
    // destroying its own object detaches instead.
    if (isCallingThread()) {
      myThread.detach();
    } else if (!join(10000)) {
      // A body that never returns cannot be joined; leave it rather than hang.
      ZrLog::log(0, "ZrThread: a thread did not end within 10 s and was left running");
      myThread.detach();
    }
  }
}

void ZrThread::trampoline(ZrThread *self, void *arg) {
  self->runThread(arg);
  // myRunning is cleared before myEnded, so once a join succeeds the object already reads as not
  // running.
  self->myRunning = false;
  // Setting myEnded under the mutex keeps a join that is inside wait_for from missing the
  // notification.
  std::lock_guard<std::mutex> guard(self->myEndMutex);
  self->myEnded = true;
  self->myEndCond.notify_all();
}

// False while an earlier run of this object has not ended. A finished one is joined first, because
// assigning to a joinable std::thread calls std::terminate.
bool ZrThread::create(void *arg) {
  std::lock_guard<std::mutex> guard(myEndMutex);
  if (myThread.joinable()) {
    if (!myEnded) return false;
    myThread.join();
  }
  myRunning = true;
  myEnded = false;
  try {
    myThread = std::thread(&ZrThread::trampoline, this, arg);
  } catch (const std::system_error &error) {
    ZrLog::log(0, "ZrThread: cannot start a thread: %s", error.what());
    myRunning = false;
    myEnded = true;
    return false;
  }
  return true;
}

// False when no thread was ever started, because a default std::thread's id equals no running
// thread's id.
bool ZrThread::isCallingThread() const { return myThread.get_id() == std::this_thread::get_id(); }

// False from the thread itself or when the body has not returned within timeoutMs. After the
// signal, the std::thread join only waits out the few steps left in trampoline.
bool ZrThread::join(unsigned int timeoutMs) {
  if (isCallingThread()) return false;
  {
    std::unique_lock<std::mutex> guard(myEndMutex);
    if (!myEndCond.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return myEnded; })) return false;
  }
  if (myThread.joinable()) myThread.join();
  return true;
}

void ZrThread::stopAll(unsigned int timeoutMs) {
  std::set<ZrThread *> threads;
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    // Copied so that the stopRunning calls run without the registry lock.
    threads = registry();
  }
  // All are told to stop before any is waited on, so they wind down together; each thread still
  // running can then cost up to timeoutMs.
  for (ZrThread *thread : threads) thread->stopRunning();
  for (ZrThread *thread : threads) {
    // The lock is held across join, so an owner's destructor, which erases under this lock, blocks
    // until that join ends instead of freeing the object during it.
    std::lock_guard<std::mutex> guard(registryMutex());
    // A thread object may have been destroyed by its owner meanwhile.
    if (registry().count(thread) == 0) continue;
    if (!thread->isCallingThread() && !thread->join(timeoutMs))
      ZrLog::log(0, "Tolvex::shutdown: a thread did not end within %u ms", timeoutMs);
  }
}

// myDone starts at 1, which means no run is pending.
ZrRecurrentTask::ZrRecurrentTask() : myRequested(false), myInTask(false), myDone(1) {}

ZrRecurrentTask::~ZrRecurrentTask() {
  stopRunning();
  join(10000);
}

// myRequested is a flag, not a counter, so several go() calls before the thread picks one up give
// a single run.
void ZrRecurrentTask::go() {
  {
    std::lock_guard<std::mutex> guard(myTaskMutex);
    myRequested = true;
    myDone = 0;
  }
  myTaskCond.notify_all();
  if (!getRunning()) {
    // A thread that was stopped may still be on its way out: let it end first.
    join(5000);
    if (!create()) ZrLog::log(0, "ZrRecurrentTask: cannot start the task's thread; the run is not done");
  }
}

int ZrRecurrentTask::done() {
  std::lock_guard<std::mutex> guard(myTaskMutex);
  return myDone;
}

void ZrRecurrentTask::reset() {
  std::unique_lock<std::mutex> guard(myTaskMutex);
  // Nothing pending or running leaves done() as it was.
  bool abandoned = myRequested || myInTask;
  myRequested = false;
  if (isCallingThread()) {
    // Called from inside task(): the run cannot wait for itself.
    if (abandoned) myDone = 2;
    return;
  }
  while (myInTask) myTaskCond.wait_for(guard, std::chrono::milliseconds(100));
  if (abandoned) myDone = 2;
}

void ZrRecurrentTask::stopRunning() {
  ZrThread::stopRunning();
  myTaskCond.notify_all();
}

void *ZrRecurrentTask::runThread(void *) {
  while (getRunning()) {
    {
      std::unique_lock<std::mutex> guard(myTaskMutex);
      // The 100 ms limit lets a stop that was never signalled still end the loop.
      myTaskCond.wait_for(guard, std::chrono::milliseconds(100), [this] { return myRequested || !getRunning(); });
      if (!myRequested || !getRunning()) continue;
      myRequested = false;
      myInTask = true;
    }
    // task() runs without the lock, so go, done and reset can be called during it.
    task();
    {
      std::lock_guard<std::mutex> guard(myTaskMutex);
      myInTask = false;
      // A reset during the run has already marked it abandoned; a new go() waits.
      if (myDone == 0 && !myRequested) myDone = 1;
    }
    myTaskCond.notify_all();
  }
  return nullptr;
}
