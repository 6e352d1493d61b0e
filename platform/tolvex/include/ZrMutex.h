// A re-entrant mutex: the thread that holds it may take it again.
#pragma once

#include <mutex>

class ZrMutex {
 public:
  ZrMutex() {}
  ZrMutex(const ZrMutex &) = delete;
  ZrMutex &operator=(const ZrMutex &) = delete;
  virtual ~ZrMutex() {}

  // 0 on success.
  virtual int lock() {
    myMutex.lock();
    return 0;
  }
  // 0 when taken, 1 when another thread holds it.
  virtual int tryLock() { return myMutex.try_lock() ? 0 : 1; }
  virtual int unlock() {
    myMutex.unlock();
    return 0;
  }

 private:
  std::recursive_mutex myMutex;
};
