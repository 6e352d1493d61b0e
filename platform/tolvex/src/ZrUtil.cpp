/*
 * Millisecond sleep and a millisecond clock built on std::chrono; getTimeMs uses the steady clock,
 * so only differences between its values mean anything.
 */
#include "ZrUtil.h"

#include <chrono>
#include <thread>

void ZrUtil::sleep(unsigned int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

long long ZrUtil::getTimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
