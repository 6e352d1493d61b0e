// A stand-in for the colour-blob server in tests: listens on a free loopback port and
// answers each one-byte "0" request with the next reply queued, composed by the test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zintclient.h"

namespace blobtest {

// Wire encoding: every byte a 6-bit digit plus 1, most significant digit first.
std::string digits(int value, int k);
// A 128-byte header; entries[c] = {first index, count}, channels not named are zero.
std::string header(const std::vector<std::pair<int, int>>& entries);
std::string record(const blob_str& b);
// A blob whose fields derive from i, so each record of a frame is told apart.
blob_str sampleBlob(int i);
// A frame with count blobs in channel 0 (sampleBlob(0) ...), first index 0.
std::string channel0Frame(int count);

// A loopback port bound but not listening: a connect to it is refused, and while this
// object lives no other socket (a parallel test's server, or the client's own end of
// its connect) can take the port, as one that was merely free a moment ago could.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class FakeZintServer {
 public:
  struct Reply {
    std::string bytes;     // what is sent
    bool close = false;    // the connection is closed after the bytes
    int delayMs = 0;       // waited before the bytes
  };

  FakeZintServer();
  ~FakeZintServer();
  FakeZintServer(const FakeZintServer&) = delete;
  FakeZintServer& operator=(const FakeZintServer&) = delete;

  int port() const { return port_; }
  // Queues the reply to the oldest unanswered "0" request (sent at once when one is
  // waiting); a request without a reply gets no answer (a silent server) unless
  // repeat is on, which sends the last reply again.
  void push(const Reply& r);
  void push(const std::string& bytes) { push(Reply{bytes, false, 0}); }
  void setRepeat(bool on);
  // Every request byte received, over all connections.
  std::string requests();
  int connections() const { return connections_.load(); }
  // True while a client connection is open.
  bool clientOpen() const { return clientOpen_.load(); }
  // Waits until pred-like conditions hold; false on timeout.
  bool waitRequests(size_t n, int timeoutMs);
  bool waitClientOpen(bool open, int timeoutMs);

 private:
  void run();
  void serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> clientOpen_{false};
  std::mutex mu_;
  std::deque<Reply> replies_;
  bool repeat_ = false;
  Reply last_;
  bool haveLast_ = false;
  std::string requests_;
  std::thread thread_;
};

}  // namespace blobtest
