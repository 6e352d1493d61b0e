/*
 * Implements the blob client. SocketClientComm holds a non-blocking TCP connection and does every
 * read and write against a deadline set for each request. VelmoraZINTClient builds the frame
 * exchange on top of it: one request byte, then a 128-byte header of 32 channels, then 16-byte
 * blob records. Every byte of the header and records carries one 6-bit digit. Failures that leave
 * the stream at an unknown place close the connection. A timeout before any byte of a block
 * arrives leaves the connection open.
 */
#include "zintclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Diagnostics go to standard output as whole lines; flushed at once so that they keep
// their order with the error stream when both go to one file.
void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

// Clamped at 0 so that a passed deadline makes poll return at once; a negative timeout would make
// poll wait forever.
long msLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  return left < 0 ? 0 : static_cast<long>(left);
}

}  // namespace

// Each byte is a digit plus 1, so {1,1} gives 0 and {2,1} gives 1*64+0 = 64. Five digits at most
// keep the value under 64^5, which fits in an int.
bool zintDecode(const unsigned char* bytes, int k, int* value) {
  if (k < 1 || k > 5) return false;
  int v = 0;
  for (int i = 0; i < k; ++i) {
    if (bytes[i] < 1 || bytes[i] > 64) return false;
    v = v * 64 + (bytes[i] - 1);
  }
  *value = v;
  return true;
}

// ------------------------------------------------------------------ SocketClientComm

SocketClientComm::SocketClientComm(int size)
    : bytesRead(0), sockFd(-1), buffer(nullptr), connected(false), bufferSize(size < 1 ? 1 : size) {
  // A server that goes away must give a write error, not end the whole client.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  // This ignores SIGPIPE for the whole process, not only for this socket.
  sigaction(SIGPIPE, &sa, nullptr);
  buffer = new unsigned char[bufferSize];
  std::memset(buffer, 0, bufferSize);
}

SocketClientComm::~SocketClientComm() {
  closePort();
  delete[] buffer;
}

// Gives the port in network byte order, from the services database first, else from a number in
// 1..65535. strtol with base 0 also takes "0x50" as 80 and "010" as 8. Anything else gives -1.
int SocketClientComm::a2Port(const char* service, const char* protocol) {
  if (!service || !*service) return -1;
  struct servent se;
  struct servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(service, protocol, &se, buf, sizeof buf, &found) == 0 && found)
    return found->s_port;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(service, &end, 0);
  if (errno != 0 || end == service || *end != '\0' || n < 1 || n > 65535) return -1;
  return htons(static_cast<uint16_t>(n));
}

// The returned pointer stays valid until the next call on the same thread. A dotted IPv4 address
// is taken as it is; any other name uses the first IPv4 result of getaddrinfo.
const uint32_t* SocketClientComm::a2Addr(const char* host) {
  // One field per thread, so two look-ups at once cannot overwrite each other.
  static thread_local uint32_t addr;
  if (!host || !*host) return nullptr;
  struct in_addr in;
  if (inet_aton(host, &in)) {
    addr = in.s_addr;
    return &addr;
  }
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return nullptr;
  addr = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return &addr;
}

bool SocketClientComm::openPort(const char* service, const char* host) {
  if (connected) {
    std::fprintf(stderr, "Open port request made while still connected!\n");
    return false;
  }
  line("service=%s\n", service ? service : "");
  line("netaddress=%s\n", host ? host : "");
  int port = a2Port(service, "tcp");
  const uint32_t* address = a2Addr(host);
  // The host is checked before the port, and a bad port fails without a message.
  if (!address) {
    std::fprintf(stderr, "client: Invalid network address.\n");
    return false;
  }
  if (port == -1) return false;
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = static_cast<in_port_t>(port);
  sa.sin_addr.s_addr = *address;
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
  line("port = %d\n", ntohs(static_cast<uint16_t>(port)));
  line("addr = %s\n", dotted);

  line("Creating the socket\n");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    perror("client: socket");
    return false;
  }
  line("Connecting the socket\n");
  // Non-blocking, so that a host that never answers costs the timeout, not minutes.
  int err = 0;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // waitReady polls sockFd, so it is set only for the wait and cleared after, so that a failed
      // connect leaves the object unconnected.
      sockFd = fd;
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      if (!waitReady(POLLOUT)) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        // Once the socket is writable, SO_ERROR holds the outcome of the connect.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
      sockFd = -1;
    }
  }
  // err is still 0 when connect succeeded at once.
  if (err != 0) {
    errno = err;
    perror("client: connect");
    line("errno = %d ECONNREFUSED = %d\n", err, ECONNREFUSED);
    close(fd);
    return false;
  }
  sockFd = fd;
  connected = true;
  return true;
}

bool SocketClientComm::closePort() {
  if (connected) {
    close(sockFd);
    sockFd = -1;
    connected = false;
  }
  return true;
}

// True when poll finds the socket ready, or fails with anything other than EINTR. False with
// ETIMEDOUT once the deadline passes. The 1000 limit bounds the retries after signals.
bool SocketClientComm::waitReady(short events) {
  for (int i = 0; i < 1000; ++i) {
    struct pollfd p;
    p.fd = sockFd;
    p.events = events;
    p.revents = 0;
    int r = poll(&p, 1, static_cast<int>(msLeft(deadline)));
    if (r > 0) return true;
    if (r == 0) break;
    // Any error other than a signal is left for the read or write to report.
    if (errno != EINTR) return true;
  }
  errno = ETIMEDOUT;
  return false;
}

bool SocketClientComm::sendRequest(char c) {
  if (!connected) return false;
  // Each request gets the full timeout.
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  unsigned char b = static_cast<unsigned char>(c);
  return sockWrite(&b, 1) == 1;
}

int SocketClientComm::sockRead(unsigned char* buf, unsigned count) {
  unsigned got = 0;
  // Reset so that it counts only this call's bytes.
  readSoFar = 0;
  while (got < count) {
    if (!waitReady(POLLIN)) return -1;
    // After EAGAIN on a readiness that came to nothing, the loop goes back to poll.
    ssize_t r = read(sockFd, buf + got, count - got);
    if (r > 0) {
      got += static_cast<unsigned>(r);
      readSoFar = static_cast<int>(got);
    } else if (r == 0) {
      return static_cast<int>(got);
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
  return static_cast<int>(count);
}

int SocketClientComm::sockWrite(const unsigned char* bytes, unsigned count) {
  unsigned put = 0;
  while (put < count) {
    if (!waitReady(POLLOUT)) return -1;
    ssize_t r = write(sockFd, bytes + put, count - put);
    if (r > 0) {
      put += static_cast<unsigned>(r);
    } else if (r == 0) {
      return 0;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
  return static_cast<int>(count);
}

// Reads in chunks of at most 4096 bytes.
int SocketClientComm::discard(unsigned n) {
  unsigned char scratch[4096];
  unsigned done = 0;
  while (done < n) {
    unsigned chunk = n - done < sizeof scratch ? n - done : static_cast<unsigned>(sizeof scratch);
    int r = sockRead(scratch, chunk);
    if (r < 0) {
      // A nonzero value makes receiveFailed close even on a timeout with no bytes, since the
      // block's start was already taken.
      readSoFar = 1;  // part of the block is gone either way
      return -1;
    }
    done += static_cast<unsigned>(r);
    // A short chunk means the stream ended; the bytes dropped so far are returned.
    if (static_cast<unsigned>(r) < chunk) return static_cast<int>(done);
  }
  return static_cast<int>(n);
}

// Always false. got >= 0 means the stream ended early. Only a timeout before any byte keeps the
// connection open.
bool SocketClientComm::receiveFailed(int got) {
  if (got >= 0) {
    line("Server down...\n");
  } else if (errno != ETIMEDOUT) {
    line("Receive error: %s, closing the connection\n", std::strerror(errno));
  } else if (readSoFar == 0) {
    // Nothing of the block was taken, so the stream is still in step.
    line("No answer from the server within %d ms\n", timeoutMs);
    return false;
  } else {
    line("Server stopped in the middle of a block, closing the connection\n");
  }
  closePort();
  return false;
}

bool SocketClientComm::receiveData(int n) {
  // Cleared so that a failed receive never reports an older count.
  receivedBytes = 0;
  if (n < 0) return false;
  int count = n;
  // For example, n = 6000 with a 5300-byte buffer reads 5300 and then discards 700.
  if (n > bufferSize) {
    line("Buffsize %d too large.  Truncating to %d\n", n, bufferSize);
    count = bufferSize;
  }
  if (!connected) return false;
  // Zero bytes succeeds without touching the socket.
  if (count == 0) return true;
  // One deadline covers both the buffered read and the discard.
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bytesRead = sockRead(buffer, static_cast<unsigned>(count));
  if (bytesRead > 0) receivedBytes = bytesRead;
  if (bytesRead != count) return receiveFailed(bytesRead);
  if (n > count) {
    // The overflow is read and dropped, so that the next block starts in step.
    int rest = n - count;
    int r = discard(static_cast<unsigned>(rest));
    if (r != rest) {
      return receiveFailed(r);
    }
  }
  return true;
}

// ------------------------------------------------------------------ VelmoraZINTClient

VelmoraZINTClient::VelmoraZINTClient() : sock(new SocketClientComm(kBufferSize)) {
  for (int c = 0; c < kChannels; ++c) blobCount[c] = firstIndex[c] = 0;
  // data points at the socket's buffer, which stays the same for the life of sock.
  data = sock->viewData();
}

VelmoraZINTClient::~VelmoraZINTClient() { delete sock; }

bool VelmoraZINTClient::openPort(const char* service, const char* host) {
  return sock->openPort(service, host ? host : "127.0.0.1");
}

bool VelmoraZINTClient::closePort() { return sock->closePort(); }

bool VelmoraZINTClient::requestPacket() { return sock->sendRequest('0'); }

bool VelmoraZINTClient::requestQuit() { return sock->sendRequest('1'); }

// The whole frame shares kFrameTimeoutMs: the time the header took is taken off the records'
// timeout.
bool VelmoraZINTClient::receiveBlobInfo() {
  auto start = std::chrono::steady_clock::now();
  sock->setTimeout(kFrameTimeoutMs);
  if (!sock->receiveData(kHeaderSize)) {
    line("Problems receiving blob stats\n");
    return false;
  }
  // The header overwrites the start of the buffer: the old records are gone.
  recordsHeld = 0;
  data = sock->viewData();
  int counts[kChannels], firsts[kChannels];
  int total = 0;
  for (int c = 0; c < kChannels; ++c) {
    // Channel c uses bytes 4c to 4c+3: two digits of first index, then two of count, so each is at
    // most 4095. For example, {1,3,1,2} gives first index 2 and count 1.
    if (!zintDecode(data + 4 * c, 2, &firsts[c]) || !zintDecode(data + 4 * c + 2, 2, &counts[c])) {
      // Without the counts the end of the frame cannot be found.
      line("Bad digit in the blob frame header, closing the connection\n");
      sock->closePort();
      line("Problems receiving blob stats\n");
      return false;
    }
    total += counts[c];
  }
  {
    std::lock_guard<std::mutex> l(countLock);
    for (int c = 0; c < kChannels; ++c) {
      blobCount[c] = counts[c];
      firstIndex[c] = firsts[c];
    }
  }
  // With no blobs there is no second read, and recordsHeld stays 0.
  if (total == 0) {
    line("No blobs\n");
    return true;
  }
  long spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
  // setTimeout turns a negative remainder into 0.
  sock->setTimeout(static_cast<int>(kFrameTimeoutMs - spent));
  bool ok = sock->receiveData(total * kRecordSize);
  sock->setTimeout(kFrameTimeoutMs);
  if (!ok) {
    // The header was taken, so a connection left open would be out of step.
    sock->closePort();
    line("Problems receiving blob data\n");
    return false;
  }
  data = sock->viewData();
  // For example, 5300 bytes hold 331 whole records; the 4 bytes left over are ignored.
  recordsHeld = sock->received() / kRecordSize;
  return true;
}

// -1 for a channel outside 0..31.
int VelmoraZINTClient::numBlob(int channel) {
  if (channel < 0 || channel >= kChannels) return -1;
  std::lock_guard<std::mutex> l(countLock);
  return blobCount[channel];
}

bool VelmoraZINTClient::getBlob(int channel, int n, blob_str* out) {
  if (channel < 0 || channel >= kChannels || !out) return false;
  int index;
  {
    std::lock_guard<std::mutex> l(countLock);
    if (n < 0 || n >= blobCount[channel]) return false;
    index = firstIndex[channel] + n;
  }
  // The header's first index may point anywhere: only records received are read.
  if (index >= recordsHeld) return false;
  const unsigned char* r = data + index * kRecordSize;
  blob_str b;
  // A record is a 4-digit area followed by six 2-digit fields. Any bad digit fails the whole
  // record and leaves out unchanged.
  if (!zintDecode(r, 4, &b.area) || !zintDecode(r + 4, 2, &b.xcg) || !zintDecode(r + 6, 2, &b.ycg) ||
      !zintDecode(r + 8, 2, &b.left) || !zintDecode(r + 10, 2, &b.right) ||
      !zintDecode(r + 12, 2, &b.top) || !zintDecode(r + 14, 2, &b.bottom))
    return false;
  *out = b;
  return true;
}
