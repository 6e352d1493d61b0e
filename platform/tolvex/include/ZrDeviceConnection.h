// A byte link to the robot. The robot opens it in its own thread, step by step, so
// that no step blocks; reads and writes never block.
#pragma once

#include <string>

#include "ZrMutex.h"

class ZrRobot;

class ZrDeviceConnection {
 public:
  enum OpenStatus { STATUS_NEVER_OPENED, STATUS_OPENING, STATUS_OPEN, STATUS_OPEN_FAILED, STATUS_CLOSED };

  ZrDeviceConnection();
  ZrDeviceConnection(const ZrDeviceConnection &) = delete;
  ZrDeviceConnection &operator=(const ZrDeviceConnection &) = delete;
  virtual ~ZrDeviceConnection();

  // Starts opening; STATUS_OPEN, STATUS_OPENING (call continueOpen later) or
  // STATUS_OPEN_FAILED (getLastError says why).
  virtual OpenStatus beginOpen() = 0;
  // Advances an open in progress without waiting.
  virtual OpenStatus continueOpen() = 0;
  // Closes the link; safe to call at any time and more than once.
  virtual bool close() = 0;
  // Up to size bytes that have arrived: the count, 0 when none, -1 when the link has
  // failed or the peer has closed (getLastError says which).
  virtual int read(char *buffer, unsigned int size) = 0;
  // Queues and sends the bytes without blocking: all of them or, when the link cannot
  // take them now, none (false, nothing half written).
  virtual bool write(const char *data, unsigned int size) = 0;
  // What the link is, for messages ("localhost port 8101", "/dev/ttyS0").
  virtual std::string getPortName() const = 0;

  OpenStatus getStatus() const { return myStatus; }
  std::string getLastError() const;

  // The robot that uses this connection (set by ZrRobot::setDeviceConnection).
  void setRobot(ZrRobot *robot) { myRobot = robot; }
  ZrRobot *getRobot() const { return myRobot; }

 protected:
  // Takes this connection away from its robot; each subclass's destructor calls it
  // first, so the robot thread never reads from a connection that is going away.
  void detachFromRobot();

  void setError(const std::string &error);
  // Sends what the queue holds as far as the descriptor takes it; false on a failure.
  bool flushQueue(int fd);
  bool queueAndSend(int fd, const char *data, unsigned int size);
  int readFd(int fd, char *buffer, unsigned int size, const char *closedText);

  // Guards the descriptor and the queue between the robot thread and a close from
  // another thread.
  ZrRobot *myRobot = nullptr;
  mutable ZrMutex myLock;
  OpenStatus myStatus;
  std::string myLastError;
  std::string myOutQueue;
};
