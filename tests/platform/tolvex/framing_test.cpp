// Framing and checksum of the robot packets, reading fields, parameter files, range
// buffers and the recurrent task.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "Tolvex.h"
#include "ZrPacket.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies each char as an unsigned byte, so frames built in a std::string can be compared with byte
// lists.
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Feeds the bytes; the payloads of the packets accepted.
std::vector<Bytes> feedAll(ZrPacketReceiver &rx, const Bytes &in) {
  std::vector<Bytes> out;
  // feed returns true only on the byte that completes an accepted packet; the payload is copied
  // right then, before the next byte is fed.
  for (unsigned char b : in)
    if (rx.feed(b)) out.emplace_back(rx.getPayload(), rx.getPayload() + rx.getPayloadLength());
  return out;
}

// The expected values fit a 16-bit sum of big-endian byte pairs with an odd last byte XORed into
// the low byte: 0x6162 with 0x63 XORed into 0x62 gives 0x6101, and 0xFFFF + 0x0002 keeps only
// 0x0001.
TEST(ZrPacket, ChecksumOverPayload) {
  const unsigned char abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(ZrRobotPacket::checksum(abc, 3), 0x6101u);
  const unsigned char two[] = {0xFF, 0xFF, 0x00, 0x02};
  EXPECT_EQ(ZrRobotPacket::checksum(two, 4), 0x0001u);  // 0xFFFF + 0x0002 wraps
  ZrRobotPacket p;
  p.byteToBuf(0x61);
  p.byteToBuf(0x62);
  p.byteToBuf(0x63);
  std::string frame;
  ASSERT_TRUE(p.finish(&frame));
  // Frame layout: FA FB, then a count of 5 (3 payload bytes plus 2 checksum bytes), the payload,
  // and the checksum high byte first.
  EXPECT_EQ(bytes(frame), (Bytes{0xFA, 0xFB, 5, 0x61, 0x62, 0x63, 0x61, 0x01}));
}

TEST(ZrPacket, CommandArguments) {
  // 0x3B marks a positive argument, and 300 = 0x012C is sent low byte first. The checksum is
  // 0x0B3B + 0x2C01 = 0x373C.
  EXPECT_EQ(bytes(ZrRobotPacket::commandInt(11, 300)), (Bytes{0xFA, 0xFB, 6, 11, 0x3B, 0x2C, 0x01, 0x37, 0x3C}));
  Bytes neg = bytes(ZrRobotPacket::commandInt(12, -90));
  ASSERT_EQ(neg.size(), 9u);
  // A negative argument uses the marker 0x1B followed by its magnitude, 90.
  EXPECT_EQ(neg[4], 0x1B);
  EXPECT_EQ(neg[5], 90);
  EXPECT_EQ(neg[6], 0);
  Bytes str = bytes(ZrRobotPacket::commandStr(3, "0123"));
  // This drops the 3 header bytes and the 2 checksum bytes. The string is sent as marker 0x2B, a
  // length byte, then the characters with no terminator.
  EXPECT_EQ(Bytes(str.begin() + 3, str.end() - 2), (Bytes{3, 0x2B, 4, '0', '1', '2', '3'}));
  // A string is cut to 100 characters; a payload beyond 251 bytes is refused whole.
  Bytes longStr = bytes(ZrRobotPacket::commandStr(15, std::string(300, 'x').c_str()));
  EXPECT_EQ(longStr.size(), 3u + 3 + 100 + 2);
  ZrRobotPacket big;
  // 252 payload bytes is one more than the limit, so finish reports failure instead of truncating.
  for (int i = 0; i < 252; ++i) big.byteToBuf(i);
  std::string frame;
  EXPECT_FALSE(big.finish(&frame));
}

TEST(ZrPacketReceiver, SplitAndJoinedPackets) {
  Bytes a = bytes(ZrRobotPacket::commandInt(11, 300));
  Bytes b = bytes(ZrRobotPacket::command(4));
  ZrPacketReceiver rx;
  // Header in one read, the rest in the next.
  EXPECT_TRUE(feedAll(rx, Bytes(a.begin(), a.begin() + 2)).empty());
  auto got = feedAll(rx, Bytes(a.begin() + 2, a.end()));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Bytes{11, 0x3B, 0x2C, 0x01}));
  // Two packets in one read.
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  got = feedAll(rx, both);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (Bytes{4}));
  // The count runs across both feeds: one packet from the split read plus two from the joined one.
  EXPECT_EQ(rx.getAccepted(), 3u);
}

// Each row puts noise before a valid packet. The receiver must still find the good packet, and
// only a complete frame whose checksum fails counts as rejected.
TEST(ZrPacketReceiver, NoiseAndBadChecksums) {
  Bytes good = bytes(ZrRobotPacket::command(7));
  struct Row {
    const char *what;
    Bytes before;
    unsigned long rejected;
  } rows[] = {
      {"FA FA FB is no frame start", {0xFA, 0xFA, 0xFB, 0x05, 0x01}, 0},
      {"count below 3", {0xFA, 0xFB, 0x02, 0x07}, 0},
      {"wrong checksum", {0xFA, 0xFB, 0x03, 0x07, 0x00, 0x08}, 1},
      {"plain garbage", {'H', 'T', 'T', 'P', '/', '1'}, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ZrPacketReceiver rx;
    Bytes in = row.before;
    in.insert(in.end(), good.begin(), good.end());
    auto got = feedAll(rx, in);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Bytes{7}));
    EXPECT_EQ(rx.getRejected(), row.rejected);
    // Accepting the good packet resets the count of bad bytes.
    EXPECT_EQ(rx.getBadBytesSinceGood(), 0u);
  }
  ZrPacketReceiver rx;
  // 500 bytes with no header are all counted as bad, since no packet ever completes.
  feedAll(rx, Bytes(500, 0x55));
  EXPECT_EQ(rx.getBadBytesSinceGood(), 500u);
}

TEST(ZrPacketReader, FieldsAndShortPayloads) {
  const unsigned char p[] = {0xFF, 0xFF, 0x34, 0x12, 'a', 'b', 0, 'c', 0x05};
  // Fields are read in order from one cursor. A two-byte value is little-endian, so FF FF read as
  // signed gives -1 and 34 12 gives 0x1234.
  ZrPacketReader r(p, sizeof p);
  EXPECT_EQ(r.sint(), -1);
  EXPECT_EQ(r.uint2(), 0x1234u);
  EXPECT_EQ(r.str(), "ab");
  // A string with no NUL runs to the end of the payload, and any byte read past the end comes back
  // as 0.
  EXPECT_EQ(r.str(), std::string("c\x05"));
  EXPECT_EQ(r.byte(), 0);
  const unsigned char half[] = {0x07};
  ZrPacketReader h(half, 1);
  EXPECT_EQ(h.sint(), 7);  // missing high byte reads as 0
}

// Each test gets a fresh temporary directory, and it is removed again afterwards.
class ParamsFile : public testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::make_temp_dir("tolvex-params"); }
  void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    // The unnamed ofstream is destroyed at the end of the statement, which flushes and closes the
    // file before load reads it.
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(ParamsFile, ReadsKeysAndRefusesBadValues) {
  ZrRobotParams p;
  std::string path = write("r.p",
                           "; comment\n"
                           "\n"
                           "   DistConvFactor 0.5\n"
                           "AngleConvFactor 0\n"
                           "VelConvFactor -2\n"
                           "RangeConvFactor abc\n"
                           "RobotRadius 300\n"
                           "SonarNum 8\n"
                           "SonarUnit 8 0 0 0\n"
                           "SonarUnit 2 10 20 45\n"
                           "SonarNum 99\n"
                           "lrfIncAngle -0.5\n"
                           "Unknown 5\n");
  // Comments, blank lines, leading spaces and unknown keys do not make load fail. Values of 0,
  // below 0 or not numeric leave the defaults checked below.
  ASSERT_TRUE(p.load(path));
  EXPECT_DOUBLE_EQ(p.distConvFactor, 0.5);
  EXPECT_DOUBLE_EQ(p.angleConvFactor, 0.001534);
  EXPECT_DOUBLE_EQ(p.velConvFactor, 1.0);
  EXPECT_DOUBLE_EQ(p.rangeConvFactor, 0.268);
  EXPECT_DOUBLE_EQ(p.robotRadius, 300);
  EXPECT_EQ(p.sonarNum, 8);
  EXPECT_DOUBLE_EQ(p.sonarX[2], 10);
  EXPECT_DOUBLE_EQ(p.sonarY[2], 20);
  EXPECT_DOUBLE_EQ(p.sonarTh[2], 45);
  // SonarUnit 8 is ignored because its index is not below the SonarNum in force. The later
  // SonarNum 99 is refused as well, since the count stays 8.
  EXPECT_DOUBLE_EQ(p.sonarX[8], -115);  // row 8 untouched: 8 is not below SonarNum 8
  // A negative lrfIncAngle is accepted, and reading it sets hasLaserAngles.
  EXPECT_TRUE(p.hasLaserAngles);
  EXPECT_DOUBLE_EQ(p.lrfIncAngle, -0.5);
}

TEST_F(ParamsFile, OnlyRegularFilesAndPlainSubclassNames) {
  ZrRobotParams p;
  EXPECT_FALSE(p.load(dir_ + "/missing.p"));
  std::string fifo = dir_ + "/fifo.p";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Non-regular paths are refused: a missing file, a FIFO and the directory itself.
  EXPECT_FALSE(p.load(fifo));  // would block forever if opened
  EXPECT_FALSE(p.load(dir_));

  setenv("TOLVEX", dir_.c_str(), 1);
  // The path is built as $TOLVEX/params/<name>.p.
  EXPECT_EQ(ZrRobotParams::fileForSubclass("tz5w"), dir_ + "/params/tz5w.p");
  for (const char *bad : {"", "../etc/passwd", "a/b", ".hidden", "x y"}) {
    SCOPED_TRACE(bad);
    // Any name that is empty, contains a slash or a space, or starts with a dot gives an empty
    // path.
    EXPECT_EQ(ZrRobotParams::fileForSubclass(bad), "");
  }
  EXPECT_EQ(Tolvex::getDirectory(), dir_);
  // Unset so that later tests in the process do not see the temporary directory.
  unsetenv("TOLVEX");
}

TEST(ZrRangeBuffer, SizeBoundsAndClear) {
  ZrMutex lock;
  ZrRangeBuffer buffer(3);
  buffer.setLock(&lock);
  for (int i = 0; i < 5; ++i) buffer.addReading(i, -i);
  // With capacity 3, five readings leave only the last three, x = 2, 3 and 4.
  ASSERT_EQ(buffer.getNumReadings(), 3u);
  EXPECT_DOUBLE_EQ(buffer.getBuffer()->front()->getX(), 2);  // oldest kept
  EXPECT_DOUBLE_EQ(buffer.getBuffer()->back()->getX(), 4);
  buffer.setSize(2);
  EXPECT_EQ(buffer.getNumReadings(), 2u);
  EXPECT_DOUBLE_EQ(buffer.getBuffer()->front()->getX(), 3);
  // Clear/Reset as the sensor panel does it: empty, same size.
  unsigned int n = buffer.getSize();
  buffer.setSize(0);
  buffer.setSize(n);
  // Shrinking to 0 drops every reading and growing back keeps the buffer empty, which is how a
  // clear is done while keeping the size.
  EXPECT_EQ(buffer.getNumReadings(), 0u);
  EXPECT_EQ(buffer.getSize(), 2u);
  buffer.setSize(0);
  buffer.addReading(1, 1);
  // At size 0 new readings are dropped.
  EXPECT_EQ(buffer.getNumReadings(), 0u);
  // A caller holding the device lock may resize (the lock is re-entrant).
  buffer.setSize(4);
  lock.lock();
  buffer.setSize(1);
  lock.unlock();
  buffer.addReading(10, 0);
  buffer.applyMotion(90, 5, 0);
  EXPECT_NEAR(buffer.getBuffer()->front()->getX(), 5, 1e-9);
  // The reading (10, 0) turned by 90 degrees becomes (0, 10), and shifting x by 5 gives (5, 10).
  EXPECT_NEAR(buffer.getBuffer()->front()->getY(), 10, 1e-9);
}

// task() counts each start and finish. While holdMs is above zero it sleeps in 10 ms steps until
// waited reaches holdMs, which keeps the task running long enough for the test to act. The
// counters are atomic because the task's thread writes them while the test reads them.
class CountingTask : public ZrRecurrentTask {
 public:
  void task() override {
    started++;
    while (holdMs > 0 && waited < holdMs) {
      ZrUtil::sleep(10);
      waited += 10;
    }
    finished++;
  }
  std::atomic<int> started{0}, finished{0}, holdMs{0}, waited{0};
};

TEST(ZrRecurrentTask, GoDoneAndReset) {
  CountingTask t;
  // done() is nonzero before any go, 1 after one finished run and 0 while a run is in progress.
  EXPECT_NE(t.done(), 0);
  t.go();
  for (int i = 0; i < 200 && t.done() == 0; ++i) ZrUtil::sleep(5);
  EXPECT_EQ(t.done(), 1);
  EXPECT_EQ(t.finished, 1);

  t.holdMs = 300;
  t.waited = 0;
  t.go();
  // A 300 ms hold means the second run is still going right after go().
  EXPECT_EQ(t.done(), 0);
  for (int i = 0; i < 200 && t.started < 2; ++i) ZrUtil::sleep(5);
  ASSERT_EQ(t.started, 2);
  t.go();     // asked for again while running: waits its turn
  t.reset();  // waits for the running task and abandons the waiting one
  EXPECT_EQ(t.finished, 2);
  EXPECT_EQ(t.done(), 2);
  ZrUtil::sleep(200);
  // After 200 ms more, started is still 2, so the request made while running was dropped and never
  // ran.
  EXPECT_EQ(t.started, 2);
  EXPECT_EQ(t.done(), 2);

  // Stop: the thread's running flag is cleared and the thread ends; a later go()
  // starts it again.
  t.stopRunning();
  EXPECT_FALSE(t.getRunning());
  t.holdMs = 0;
  t.go();
  for (int i = 0; i < 200 && t.done() == 0; ++i) ZrUtil::sleep(5);
  // go() after stopRunning starts the thread again, and the counters continue from before.
  EXPECT_EQ(t.done(), 1);
  EXPECT_EQ(t.finished, 3);
  t.stopRunning();
  // join waits up to 2000 ms and returns true once the thread has ended.
  EXPECT_TRUE(t.join(2000));
}

}  // namespace
