// A serial-line link to the robot: raw, 8 bits, 9600 baud, non-blocking.
#pragma once

#include <string>

#include "ZrDeviceConnection.h"

class ZrSerialConnection : public ZrDeviceConnection {
 public:
  ZrSerialConnection();
  virtual ~ZrSerialConnection();

  // The device path; takes effect at the next open.
  void setPort(const char *device = "/dev/ttyS0");
  std::string getPort() const;

  virtual OpenStatus beginOpen();
  virtual OpenStatus continueOpen();
  virtual bool close();
  virtual int read(char *buffer, unsigned int size);
  virtual bool write(const char *data, unsigned int size);
  virtual std::string getPortName() const;

 private:
  std::string myDevice;
  int myFd;
};
