/*
 * Builds the byte frames a test queues and runs a one-connection-at-a-time loopback server that
 * answers them. `digits`, `header` and `record` encode values as base-64 digits stored plus 1, and
 * `channel0Frame` joins a header with numbered sample records. The constructor binds a free port
 * and starts `run` on its own thread, which accepts clients and hands each to `serve` until the
 * destructor sets `stop_`. Tests and the server thread share the reply queue, repeat setting and
 * request log under `mu_`.
 */
#include "fake_zint_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace blobtest {

std::string digits(int value, int k) {
  // Only the low k digits are kept. For example, digits(130, 2) gives the bytes {3, 3}, because
  // 130 = 2*64 + 2.
  std::string s(static_cast<size_t>(k), '\0');
  for (int i = k - 1; i >= 0; --i) {
    s[static_cast<size_t>(i)] = static_cast<char>(value % 64 + 1);
    value /= 64;
  }
  return s;
}

std::string header(const std::vector<std::pair<int, int>>& entries) {
  std::string h;
  // Always 32 channels of 4 bytes, so 128 bytes. Entries past the 32nd are ignored.
  for (int c = 0; c < 32; ++c) {
    int first = 0, count = 0;
    if (c < static_cast<int>(entries.size())) {
      first = entries[static_cast<size_t>(c)].first;
      count = entries[static_cast<size_t>(c)].second;
    }
    h += digits(first, 2) + digits(count, 2);
  }
  return h;
}

std::string record(const blob_str& b) {
  // Each record is 16 bytes: 4 for area, then 2 each for the other six fields.
  return digits(b.area, 4) + digits(b.xcg, 2) + digits(b.ycg, 2) + digits(b.left, 2) +
         digits(b.right, 2) + digits(b.top, 2) + digits(b.bottom, 2);
}

blob_str sampleBlob(int i) {
  return blob_str{1000 + 37 * i, 10 + i, 20 + i, 5 + i, 25 + 2 * i, 30 + i, 50 + i};
}

std::string channel0Frame(int count) {
  std::string f = header({{0, count}});
  for (int i = 0; i < count; ++i) f += record(sampleBlob(i));
  return f;
}

RefusingPort::RefusingPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  // If the socket or bind fails, port_ stays 0.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

FakeZintServer::FakeZintServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;  // a free port, so test programs can run side by side
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listenFd_, 4) == 0) {
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Started last, so `run` only sees a socket that is already bound and listening.
  thread_ = std::thread([this] { run(); });
}

FakeZintServer::~FakeZintServer() {
  // `run` and `serve` check stop_ after each poll timeout of 50 or 20 ms, so join returns soon
  // after this.
  stop_ = true;
  thread_.join();
  close(listenFd_);
}

void FakeZintServer::push(const Reply& r) {
  std::lock_guard<std::mutex> l(mu_);
  replies_.push_back(r);
}

void FakeZintServer::setRepeat(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  repeat_ = on;
}

std::string FakeZintServer::requests() {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

bool FakeZintServer::waitRequests(size_t n, int timeoutMs) {
  for (int t = 0; t < timeoutMs; t += 10) {
    if (requests().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return requests().size() >= n;
}

bool FakeZintServer::waitClientOpen(bool open, int timeoutMs) {
  for (int t = 0; t < timeoutMs; t += 10) {
    if (clientOpen_ == open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return clientOpen_ == open;
}

void FakeZintServer::run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The timeout lets the loop notice stop_ without a connection arriving.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_++;
    clientOpen_ = true;
    // Clients are served one at a time. Later connects wait in the listen backlog of 4.
    serve(fd);
    clientOpen_ = false;
  }
}

void FakeZintServer::serve(int fd) {
  int pending = 0;  // "0" requests not answered yet
  bool closing = false;
  while (!stop_ && !closing) {
    pollfd p{fd, POLLIN, 0};
    // The 20 ms poll also wakes the loop when nothing was read, so a reply pushed later still goes
    // out.
    if (poll(&p, 1, 20) > 0) {
      char c;
      ssize_t r = read(fd, &c, 1);
      if (r <= 0) break;  // the client closed
      std::lock_guard<std::mutex> l(mu_);
      requests_ += c;
      // Every byte is logged, but only '0' asks for a reply.
      if (c == '0') pending++;
    }
    // A reply queued after its request is sent as soon as it is there.
    while (pending > 0 && !closing) {
      Reply reply;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (!replies_.empty()) {
          reply = replies_.front();
          replies_.pop_front();
          last_ = reply;
          haveLast_ = true;
        } else if (repeat_ && haveLast_) {
          reply = last_;
        } else {
          // The request stays pending, so the next reply pushed answers it.
          break;
        }
      }
      pending--;
      // The sleep happens outside the lock, so the test can still push replies while it waits.
      if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
      size_t off = 0;
      while (off < reply.bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed client into an error, not SIGPIPE.
        ssize_t w = send(fd, reply.bytes.data() + off, reply.bytes.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
      closing = reply.close;
    }
  }
  close(fd);
}

}  // namespace blobtest
