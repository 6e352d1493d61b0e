// Threads of the robot-interface library: a thread object with its own lock and a
// running flag, and a worker that runs one task per request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZrMutex.h"

class ZrThread {
 public:
  ZrThread();
  ZrThread(const ZrThread &) = delete;
  ZrThread &operator=(const ZrThread &) = delete;
  // A subclass whose runThread uses its own fields stops and joins in its own
  // destructor; this one only does it for what is left.
  virtual ~ZrThread();

  // Starts runThread(arg) in a new thread and marks it running; false when it is
  // already started or the thread cannot be made.
  virtual bool create(void *arg = nullptr);
  // The thread body; it should return soon after getRunning() turns false.
  virtual void *runThread(void *arg) = 0;
  // Clears the running flag; the thread ends at its next look at it.
  virtual void stopRunning() { myRunning = false; }
  bool getRunning() const { return myRunning; }
  // Waits up to timeoutMs for the thread to end and joins it; true when it has ended
  // (or never started). The calling thread never joins itself.
  bool join(unsigned int timeoutMs = 5000);
  bool isCallingThread() const;

  // The thread object's own lock, for the fields a subclass shares between threads.
  virtual int lock() { return myMutex.lock(); }
  virtual int tryLock() { return myMutex.tryLock(); }
  virtual int unlock() { return myMutex.unlock(); }

  // Stops every thread object that exists and joins each within timeoutMs.
  static void stopAll(unsigned int timeoutMs = 5000);

 protected:
  std::atomic<bool> myRunning;
  ZrMutex myMutex;

 private:
  static void trampoline(ZrThread *self, void *arg);
  std::thread myThread;
  std::mutex myEndMutex;
  std::condition_variable myEndCond;
  bool myEnded;
};

// A worker thread that runs task() once for every go(). done() tells how the last
// request went: 0 while it is pending or running, 1 when task() has returned, 2 when
// reset() abandoned it without a usable result.
class ZrRecurrentTask : public ZrThread {
 public:
  ZrRecurrentTask();
  virtual ~ZrRecurrentTask();

  virtual void task() = 0;
  // Requests one run of task(); starts the thread on first use. A request made while a
  // run is going on is served after it.
  void go();
  int done();
  // Abandons a pending request and waits until a running task() has returned, so the
  // caller may then change or free what the task reads; done() is then 2.
  void reset();
  virtual void stopRunning();
  virtual void *runThread(void *arg);

 private:
  std::mutex myTaskMutex;
  std::condition_variable myTaskCond;
  bool myRequested;
  bool myInTask;
  int myDone;
};
