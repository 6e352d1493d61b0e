// Framing of the robot packet protocol: 0xFA 0xFB, a count byte (payload + 2), the
// payload (little-endian fields) and a big-endian checksum over the payload.
#pragma once

#include <string>

class ZrRobotPacket {
 public:
  static const unsigned int MAX_PAYLOAD = 251;

  ZrRobotPacket() { clear(); }
  void clear() { myLength = 0; myOverflow = false; }
  // Appending beyond MAX_PAYLOAD marks the packet overflowed; finish() then refuses it.
  void byteToBuf(int value);
  // Two bytes, low first; values outside -32768..32767 are clamped.
  void sintToBuf(int value);
  void uintToBuf(unsigned int value);
  // A client string: length byte (at most 100 characters taken) and the characters.
  void strToBuf(const char *text);
  unsigned int getPayloadLength() const { return myLength; }
  const unsigned char *getPayload() const { return myPayload; }
  // The framed bytes; false when the payload is empty or overflowed.
  bool finish(std::string *frame) const;

  // Checksum over a payload: 16-bit sum of big-endian byte pairs, an odd last byte
  // XORed in.
  static unsigned int checksum(const unsigned char *payload, unsigned int length);

  // A command packet without an argument, with an integer (0x3B, or 0x1B with the
  // magnitude for a negative value) or with a string argument.
  static std::string command(int command);
  static std::string commandInt(int command, int argument);
  static std::string commandStr(int command, const char *argument);

 private:
  unsigned char myPayload[MAX_PAYLOAD];
  unsigned int myLength;
  bool myOverflow;
};

// Finds packets in a byte stream and checks them. Bytes outside frames, counts below 3
// and bad checksums are counted, not accepted.
class ZrPacketReceiver {
 public:
  ZrPacketReceiver() { reset(); }
  void reset();
  // Feeds one byte; true when it completed a valid packet, whose payload is then in
  // getPayload() until the next byte is fed.
  bool feed(unsigned char byte);
  const unsigned char *getPayload() const { return myData; }
  unsigned int getPayloadLength() const { return myPayloadLength; }

  unsigned long getAccepted() const { return myAccepted; }
  unsigned long getRejected() const { return myRejected; }
  // Bytes skipped outside frames plus bytes of rejected frames since the last valid
  // packet.
  unsigned long getBadBytesSinceGood() const { return myBadBytes; }

 private:
  enum State { WAIT_FA, WAIT_FB, WAIT_COUNT, DATA };
  State myState;
  unsigned int myCount;
  unsigned int myFill;
  unsigned char myData[256];
  unsigned int myPayloadLength;
  unsigned long myAccepted;
  unsigned long myRejected;
  unsigned long myBadBytes;
};

// Reading typed fields from a payload; reads past the end give 0.
class ZrPacketReader {
 public:
  ZrPacketReader(const unsigned char *payload, unsigned int length) : myData(payload), myLength(length), myPos(0) {}
  int byte();
  int sint();
  unsigned int uint2();
  int word();
  // A NUL-terminated robot string; stops at the payload's end.
  std::string str();
  unsigned int left() const { return myPos < myLength ? myLength - myPos : 0; }
  unsigned int pos() const { return myPos; }

 private:
  const unsigned char *myData;
  unsigned int myLength;
  unsigned int myPos;
};
