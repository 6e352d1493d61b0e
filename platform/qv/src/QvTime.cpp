/*
 * Measures time elapsed since the last Reset on the steady clock, which never runs backwards, in
 * whole milliseconds (truncated) or in microseconds.
 */
#include "QvTime.h"

#include <chrono>

static long long now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void QvTime::Reset() { startUs = now_us(); }

long QvTime::TimeMS() const { return static_cast<long>((now_us() - startUs) / 1000); }

long QvTime::TimeUS() const { return static_cast<long>(now_us() - startUs); }
