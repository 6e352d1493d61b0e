// The core library's messages go nowhere during fuzzing (a fuzzing run reports enough).
#pragma once

#include "QvKestrin.h"

namespace fuzzqv {

class SilentStream : public QvKestrinStream {
 public:
  SilentStream() { qvSetDefaultOutput(StreamIndex()); }
  void AddOutput(const char*) override {}
  void AddOutputFlush() override {}
};

inline void silence() {
  static SilentStream* s = new SilentStream;
  (void)s;
}

}  // namespace fuzzqv
