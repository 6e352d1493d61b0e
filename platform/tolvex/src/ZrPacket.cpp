/*
 * Builds framed command packets for the robot and parses received ones. ZrRobotPacket collects a
 * payload, and finish wraps it as 0xFA 0xFB, a count of payload plus checksum bytes, the payload,
 * and a big-endian checksum. ZrPacketReceiver takes one byte at a time and reports each frame
 * whose checksum matches. ZrPacketReader takes little-endian values out of received data.
 */
#include "ZrPacket.h"

#include <cstring>

#include "ZrCommands.h"

void ZrRobotPacket::byteToBuf(int value) {
  // Bytes past MAX_PAYLOAD are dropped and mark the packet overflowed, so finish refuses it.
  if (myLength >= MAX_PAYLOAD) {
    myOverflow = true;
    return;
  }
  myPayload[myLength++] = static_cast<unsigned char>(value & 0xFF);
}

// Clamped to signed 16 bits and stored low byte first: 40000 is sent as 32767.
void ZrRobotPacket::sintToBuf(int value) {
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  byteToBuf(value & 0xFF);
  byteToBuf((value >> 8) & 0xFF);
}

void ZrRobotPacket::uintToBuf(unsigned int value) {
  if (value > 0xFFFF) value = 0xFFFF;
  byteToBuf(static_cast<int>(value & 0xFF));
  byteToBuf(static_cast<int>((value >> 8) & 0xFF));
}

// A length byte, then at most 100 characters with no terminating NUL; a null text sends length 0.
void ZrRobotPacket::strToBuf(const char *text) {
  size_t length = text ? std::strlen(text) : 0;
  if (length > 100) length = 100;
  byteToBuf(static_cast<int>(length));
  for (size_t i = 0; i < length; ++i) byteToBuf(static_cast<unsigned char>(text[i]));
}

// Sums big-endian byte pairs modulo 0x10000 and XORs in an odd last byte: payload 01 02 03 gives
// 0x0102, then 0x0101.
unsigned int ZrRobotPacket::checksum(const unsigned char *payload, unsigned int length) {
  unsigned int sum = 0;
  unsigned int i = 0;
  for (; i + 1 < length; i += 2) sum = (sum + (payload[i] << 8) + payload[i + 1]) & 0xFFFF;
  if (i < length) sum ^= payload[i];
  return sum & 0xFFFF;
}

bool ZrRobotPacket::finish(std::string *frame) const {
  if (myOverflow || myLength == 0 || frame == nullptr) return false;
  unsigned int sum = checksum(myPayload, myLength);
  frame->clear();
  frame->reserve(myLength + 5);
  frame->push_back(static_cast<char>(0xFA));
  frame->push_back(static_cast<char>(0xFB));
  frame->push_back(static_cast<char>(myLength + 2));
  frame->append(reinterpret_cast<const char *>(myPayload), myLength);
  frame->push_back(static_cast<char>((sum >> 8) & 0xFF));
  frame->push_back(static_cast<char>(sum & 0xFF));
  return true;
}

// Example: command 5 has a one-byte payload, count 3 and checksum 0x0005, giving the frame FA FB
// 03 05 00 05.
std::string ZrRobotPacket::command(int command) {
  ZrRobotPacket packet;
  packet.byteToBuf(command);
  std::string frame;
  packet.finish(&frame);
  return frame;
}

std::string ZrRobotPacket::commandInt(int command, int argument) {
  ZrRobotPacket packet;
  packet.byteToBuf(command);
  // The sign goes in the argument-type byte and the magnitude, at most 0x7FFF, follows: -300
  // becomes ARGNINT, then 2C 01.
  if (argument >= 0) {
    packet.byteToBuf(ZrCommands::ARGINT);
    packet.uintToBuf(static_cast<unsigned int>(argument > 0x7FFF ? 0x7FFF : argument));
  } else {
    packet.byteToBuf(ZrCommands::ARGNINT);
    packet.uintToBuf(static_cast<unsigned int>(argument < -0x7FFF ? 0x7FFF : -argument));
  }
  std::string frame;
  packet.finish(&frame);
  return frame;
}

std::string ZrRobotPacket::commandStr(int command, const char *argument) {
  ZrRobotPacket packet;
  packet.byteToBuf(command);
  packet.byteToBuf(ZrCommands::ARGSTR);
  packet.strToBuf(argument);
  std::string frame;
  packet.finish(&frame);
  return frame;
}

void ZrPacketReceiver::reset() {
  myState = WAIT_FA;
  myCount = 0;
  myFill = 0;
  myPayloadLength = 0;
  myAccepted = 0;
  myRejected = 0;
  myBadBytes = 0;
}

// True when the byte completes a frame with a good checksum; the payload is then the first
// myPayloadLength bytes of myData.
bool ZrPacketReceiver::feed(unsigned char byte) {
  switch (myState) {
    case WAIT_FA:
      if (byte == 0xFA)
        myState = WAIT_FB;
      else
        myBadBytes++;
      return false;
    case WAIT_FB:
      if (byte == 0xFB) {
        myState = WAIT_COUNT;
      } else {
        // 0xFA 0xFA 0xFB is not a frame start: the second 0xFA is dropped too.
        myBadBytes += 2;
        myState = WAIT_FA;
      }
      return false;
    case WAIT_COUNT:
      if (byte < 3) {
        // No payload: not a frame.
        myBadBytes += 3;
        myState = WAIT_FA;
        return false;
      }
      // The count includes the two checksum bytes, so a count of 3 carries one payload byte.
      myCount = byte;
      myFill = 0;
      myState = DATA;
      return false;
    case DATA:
      myData[myFill++] = byte;
      if (myFill < myCount) return false;
      myState = WAIT_FA;
      {
        unsigned int length = myCount - 2;
        unsigned int received = (static_cast<unsigned int>(myData[length]) << 8) | myData[length + 1];
        if (received == ZrRobotPacket::checksum(myData, length)) {
          myPayloadLength = length;
          myAccepted++;
          myBadBytes = 0;
          return true;
        }
        myRejected++;
        // A bad frame counts all its bytes, header included, as bad; a good frame resets the
        // count.
        myBadBytes += myCount + 3;
      }
      return false;
  }
  return false;
}

int ZrPacketReader::byte() {
  // Reads past the end give 0 and leave the position where it is.
  if (myPos >= myLength) return 0;
  return myData[myPos++];
}

unsigned int ZrPacketReader::uint2() {
  unsigned int low = static_cast<unsigned int>(byte());
  unsigned int high = static_cast<unsigned int>(byte());
  return low | (high << 8);
}

int ZrPacketReader::sint() {
  int value = static_cast<int>(uint2());
  // Sign-extends 16 bits: 0xFFFE gives -2.
  return value >= 0x8000 ? value - 0x10000 : value;
}

int ZrPacketReader::word() {
  unsigned int value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<unsigned int>(byte()) << (8 * i);
  return static_cast<int>(value);
}

// Reads up to a NUL or the end of the data; the NUL is consumed but not kept.
std::string ZrPacketReader::str() {
  std::string text;
  while (myPos < myLength) {
    char c = static_cast<char>(myData[myPos++]);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}
