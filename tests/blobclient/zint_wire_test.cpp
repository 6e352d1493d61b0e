// The blob server client against a fake server on loopback: digit decoding, frame
// decoding, and what each kind of bad or missing frame does to the client.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fake_zint_server.h"
#include "zintclient.h"

using blobtest::FakeZintServer;
using blobtest::channel0Frame;
using blobtest::digits;
using blobtest::header;
using blobtest::record;
using blobtest::sampleBlob;

namespace {

// Compares the whole struct with memcmp over sizeof, so two blobs match only when every byte of
// them is equal.
bool sameBlob(const blob_str& a, const blob_str& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// duration_cast truncates toward zero. The timeout tests use this to bound the client's wait of
// about two seconds from both sides.
long msSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t)
                               .count());
}

// A client connected to a fresh fake server, with the client's lines captured.
struct Link {
  // The server is declared before the client, so it is constructed first and its port is already
  // listening when open() connects. It is also destroyed after the client.
  FakeZintServer server;
  VelmoraZINTClient client;
  bool open() { return client.openPort(std::to_string(server.port()).c_str(), nullptr); }
  // One request and one frame; the client's standard output in *out.
  bool fetch(std::string* out) {
    testing::internal::CaptureStdout();
    // The && skips receiveBlobInfo when the request cannot be written, so a failed write never
    // waits for a frame. The capture is ended below on either outcome.
    bool ok = client.requestPacket() && client.receiveBlobInfo();
    *out = testing::internal::GetCapturedStdout();
    return ok;
  }
};

}  // namespace

// Each byte is a base-64 digit plus one, with the first byte most significant. For example, 0x02
// 0x01 gives (2-1)*64 + (1-1) = 64, and 0x40 0x40 gives 63*64 + 63 = 4095. The rows reject 0x00
// and any byte above 0x40.
TEST(ZintDecode, SixBitDigitsPlusOneMostSignificantFirst) {
  struct Row {
    std::string bytes;
    int k;
    bool ok;
    int value;
  } rows[] = {
      {std::string("\x01\x01", 2), 2, true, 0},
      {"\x01\x02", 2, true, 1},
      {"\x02\x01", 2, true, 64},
      {"\x40\x40", 2, true, 4095},
      {"\x01\x04", 2, true, 3},
      {"\x40\x40\x40\x40", 4, true, 16777215},
      {"\x01\x01\x02\x01", 4, true, 64},
      {std::string("\x00\x05", 2), 2, false, 0},
      {"\x41\x01", 2, false, 0},
      {"\x01\xff", 2, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.bytes) + " k=" + std::to_string(r.k));
    // -7 marks an untouched output. A failed decode must leave v alone, which the expectation
    // after the call checks.
    int v = -7;
    EXPECT_EQ(r.ok, zintDecode(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.k, &v));
    EXPECT_EQ(r.ok ? r.value : -7, v);
  }
  // The encoder the fake server uses agrees.
  int v = 0;
  // digits() is the fake server's encoder, so this round trip ties the test frames to the client's
  // decoder.
  std::string d = digits(1234567, 4);
  ASSERT_TRUE(zintDecode(reinterpret_cast<const unsigned char*>(d.data()), 4, &v));
  EXPECT_EQ(1234567, v);
}

TEST(ZintClient, DecodesHeaderAndRecordsOfTwoChannels) {
  Link l;
  ASSERT_TRUE(l.open());
  // Channel 3's blobs come first in the record block, channel 0's after them; the
  // entry 0x02 0x01 0x01 0x04 of channel 7 names first index 64 and 3 blobs, counted
  // in the block's 8 records but pointing past them.
  std::string h = header({{2, 3}, {0, 0}, {0, 0}, {0, 2}});
  // The header holds four bytes per channel, so channel 7's entry starts at byte 28. In each entry
  // the first two digits give the first index and the last two give the count, as the getBlob
  // checks below show: channel 0's {2, 3} makes its blob 0 record 2 and its blob 2 record 4.
  h.replace(7 * 4, 4, std::string("\x02\x01\x01\x04", 4));
  std::string f = h;
  // Eight records cover the counts 3 + 2 + 3. Channel 7's first index 64 lies past all of them, so
  // its count is reported but none of its blobs can be fetched.
  for (int i = 0; i < 8; ++i) f += record(sampleBlob(i));
  l.server.push(f);
  std::string out;
  ASSERT_TRUE(l.fetch(&out)) << out;
  EXPECT_EQ(3, l.client.numBlob(0));
  EXPECT_EQ(2, l.client.numBlob(3));
  EXPECT_EQ(3, l.client.numBlob(7));
  EXPECT_EQ(0, l.client.numBlob(31));
  // A channel outside 0..31 gives -1, while an in-range channel with no blobs gives 0.
  EXPECT_EQ(-1, l.client.numBlob(-1));
  EXPECT_EQ(-1, l.client.numBlob(32));

  blob_str b{};
  ASSERT_TRUE(l.client.getBlob(0, 0, &b));
  EXPECT_TRUE(sameBlob(sampleBlob(2), b));
  ASSERT_TRUE(l.client.getBlob(0, 2, &b));
  EXPECT_TRUE(sameBlob(sampleBlob(4), b));
  ASSERT_TRUE(l.client.getBlob(3, 1, &b));
  EXPECT_TRUE(sameBlob(sampleBlob(1), b));

  const blob_str marker{-5, -5, -5, -5, -5, -5, -5};
  struct Bad {
    int channel, n;
  } bad[] = {{0, 3}, {0, -1}, {-1, 0}, {32, 0}, {3, 2}, {7, 0}, {7, 2}, {1, 0}};
  for (const Bad& x : bad) {
    SCOPED_TRACE("channel " + std::to_string(x.channel) + " n " + std::to_string(x.n));
    blob_str untouched = marker;
    EXPECT_FALSE(l.client.getBlob(x.channel, x.n, &untouched));
    // A refused getBlob must not write to its output, so the marker has to survive unchanged.
    EXPECT_TRUE(sameBlob(marker, untouched));
  }
}

// Each row: the replies to one or two requests, and what the client makes of them.
TEST(ZintClient, FrameTable) {
  std::string valid3 = channel0Frame(3);
  std::string badHeader = channel0Frame(1);
  // Byte 9 falls in channel 2's entry (bytes 8 to 11). 0x00 is below the lowest digit 0x01, so the
  // header fails to decode.
  badHeader[9] = '\0';
  std::string badRecord = channel0Frame(2);
  // The header is 128 bytes (32 entries of four) and a record is 16 bytes, so this is byte 5 of
  // record 1. Only that record is lost, and the count of 2 stays.
  badRecord[128 + 16 + 5] = 'A';  // 0x41, not a digit
  // At 16 bytes a record, 332 records make 5312 bytes, over the 5300 the client keeps. 331 records
  // make 5296 bytes and fit. Record 331 is refused in both rows.
  std::string oversized = channel0Frame(332);
  std::string full = channel0Frame(331);

  struct Row {
    const char* name;
    std::vector<FakeZintServer::Reply> replies;
    bool ok;
    const char* says;      // a line the client prints ("" for none)
    const char* saysNot;   // a line it must not print
    bool connected;        // afterwards
    int count0;            // numBlob(0) afterwards
    std::vector<int> good; // records of channel 0 that decode to sampleBlob(n)
    std::vector<int> gone; // records of channel 0 that getBlob refuses
  } rows[] = {
      {"valid", {{valid3}}, true, "", "Problems", true, 3, {0, 1, 2}, {3}},
      {"all-zero counts", {{header({})}}, true, "No blobs\n", "Problems", true, 0, {}, {0}},
      {"header cut short", {{valid3.substr(0, 50), true}}, false,
       "Server down...\nProblems receiving blob stats\n", "No blobs", false, 0, {}, {0}},
      {"server closed before the frame", {{"", true}}, false,
       "Server down...\nProblems receiving blob stats\n", "Problems receiving blob data", false, 0, {}, {0}},
      {"records cut short", {{valid3.substr(0, 128 + 24), true}}, false,
       "Server down...\nProblems receiving blob data\n", "Problems receiving blob stats", false, 3, {}, {0}},
      {"bad digit in the header", {{badHeader}}, false, "Problems receiving blob stats\n", "No blobs",
       false, 0, {}, {0}},
      {"bad digit in a record", {{badRecord}}, true, "", "Problems", true, 2, {0}, {1}},
      {"331 records fit", {{full}}, true, "", "Buffsize", true, 331, {0, 330}, {331}},
      {"332 records truncated", {{oversized}}, true, "Buffsize 5312 too large.  Truncating to 5300\n",
       "Problems", true, 332, {0, 330}, {331}},
  };
  // Each row gets a fresh server and client, so a connection dropped in one row cannot affect the
  // next. The header's counts survive a failure in the record block ("records cut short" keeps 3),
  // while a failed header leaves 0.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Link l;
    ASSERT_TRUE(l.open());
    for (const auto& rep : r.replies) l.server.push(rep);
    std::string out;
    EXPECT_EQ(r.ok, l.fetch(&out)) << out;
    // An empty says string skips this check, because find("") would match any output.
    if (*r.says) {
      EXPECT_NE(std::string::npos, out.find(r.says)) << out;
    }
    EXPECT_EQ(std::string::npos, out.find(r.saysNot)) << out;
    EXPECT_EQ(r.connected, l.client.isConnected());
    EXPECT_EQ(r.count0, l.client.numBlob(0));
    for (int n : r.good) {
      blob_str b{};
      EXPECT_TRUE(l.client.getBlob(0, n, &b)) << "record " << n;
      EXPECT_TRUE(sameBlob(sampleBlob(n), b)) << "record " << n;
    }
    for (int n : r.gone) {
      blob_str b{};
      EXPECT_FALSE(l.client.getBlob(0, n, &b)) << "record " << n;
    }
  }
}

// 32 channels of 4095 make 131040 records. At 16 bytes each that is 2096640 bytes. The client
// keeps 331 records and must read past the rest, or the second frame would be decoded from inside
// the first.
TEST(ZintClient, DropsTheRestOfAnOversizedFrameAndStaysInStep) {
  Link l;
  ASSERT_TRUE(l.open());
  // Every channel at the largest count: 131040 records, about 2 MB.
  std::vector<std::pair<int, int>> all(32, {0, 4095});
  std::string huge = header(all);
  std::string rec = record(sampleBlob(9));
  huge.reserve(huge.size() + 131040 * rec.size());
  for (int i = 0; i < 131040; ++i) huge += rec;
  l.server.push(huge);
  l.server.push(channel0Frame(2));
  std::string out;
  ASSERT_TRUE(l.fetch(&out)) << out;
  EXPECT_NE(std::string::npos, out.find("Buffsize 2096640 too large.  Truncating to 5300\n")) << out;
  // Counts come from the header, so every channel reports 4095 even though only records 0 to 330
  // were kept.
  EXPECT_EQ(4095, l.client.numBlob(17));
  blob_str b{};
  EXPECT_TRUE(l.client.getBlob(31, 330, &b));
  EXPECT_FALSE(l.client.getBlob(31, 331, &b));
  // The next frame is read from its own first byte.
  ASSERT_TRUE(l.fetch(&out)) << out;
  EXPECT_EQ(2, l.client.numBlob(0));
  // Channel 17 falling back to 0 shows that the second frame's header replaced every count.
  EXPECT_EQ(0, l.client.numBlob(17));
  ASSERT_TRUE(l.client.getBlob(0, 1, &b));
  EXPECT_TRUE(sameBlob(sampleBlob(1), b));
}

TEST(ZintClient, SilentServerCostsTwoSecondsAndALateFrameIsStillRead) {
  Link l;
  ASSERT_TRUE(l.open());
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(l.fetch(&out));
  long ms = msSince(t0);
  // The wait for a header gives up after about two seconds. The upper bound leaves room for
  // scheduling delay.
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 2600);
  EXPECT_NE(std::string::npos, out.find("Problems receiving blob stats\n")) << out;
  // Nothing of the frame was taken, so the connection stays and the answer to the
  // first request, when it comes, is read in step.
  EXPECT_TRUE(l.client.isConnected());
  l.server.push(channel0Frame(1));
  testing::internal::CaptureStdout();
  l.client.requestPacket();
  EXPECT_TRUE(l.client.receiveBlobInfo());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, l.client.numBlob(0));
}

TEST(ZintClient, ServerSilentAfterTheHeaderClosesWithinTwoSeconds) {
  Link l;
  ASSERT_TRUE(l.open());
  std::string f = channel0Frame(3);
  // The header plus exactly one of the three announced records, then silence. A timeout inside the
  // record block closes the connection, unlike a timeout before the header.
  l.server.push(f.substr(0, 128 + 16));
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(l.fetch(&out));
  long ms = msSince(t0);
  EXPECT_LT(ms, 2600);
  EXPECT_GE(ms, 1900);
  EXPECT_NE(std::string::npos,
            out.find("Server stopped in the middle of a block, closing the connection\nProblems receiving blob data\n"))
      << out;
  EXPECT_FALSE(l.client.isConnected());
  // The server sees the client's close within two seconds.
  EXPECT_TRUE(l.server.waitClientOpen(false, 2000));
}

TEST(ZintClient, ConnectionStates) {
  FakeZintServer server;
  std::string service = std::to_string(server.port());
  VelmoraZINTClient c;
  EXPECT_FALSE(c.requestPacket());  // not connected

  testing::internal::CaptureStdout();
  ASSERT_TRUE(c.openPort(service.c_str(), nullptr));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("service=" + service + "\n")) << out;
  EXPECT_NE(std::string::npos, out.find("port = " + service + "\naddr = 127.0.0.1\n")) << out;
  ASSERT_TRUE(server.waitClientOpen(true, 2000));

  testing::internal::CaptureStderr();
  // A second openPort while connected fails and prints to stderr. The first connection stays up,
  // and the server still counts one connection.
  EXPECT_FALSE(c.openPort(service.c_str(), nullptr));
  EXPECT_EQ("Open port request made while still connected!\n", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(c.isConnected());
  EXPECT_EQ(1, server.connections());

  EXPECT_TRUE(c.requestPacket());
  EXPECT_TRUE(c.requestQuit());
  ASSERT_TRUE(server.waitRequests(2, 2000));
  // The server logs each request as one character in order of arrival: the packet request, then
  // the quit request.
  EXPECT_EQ("01", server.requests());

  EXPECT_TRUE(c.closePort());
  // closePort on a port that is already closed still returns true.
  EXPECT_TRUE(c.closePort());
  EXPECT_FALSE(c.isConnected());
  EXPECT_TRUE(server.waitClientOpen(false, 2000));
}

TEST(ZintClient, RefusedConnectionIsReported) {
  blobtest::RefusingPort closed;
  int port = closed.port();
  ASSERT_NE(0, port);
  VelmoraZINTClient c;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c.openPort(std::to_string(port).c_str(), nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, err.find("client: connect: Connection refused")) << err;
  // The client prints errno next to the ECONNREFUSED constant.
  EXPECT_NE(std::string::npos, out.find("errno = 111 ECONNREFUSED = 111\n")) << out;
  EXPECT_FALSE(c.isConnected());

  testing::internal::CaptureStderr();
  SocketClientComm s(10);
  // An empty address is refused before any connect, with its own message, just as a2Addr("")
  // returns null below.
  EXPECT_FALSE(s.openPort("5001", ""));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("client: Invalid network address.\n"));
}

TEST(ZintClient, ServiceNamesAndAddresses) {
  struct Row {
    const char* service;
    int port;  // -1: none
  } rows[] = {{"5001", 5001}, {"0x1389", 5001}, {"011", 9}, {"65535", 65535}, {"5001x", -1},
              {"0", -1},      {"65536", -1},    {"", -1},   {"-5", -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.service);
    // a2Port returns the port in network byte order, or -1. Per the rows, "0x1389" parses as hex
    // and "011" as octal. 0, values above 65535, trailing characters, empty strings and negative
    // numbers all give -1.
    int p = SocketClientComm::a2Port(r.service, "tcp");
    // ntohs turns the result back into a host number for comparison, and -1 is compared
    // unconverted.
    EXPECT_EQ(r.port, p == -1 ? -1 : ntohs(static_cast<uint16_t>(p)));
  }
  const uint32_t* a = SocketClientComm::a2Addr("127.0.0.1");
  ASSERT_NE(nullptr, a);
  // The address comes back in network byte order, so it is compared with htonl(INADDR_LOOPBACK).
  EXPECT_EQ(htonl(INADDR_LOOPBACK), *a);
  EXPECT_EQ(nullptr, SocketClientComm::a2Addr(""));
}

TEST(ZintClient, WritingToAClosedServerFailsWithoutEndingTheProcess) {
  Link l;
  ASSERT_TRUE(l.open());
  // An empty reply that closes the connection, as in the "server closed before the frame" row of
  // FrameTable.
  l.server.push(FakeZintServer::Reply{"", true, 0});
  ASSERT_TRUE(l.client.requestPacket());
  ASSERT_TRUE(l.server.waitClientOpen(false, 2000));
  // The first write after the close may still be taken by the kernel; a later one
  // meets the reset, which would raise SIGPIPE if it were not ignored.
  bool failed = false;
  // Up to 20 writes 20 ms apart, about 0.4 s, give the reset time to arrive. The test passes only
  // if a write returns false and the process is still running.
  for (int i = 0; i < 20 && !failed; ++i) {
    failed = !l.client.requestPacket();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(failed);
}
