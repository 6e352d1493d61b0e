// The colour-blob server's client side: a small TCP client with one receive buffer,
// and the frame reader that decodes the channel header and hands out blob records.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

// One decoded blob record (the script structure "blob" has this layout).
struct blob_str {
  int area;    // size of the blob
  int xcg;     // centre of gravity, image column
  int ycg;     // centre of gravity, image row
  int left;    // bounding box in image coordinates
  int right;
  int top;
  int bottom;
};
static_assert(sizeof(blob_str) == 28, "the script structure \"blob\" is seven ints");

// Decodes a k-byte field whose bytes each carry a 6-bit digit plus 1, most significant
// first. False when a byte is not a digit (outside 1..64) or k is outside 1..5.
bool zintDecode(const unsigned char* bytes, int k, int* value);

// A TCP client with one fixed receive buffer. Every wait on the server is bounded by
// the timeout (2 s unless set otherwise), so a silent server never hangs the caller.
class SocketClientComm {
 public:
  explicit SocketClientComm(int size);
  ~SocketClientComm();
  SocketClientComm(const SocketClientComm&) = delete;
  SocketClientComm& operator=(const SocketClientComm&) = delete;

  bool openPort(const char* service, const char* host);
  bool closePort();
  bool isConnected() const { return connected; }
  bool sendRequest(char c);
  // Reads n bytes into the buffer (at most its size; the rest of a larger block is
  // read and dropped so the next block starts in step). False unless all n arrived.
  bool receiveData(int n);
  unsigned char* viewData() { return buffer; }
  // Bytes that the last receiveData placed in the buffer.
  int received() const { return receivedBytes; }
  // How long one receiveData or sendRequest may wait on the server, in ms.
  void setTimeout(int ms) { timeoutMs = ms < 0 ? 0 : ms; }

  static int a2Port(const char* service, const char* protocol);
  static const uint32_t* a2Addr(const char* host);

  // Reads (writes) count bytes before the deadline: count, the bytes so far when the
  // stream ended (0 for none), or -1 (errno ETIMEDOUT for the deadline).
  int sockRead(unsigned char* buf, unsigned count);
  int sockWrite(const unsigned char* bytes, unsigned count);

 private:
  bool waitReady(short events);
  // Reads and drops n bytes; what sockRead returns.
  int discard(unsigned n);
  // Ends a receive that lost its place in the stream.
  bool receiveFailed(int got);

  int bytesRead;
  int sockFd;
  unsigned char* buffer;
  bool connected;
  int bufferSize;
  int receivedBytes = 0;
  int readSoFar = 0;  // bytes the last sockRead took before it failed
  int timeoutMs = 2000;
  std::chrono::steady_clock::time_point deadline;
};

// Asks the blob server for one frame at a time and decodes it.
class VelmoraZINTClient {
 public:
  static const int kChannels = 32;
  static const int kBufferSize = 5300;
  static const int kHeaderSize = 128;
  static const int kRecordSize = 16;
  // What a whole frame (header, records, dropped overflow) may take on the server.
  static const int kFrameTimeoutMs = 2000;

  VelmoraZINTClient();
  ~VelmoraZINTClient();
  VelmoraZINTClient(const VelmoraZINTClient&) = delete;
  VelmoraZINTClient& operator=(const VelmoraZINTClient&) = delete;

  bool openPort(const char* service, const char* host);
  bool closePort();
  bool isConnected() const { return sock->isConnected(); }
  bool requestPacket();
  bool requestQuit();
  bool receiveBlobInfo();
  // Safe from any thread.
  int numBlob(int channel);
  // Called by the thread that receives the frames.
  bool getBlob(int channel, int n, blob_str* out);

 private:
  int blobCount[kChannels];
  int firstIndex[kChannels];
  SocketClientComm* sock;
  unsigned char* data;
  int recordsHeld = 0;   // whole records of the last frame inside the buffer
  std::mutex countLock;  // the counts are read by the drawing and the scripts
};
