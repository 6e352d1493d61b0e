// Test plug-in C: its entry waits for another thread that loads a plug-in, as the main
// window's entry waits for its window thread.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "QvKestrin.h"

static std::atomic<int> loaded{0};
static int loadResult = -2;
int qvtest_c_waited = -2;  // the other thread's result; -2 when it did not finish in 5 s

extern "C" void qvLoadInit() {
  std::thread t([] {
    loadResult = qvLoadLibraryFile("libqvtest_a.so");
    loaded = 1;
  });
  for (int i = 0; i < 500 && !loaded; ++i) usleep(10000);
  if (loaded) {
    t.join();
    qvtest_c_waited = loadResult;
  } else {
    t.detach();
  }
  qvAddEvalVar("pcWaited", QV_INT, &qvtest_c_waited);
}
