// A message stream that keeps what the core library reports, for the tests.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "QvKestrin.h"

class CaptureStream : public QvKestrinStream {
 public:
  CaptureStream() { qvSetDefaultOutput(StreamIndex()); }
  ~CaptureStream() override { qvSetDefaultOutput(-1); }
  void AddOutput(const char* text) override {
    std::lock_guard<std::mutex> l(mu_);
    out_ += text;
  }
  // Everything reported since the last take.
  std::string take() {
    std::lock_guard<std::mutex> l(mu_);
    std::string s;
    s.swap(out_);
    return s;
  }
  std::string peek() {
    std::lock_guard<std::mutex> l(mu_);
    return out_;
  }
  bool waitFor(const std::string& text, int timeoutMs) {
    for (int t = 0; t < timeoutMs; t += 10) {
      if (peek().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return peek().find(text) != std::string::npos;
  }

 private:
  std::mutex mu_;
  std::string out_;
};
