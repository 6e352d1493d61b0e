// Fuzz target: the client's packet receiver - framing, the handshake, status packets
// (odometry, sonar readings) and laser packets - as the robot cycle dispatches them.
// The robot's inner state is only reachable from its own source file, which is
// compiled into this target; the cycle is run here instead of in the robot thread.
// Mode bit 1 clear: the input follows a handshake of the simulator's (robot subclass
// with a parameter file); set: the input makes its own.
// The robot's file has types of its own that its robot uses; included, that is meant.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
#include "ZrRobot.cpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdint>
#include <cstdlib>

#include "packet_stream.h"

namespace {

// A link that delivers the input once, then stays silent; writes go nowhere.
class FeedConnection : public ZrDeviceConnection {
 public:
  explicit FeedConnection(std::string bytes) : myBytes(std::move(bytes)) {}
  ~FeedConnection() override { detachFromRobot(); }
  OpenStatus beginOpen() override { return myStatus = STATUS_OPEN; }
  OpenStatus continueOpen() override { return myStatus; }
  bool close() override {
    myStatus = STATUS_CLOSED;
    return true;
  }
  int read(char *buffer, unsigned int size) override {
    size_t n = std::min<size_t>(size, myBytes.size() - myPos);
    std::copy(myBytes.begin() + static_cast<long>(myPos), myBytes.begin() + static_cast<long>(myPos + n), buffer);
    myPos += n;
    return static_cast<int>(n);
  }
  bool write(const char *, unsigned int) override { return true; }
  std::string getPortName() const override { return "fuzz input"; }
  bool drained() const { return myPos >= myBytes.size(); }

 private:
  std::string myBytes;
  size_t myPos = 0;
};

void quiet(int, const char *, void *) {}

std::string handshake() {
  std::string s;
  fuzzstream::append_frame(&s, std::string(1, '\0'));
  fuzzstream::append_frame(&s, std::string(1, '\1'));
  fuzzstream::append_frame(&s, std::string("\2corvane\0dravik\0qm7r\0", 21));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    ZrLog::setSink(quiet, nullptr);
    setenv("TOLVEX", VELMORA_DATA_DIR, 1);
    return true;
  }();
  (void)ready;
  std::string in = fuzzstream::stream(data, size);
  if (!fuzzstream::flag(data, size)) in = handshake() + in;

  FeedConnection link(in);
  ZrRobot robot;
  ZrLaserScanner laser;
  ZrSonarDevice sonar;
  ZrRobot::Impl impl(&robot);
  impl.laser = &laser;
  impl.sonar = &sonar;
  impl.connection = &link;
  impl.connState = ZrRobot::Impl::REQUESTED;
  robot.lock();
  for (int i = 0; i < 100 && impl.connState != ZrRobot::Impl::IDLE; ++i) {
    impl.cycle();
    if (link.drained()) break;
  }
  // One more cycle sees the laser and odometry state the packets left.
  if (impl.connState == ZrRobot::Impl::CONNECTED) impl.cycle();
  impl.doDisconnect(true);
  robot.unlock();
  laser.getLastScan();
  return 0;
}
