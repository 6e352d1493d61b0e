/*
 * Creates the descriptors that the client link runs on. Listening IPv4 TCP and local stream
 * sockets are created close-on-exec with a backlog of one. A serial device is opened non-blocking
 * and set to raw 8-bit mode at 9600 baud. Connections accepted from a listener are made
 * non-blocking. Every opener reports its failure with perror or printf, closes what it opened and
 * returns -1.
 */
#include "comm-sun.h"

#include "win.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

// Client descriptors are non-blocking so that a client which stops reading can
// never stall the simulator inside a write; close-on-exec keeps them private.
static void make_nonblocking(int fd) {
  int fl = fcntl(fd, F_GETFL, 0);
  // If reading the flags fails, the descriptor is left blocking.
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int open_tcp_port(int port) {
  printf("\ngetting TCP socket");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("stream socket");
    return -1;
  }
  printf("\nsocket fd: %d", fd);
  printf("\nport number: %d\n", port);
  // A restarted simulator must be able to take its port again at once.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port is not range-checked here; the caller rejects values outside 0 to 65535.
  addr.sin_port = htons(static_cast<unsigned short>(port));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
    perror("bind");
    close(fd);
    return -1;
  }
  if (listen(fd, 1) < 0) {
    perror("listen");
    close(fd);
    return -1;
  }
  return fd;
}

int open_unix_port(const char* path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t len = strlen(path);
  // sun_path must hold the path plus its terminating zero, which the memcpy of len + 1 bytes
  // copies; an empty path is refused as well.
  if (len == 0 || len >= sizeof addr.sun_path) {
    printf("\nSocket path too long (at most %d characters): %s", static_cast<int>(sizeof addr.sun_path - 1),
           path);
    return -1;
  }
  memcpy(addr.sun_path, path, len + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("unix socket");
    return -1;
  }
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
    // Only a stale socket is removed: the path may name a file the user wants kept.
    struct stat st;
    // If the path names anything other than a socket, nothing is removed and the second bind
    // fails, so the file is kept.
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
      perror("Can't bind name to unix socket");
      close(fd);
      return -1;
    }
  }
  if (listen(fd, 1) < 0) {
    perror("listen");
    close(fd);
    return -1;
  }
  return fd;
}

int open_tty_port(const char* device) {
  int fd = open(device, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    message("Couldn't open tty for output.");
    return -1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) < 0) {
    perror("tcgetattr");
    close(fd);
    return -1;
  }
  // Raw mode turns off signals, line editing and echo, CR translation and XON/XOFF, and output
  // processing, and sets 8 bits with no parity, so packet bytes pass through unchanged.
  t.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
  t.c_iflag &= ~(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_oflag &= ~OPOST;
  // With VMIN and VTIME both 0, a read returns at once with whatever bytes are there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  int ok = 1;
  if (cfsetospeed(&t, B9600) < 0) {
    perror("cfsetospeed");
    ok = 0;
  }
  if (ok && cfsetispeed(&t, B9600) < 0) {
    perror("cfsetispeed");
    ok = 0;
  }
  // Each step runs only if the one before it succeeded; TCSAFLUSH discards bytes that were pending
  // on the line before the settings take effect.
  if (ok && tcsetattr(fd, TCSAFLUSH, &t) < 0) {
    perror("tcsetattr");
    ok = 0;
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

int accept_tcp_conn(int listen_fd) {
  int fd;
  do {
    fd = accept(listen_fd, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    perror("accept");
    return -1;
  }
  make_nonblocking(fd);
  return fd;
}

void close_sock(int fd) {
  if (fd < 0) return;
  // The shutdown ends the connection for the peer in both directions before the descriptor is
  // released; a negative descriptor is ignored.
  shutdown(fd, SHUT_RDWR);
  close(fd);
}
