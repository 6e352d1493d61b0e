#include "comm-rw.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Once a frame has started to go out, the rest must follow or the byte stream is
// corrupt; a link that cannot take it within this time is given up.
static const int kFrameFinishMs = 1000;

int fennick_client_fd = -1;

int read_comm_line(unsigned char* buf, int size, int ms) {
  int fd = fennick_client_fd;
  if (fd < 0) return -1;
  if (ms >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return 0;
    ssize_t n;
    do {
      n = read(fd, buf, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // Readable but nothing to read: the peer closed its end (or hung up the line).
    if (n == 0) return -1;
    return static_cast<int>(n);
  }
  ssize_t n;
  do {
    n = read(fd, buf, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n < 0) return -1;
  return static_cast<int>(n);
}

int write_comm_line(const unsigned char* data, int len) {
  int fd = fennick_client_fd;
  if (fd < 0) return -1;
  int done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameFinishMs);
  while (done < len) {
    ssize_t n = write(fd, data + done, static_cast<size_t>(len - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The link is full: drop the frame while none of it went out, otherwise wait
    // (bounded) for room for the rest.
    if (done == 0) return 0;
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return -1;
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, left) < 0 && errno != EINTR) return -1;
  }
  return done;
}

int comm_line_pending() {
  int fd = fennick_client_fd;
  if (fd < 0) return 0;
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) < 0 || n < 0) return 0;
  return n;
}
