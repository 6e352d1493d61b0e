// A TCP link to the robot or the simulator.
#pragma once

#include <future>
#include <string>

#include "ZrDeviceConnection.h"

class ZrTcpConnection : public ZrDeviceConnection {
 public:
  ZrTcpConnection();
  virtual ~ZrTcpConnection();

  // Host name or address (none or empty: "localhost") and port; takes effect at the
  // next open.
  void setPort(const char *host = nullptr, int port = 8101);
  std::string getHost() const;
  int getPort() const;

  virtual OpenStatus beginOpen();
  virtual OpenStatus continueOpen();
  virtual bool close();
  virtual int read(char *buffer, unsigned int size);
  virtual bool write(const char *data, unsigned int size);
  virtual std::string getPortName() const;

 private:
  OpenStatus startConnect(const struct sockaddr *address, unsigned int length);
  std::string myHost;
  int myPort;
  int myFd;
  long long myOpenDeadlineMs;
  // Name lookups that are not plain addresses run aside so the robot thread never waits.
  std::future<std::string> myLookup;
  bool myLookupPending;
  std::string myLookupHost;
};
