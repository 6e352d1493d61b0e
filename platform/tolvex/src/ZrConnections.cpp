/*
 * Moves bytes between the library and the robot over a non-blocking TCP socket or serial line. The
 * shared base keeps the open status, the last error text and an output queue. write appends a
 * whole packet and sends what the descriptor takes, and each read first pushes queued bytes on, so
 * a slow peer delays output without blocking the caller. Opening is split: beginOpen starts it and
 * continueOpen is polled until the status leaves STATUS_OPENING. read, write, beginOpen and close
 * take myLock around the descriptor, queue and status.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ZrDeviceConnection.h"
#include "ZrRobot.h"
#include "ZrSerialConnection.h"
#include "ZrTcpConnection.h"
#include "ZrUtil.h"

namespace {
// Bytes waiting to be sent beyond this mean the peer does not take them: refuse more.
const size_t kMaxQueued = 16384;
// One deadline, set by beginOpen, covers the name lookup and the connect together; continueOpen
// fails the attempt once it has passed.
const long long kConnectTimeoutMs = 5000;

std::string errnoText(int error) { return std::strerror(error); }
}  // namespace

ZrDeviceConnection::ZrDeviceConnection() : myStatus(STATUS_NEVER_OPENED) {}

ZrDeviceConnection::~ZrDeviceConnection() {}

void ZrDeviceConnection::detachFromRobot() {
  // The robot's connection is cleared only while it still points here, so detaching never takes
  // away a connection the robot has since been given.
  ZrRobot *robot = myRobot;
  if (robot != nullptr && robot->getDeviceConnection() == this) robot->setDeviceConnection(nullptr);
  myRobot = nullptr;
}

std::string ZrDeviceConnection::getLastError() const {
  myLock.lock();
  std::string error = myLastError;
  myLock.unlock();
  return error;
}

void ZrDeviceConnection::setError(const std::string &error) {
  myLock.lock();
  myLastError = error;
  myLock.unlock();
}

// Sends as much of the queue as the descriptor takes without blocking and keeps the rest; callers
// hold myLock. On a real failure the sent part is dropped, the error text is kept and false is
// returned, leaving the unsent bytes queued.
bool ZrDeviceConnection::flushQueue(int fd) {
  size_t sent = 0;
  // Bounded: each pass sends something or stops.
  while (sent < myOutQueue.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
    ssize_t n = ::send(fd, myOutQueue.data() + sent, myOutQueue.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A serial descriptor is not a socket: send fails with ENOTSOCK and a plain write is used
    // instead.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, myOutQueue.data() + sent, myOutQueue.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is full; the rest waits for the next write or read.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    myOutQueue.erase(0, sent);
    myLastError = n < 0 ? errnoText(errno) : "write failed";
    return false;
  }
  myOutQueue.erase(0, sent);
  return true;
}

// Older queued bytes go first, so packets leave in order. Example: with 16000 bytes still queued,
// a 500-byte packet is refused because 16500 exceeds 16384.
bool ZrDeviceConnection::queueAndSend(int fd, const char *data, unsigned int size) {
  if (fd < 0 || myStatus != STATUS_OPEN) return false;
  if (!flushQueue(fd)) return false;
  // Whole packets or nothing: a packet that does not fit waits for none of its bytes.
  if (myOutQueue.size() + size > kMaxQueued) return false;
  myOutQueue.append(data, size);
  return flushQueue(fd);
}

// Returns the byte count, 0 when nothing is waiting, or -1 on an error. At end of stream it
// returns -1 when closedText is set and 0 otherwise. Queued output is pushed on first, and three
// interrupted reads in a row give 0.
int ZrDeviceConnection::readFd(int fd, char *buffer, unsigned int size, const char *closedText) {
  if (fd < 0 || myStatus != STATUS_OPEN) return -1;
  flushQueue(fd);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      myLastError = closedText;
      return closedText[0] != '\0' ? -1 : 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    myLastError = errnoText(errno);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- TCP

ZrTcpConnection::ZrTcpConnection()
    : myHost("localhost"), myPort(8101), myFd(-1), myOpenDeadlineMs(0), myLookupPending(false) {}

ZrTcpConnection::~ZrTcpConnection() {
  detachFromRobot();
  close();
  // A lookup still running finishes on its own; the future waits for it here.
}

void ZrTcpConnection::setPort(const char *host, int port) {
  myLock.lock();
  myHost = (host != nullptr && host[0] != '\0') ? host : "localhost";
  myPort = port;
  myLock.unlock();
}

std::string ZrTcpConnection::getHost() const {
  myLock.lock();
  std::string host = myHost;
  myLock.unlock();
  return host;
}

int ZrTcpConnection::getPort() const { return myPort; }

std::string ZrTcpConnection::getPortName() const { return getHost() + " port " + std::to_string(myPort); }

// Makes a non-blocking socket and starts the connect. EINPROGRESS leaves the status at
// STATUS_OPENING for continueOpen to finish; any other error closes the socket and fails the
// attempt.
ZrDeviceConnection::OpenStatus ZrTcpConnection::startConnect(const struct sockaddr *address, unsigned int length) {
  myFd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (myFd < 0) {
    myLastError = errnoText(errno);
    myStatus = STATUS_OPEN_FAILED;
    return myStatus;
  }
  int one = 1;
  // Small command packets leave at once instead of waiting to be merged.
  setsockopt(myFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(myFd, address, length) == 0) {
    myStatus = STATUS_OPEN;
    return myStatus;
  }
  if (errno == EINPROGRESS) {
    myStatus = STATUS_OPENING;
    return myStatus;
  }
  myLastError = errnoText(errno);
  ::close(myFd);
  myFd = -1;
  myStatus = STATUS_OPEN_FAILED;
  return myStatus;
}

// Drops any earlier socket and any queued bytes and checks the port. It then connects at once to a
// dotted IPv4 address, or starts a background lookup for a name. Only IPv4 is tried.
ZrDeviceConnection::OpenStatus ZrTcpConnection::beginOpen() {
  myLock.lock();
  if (myFd >= 0) {
    ::close(myFd);
    myFd = -1;
  }
  myOutQueue.clear();
  myLastError.clear();
  myOpenDeadlineMs = ZrUtil::getTimeMs() + kConnectTimeoutMs;
  if (myPort <= 0 || myPort > 65535) {
    myLastError = "bad port number " + std::to_string(myPort);
    myStatus = STATUS_OPEN_FAILED;
    myLock.unlock();
    return myStatus;
  }
  // localhost is mapped to the loopback address, so it takes the direct path with no lookup.
  std::string host = myHost == "localhost" ? "127.0.0.1" : myHost;
  struct sockaddr_in address4;
  std::memset(&address4, 0, sizeof address4);
  address4.sin_family = AF_INET;
  address4.sin_port = htons(static_cast<uint16_t>(myPort));
  if (myLookupPending && myLookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    // The attempt that started this lookup ended before it did: its answer is stale.
    myLookup.get();
    myLookupPending = false;
  }
  OpenStatus status;
  if (inet_pton(AF_INET, host.c_str(), &address4.sin_addr) == 1) {
    status = startConnect(reinterpret_cast<struct sockaddr *>(&address4), sizeof address4);
  } else if (myLookupPending && myLookupHost == host) {
    // The lookup of an earlier attempt is still running: this attempt waits for it.
    status = myStatus = STATUS_OPENING;
  } else if (myLookupPending) {
    // Assigning a new std::async future would wait in the old future's destructor for the running
    // lookup and block this thread. A second name is therefore refused until the first lookup
    // ends.
    myLastError = "the name lookup of " + myLookupHost + " is still in progress";
    status = myStatus = STATUS_OPEN_FAILED;
  } else {
    // A name: looked up aside, the robot thread polls the result.
    myLookupHost = host;
    myLookupPending = true;
    myLookup = std::async(std::launch::async, [host]() -> std::string {
      struct addrinfo hints;
      std::memset(&hints, 0, sizeof hints);
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      struct addrinfo *result = nullptr;
      int error = getaddrinfo(host.c_str(), nullptr, &hints, &result);
      // A leading ! marks an error text, which a dotted address can never start with.
      if (error != 0 || result == nullptr) return std::string("!") + gai_strerror(error);
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(result->ai_addr)->sin_addr, text, sizeof text);
      freeaddrinfo(result);
      return text;
    });
    status = myStatus = STATUS_OPENING;
  }
  myLock.unlock();
  return status;
}

// Any status other than STATUS_OPENING returns unchanged. While a lookup runs, this only checks
// whether the answer is ready; after that it checks whether the socket has connected.
ZrDeviceConnection::OpenStatus ZrTcpConnection::continueOpen() {
  myLock.lock();
  OpenStatus status = myStatus;
  if (status != STATUS_OPENING) {
    myLock.unlock();
    return status;
  }
  bool late = ZrUtil::getTimeMs() > myOpenDeadlineMs;
  if (myLookupPending) {
    if (myLookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      myLookupPending = false;
      std::string address = myLookup.get();
      if (!address.empty() && address[0] == '!') {
        myLastError = "cannot find host " + myLookupHost + ": " + address.substr(1);
        status = myStatus = STATUS_OPEN_FAILED;
      } else {
        struct sockaddr_in address4;
        std::memset(&address4, 0, sizeof address4);
        address4.sin_family = AF_INET;
        address4.sin_port = htons(static_cast<uint16_t>(myPort));
        inet_pton(AF_INET, address.c_str(), &address4.sin_addr);
        status = startConnect(reinterpret_cast<struct sockaddr *>(&address4), sizeof address4);
      }
    } else if (late) {
      // The lookup keeps running and stays pending; the next beginOpen for the same host waits on
      // it instead of starting another.
      myLastError = "no answer from the name service for " + myLookupHost;
      status = myStatus = STATUS_OPEN_FAILED;
    }
    myLock.unlock();
    return status;
  }
  int error = 0;
  socklen_t length = sizeof error;
  struct sockaddr_storage peer;
  socklen_t peerLength = sizeof peer;
  // getpeername succeeds only once the connection is up. ENOTCONN means it is still pending or has
  // failed, and SO_ERROR tells which.
  if (::getpeername(myFd, reinterpret_cast<struct sockaddr *>(&peer), &peerLength) == 0) {
    status = myStatus = STATUS_OPEN;
  } else if (errno == ENOTCONN) {
    getsockopt(myFd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0 && error != EINPROGRESS && error != EALREADY) {
      myLastError = errnoText(error);
      status = myStatus = STATUS_OPEN_FAILED;
    } else if (late) {
      myLastError = "no answer within 5 seconds";
      status = myStatus = STATUS_OPEN_FAILED;
    }
  } else {
    myLastError = errnoText(errno);
    status = myStatus = STATUS_OPEN_FAILED;
  }
  if (status == STATUS_OPEN_FAILED && myFd >= 0) {
    ::close(myFd);
    myFd = -1;
  }
  myLock.unlock();
  return status;
}

// Returns whether a descriptor was open. A failure status is kept, and only an open or opening
// connection becomes STATUS_CLOSED, so a failed open stays visible.
bool ZrTcpConnection::close() {
  myLock.lock();
  bool wasOpen = myFd >= 0;
  if (myFd >= 0) {
    // Unread input would make the close a reset, which may cost the peer the last
    // packet sent (the close request): read it away first and end the sending side.
    char sink[4096];
    // At most 16 reads of 4096 bytes each, so a peer that keeps sending cannot hold the close up.
    for (int i = 0; i < 16 && ::recv(myFd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    ::shutdown(myFd, SHUT_WR);
    ::close(myFd);
  }
  myFd = -1;
  myOutQueue.clear();
  if (myStatus == STATUS_OPEN || myStatus == STATUS_OPENING) myStatus = STATUS_CLOSED;
  myLock.unlock();
  return wasOpen;
}

int ZrTcpConnection::read(char *buffer, unsigned int size) {
  myLock.lock();
  int n = readFd(myFd, buffer, size, "the robot closed the connection");
  myLock.unlock();
  return n;
}

bool ZrTcpConnection::write(const char *data, unsigned int size) {
  myLock.lock();
  bool ok = queueAndSend(myFd, data, size);
  myLock.unlock();
  return ok;
}

// ---------------------------------------------------------------- serial line

ZrSerialConnection::ZrSerialConnection() : myDevice("/dev/ttyS0"), myFd(-1) {}

ZrSerialConnection::~ZrSerialConnection() {
  detachFromRobot();
  close();
}

void ZrSerialConnection::setPort(const char *device) {
  myLock.lock();
  myDevice = (device != nullptr && device[0] != '\0') ? device : "/dev/ttyS0";
  myLock.unlock();
}

std::string ZrSerialConnection::getPort() const {
  myLock.lock();
  std::string device = myDevice;
  myLock.unlock();
  return device;
}

std::string ZrSerialConnection::getPortName() const { return getPort(); }

// Opens the device without making it the controlling terminal and checks that it is a character
// device with terminal settings. It then sets raw 8-bit, no-parity, 9600-baud mode. The open
// completes here, so continueOpen only reports the status.
ZrDeviceConnection::OpenStatus ZrSerialConnection::beginOpen() {
  myLock.lock();
  if (myFd >= 0) {
    ::close(myFd);
    myFd = -1;
  }
  myOutQueue.clear();
  myLastError.clear();
  int fd = ::open(myDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    myLastError = errnoText(errno);
    myStatus = STATUS_OPEN_FAILED;
    myLock.unlock();
    return myStatus;
  }
  struct stat info;
  struct termios tio;
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || tcgetattr(fd, &tio) != 0) {
    myLastError = "not a serial line";
    ::close(fd);
    myStatus = STATUS_OPEN_FAILED;
    myLock.unlock();
    return myStatus;
  }
  // Raw input: no signal keys, line editing, echo, CR-to-LF translation, bit stripping or software
  // flow control.
  tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
  tio.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // VMIN and VTIME of 0 make each read return at once with whatever is waiting.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetospeed(&tio, B9600);
  cfsetispeed(&tio, B9600);
  // TCSAFLUSH also discards any input received before the settings took effect.
  if (tcsetattr(fd, TCSAFLUSH, &tio) != 0) {
    myLastError = errnoText(errno);
    ::close(fd);
    myStatus = STATUS_OPEN_FAILED;
    myLock.unlock();
    return myStatus;
  }
  myFd = fd;
  myStatus = STATUS_OPEN;
  myLock.unlock();
  return myStatus;
}

ZrDeviceConnection::OpenStatus ZrSerialConnection::continueOpen() { return getStatus(); }

bool ZrSerialConnection::close() {
  myLock.lock();
  bool wasOpen = myFd >= 0;
  if (myFd >= 0) ::close(myFd);
  myFd = -1;
  myOutQueue.clear();
  if (myStatus == STATUS_OPEN || myStatus == STATUS_OPENING) myStatus = STATUS_CLOSED;
  myLock.unlock();
  return wasOpen;
}

int ZrSerialConnection::read(char *buffer, unsigned int size) {
  myLock.lock();
  // A serial line has no end of stream: no bytes is just silence.
  int n = readFd(myFd, buffer, size, "");
  myLock.unlock();
  return n;
}

bool ZrSerialConnection::write(const char *data, unsigned int size) {
  myLock.lock();
  bool ok = queueAndSend(myFd, data, size);
  myLock.unlock();
  return ok;
}
