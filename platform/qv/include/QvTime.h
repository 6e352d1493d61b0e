// A stopwatch on the monotonic clock.
#pragma once

class QvTime {
 public:
  QvTime() { Reset(); }
  void Reset();
  long TimeMS() const;  // milliseconds since Reset
  long TimeUS() const;  // microseconds since Reset

 private:
  long long startUs;
};
