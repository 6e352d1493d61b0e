// A wall-clock time stamp with millisecond resolution.
#pragma once

#include <sys/time.h>

#include "ZrLog.h"

class ZrTime {
 public:
  ZrTime() : mySec(0), myMSec(0) {}
  void setToNow() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) == 0) {
      mySec = tv.tv_sec;
      myMSec = tv.tv_usec / 1000;
    } else {
      ZrLog::log(0, "ZrTime::setToNow: invalid return from gettimeofday.\n");
    }
  }
  long getSec() const { return mySec; }
  long getMSec() const { return myMSec; }
  // Milliseconds from this stamp to since; negative when since is earlier.
  long mSecSince(ZrTime since) const { return (since.mySec - mySec) * 1000 + (since.myMSec - myMSec); }
  // Milliseconds from this stamp to now.
  long mSecSince() const {
    ZrTime now;
    now.setToNow();
    return mSecSince(now);
  }

 protected:
  long mySec;
  long myMSec;
};
