#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

// The port, when nothing holds it on 127.0.0.1; 0 picks one of the kernel's.
static int try_bind(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int got = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    // For a requested port this reads back the same number; for port 0 it reads the port the
    // kernel assigned.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    got = ntohs(a.sin_port);
  }
  // The socket is closed on success too, so nothing reserves the returned port.
  close(s);
  return got;
}

int free_tcp_port() {
  // Below the kernel's range for outgoing connections (32768 and up), so that no
  // client socket of a parallel test takes the port before the program binds it.
  static std::mt19937 pick(static_cast<unsigned>(getpid()) * 2654435761u ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // The generator and the probing are shared by every thread of the test program; the lock
  // serialises them.
  static std::mutex mutex;
  std::lock_guard<std::mutex> guard(mutex);
  for (int i = 0; i < 100; ++i) {
    // Candidates lie in 20000..31999; for example, pick() % 12000 == 4567 gives port 24567.
    int port = try_bind(20000 + static_cast<int>(pick() % 12000));
    if (port > 0) return port;
  }
  // After 100 taken candidates the kernel chooses, possibly inside the outgoing range; -1 if even
  // that bind fails.
  return try_bind(0);
}

static int connect_retry(int family, const sockaddr* addr, socklen_t len, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The do-while makes at least one attempt even when timeout_ms is zero or negative.
  do {
    int s = socket(family, SOCK_STREAM, 0);
    if (connect(s, addr, len) == 0) return s;
    close(s);
    // Attempts are 50 ms apart and the deadline is checked after the sleep, so a timeout_ms of 100
    // allows only a couple of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

int connect_tcp(int port, int timeout_ms) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return connect_retry(AF_INET, reinterpret_cast<sockaddr*>(&a), sizeof a, timeout_ms);
}

int connect_unix(const std::string& path, int timeout_ms) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A longer path is cut short; the zeroed struct keeps the last byte as the terminator.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return connect_retry(AF_UNIX, reinterpret_cast<sockaddr*>(&a), sizeof a, timeout_ms);
}

int read_exact(int fd, void* buf, int n, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int got = 0;
  char* p = static_cast<char*>(buf);
  while (got < n) {
    // The time left is recomputed each pass, so timeout_ms bounds the whole read, not each poll.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, left) <= 0) break;
    ssize_t r = read(fd, p + got, n - got);
    // A result of 0 means the peer closed; the caller sees a count below n.
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  return got;
}

bool write_all(int fd, const void* buf, int n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin forever.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<int>(w);
  }
  return true;
}

}  // namespace testsupport
