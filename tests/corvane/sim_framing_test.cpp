// The packet layer in-process: framing, checksum and the input machine over a
// socket pair standing in for the client link, and the commands' effects on the
// robot, the laser scan and the world.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "comm-pac.h"
#include "comm-rw.h"
#include "loadfile.h"
#include "robot.h"
#include "servo.h"
#include "simdefs.h"
#include "sonar.h"
#include "timer.h"
#include "world.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a client packet: 0xFA 0xFB, a count of payload plus the two checksum bytes, the payload,
// and then the checksum high byte first. The checksum adds big-endian byte pairs modulo 0x10000
// and XORs an odd last byte into the low byte: 'a' 'b' 'c' gives 0x6162 ^ 0x63 = 0x6101.
Bytes frame(const Bytes& payload) {
  unsigned sum = 0;
  size_t i = 0;
  for (; i + 1 < payload.size(); i += 2) sum = (sum + ((payload[i] << 8) | payload[i + 1])) & 0xFFFF;
  if (i < payload.size()) sum ^= payload[i];
  Bytes f;
  f.reserve(payload.size() + 5);
  f.push_back(0xFA);
  f.push_back(0xFB);
  f.push_back(static_cast<unsigned char>(payload.size() + 2));
  for (unsigned char b : payload) f.push_back(b);
  f.push_back(static_cast<unsigned char>(sum >> 8));
  f.push_back(static_cast<unsigned char>(sum & 0xFF));
  return f;
}

// These are globals because the hook lambdas in SetUp must be captureless to convert to function
// pointers.
std::vector<std::string> status_texts;
std::vector<std::string> world_texts;

// The client end of a socket pair is ours; the other end is the simulator's link.
class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    // sv[0] becomes the simulator's descriptor and peer_ is the test's end, so bytes written to
    // peer_ are what the simulator reads.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fennick_client_fd = sv[0];
    peer_ = sv[1];
    // Drops any half-read packet state left by an earlier test.
    reset_packet_input();
    status_texts.clear();
    world_texts.clear();
    link_hooks = {[](const char* t) { status_texts.push_back(t); }, nullptr};
    display_hooks = {[](const char* t) { world_texts.push_back(t); }, nullptr, nullptr, nullptr};
    setup_sim_robot();
    connected = 1;
  }
  void TearDown() override {
    close(fennick_client_fd);
    close(peer_);
    fennick_client_fd = -1;
    link_hooks = {nullptr, nullptr};
    display_hooks = {nullptr, nullptr, nullptr, nullptr};
    connected = 0;
  }
  void put(const Bytes& b) { ASSERT_EQ(write(peer_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // The payload of the next accepted packet, or empty when none is complete.
  Bytes next() {
    // A non-zero result means no packet is complete yet. Otherwise the payload is drained byte by
    // byte, leaving nothing unread for the next call.
    if (process_input() != 0) return {};
    Bytes p;
    while (data_bytes_left() > 0) p.push_back(static_cast<unsigned char>(get_data_byte()));
    return p;
  }
  // Runs one command packet through the dispatcher.
  void command(const Bytes& payload) {
    put(frame(payload));
    ASSERT_EQ(process_input(), 0);
    process_one_client_packet();
  }
  Bytes received() {
    Bytes out(4096);
    // With MSG_DONTWAIT, an empty socket returns −1 at once, which becomes an empty result instead
    // of a wait.
    ssize_t n = recv(peer_, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  int peer_ = -1;
};

TEST(Checksum, SumsBigEndianPairsAndXorsAnOddByte) {
  struct Case {
    Bytes payload;
    int sum;
  } cases[] = {
      {{'a', 'b', 'c'}, 0x6101},
      {{0x01, 0x02}, 0x0102},
      {{0xFF, 0xFF, 0x00, 0x02}, 0x0001},  // wraps at 16 bits
      {{0x05}, 0x0005},
  };
  for (const auto& c : cases) {
    // calc_chksum reads from the count byte, so the count (payload + 2) goes first. In the third
    // case, 0xFFFF + 0x0002 = 0x10001 keeps only 0x0001.
    Bytes p = {static_cast<unsigned char>(c.payload.size() + 2)};
    p.insert(p.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(calc_chksum(p.data()), c.sum) << "payload of " << c.payload.size();
  }
}

TEST(Timing, CyclesArePaddedToTheirLengthAndLongOnesAreNotMadeUpFor) {
  using clock = std::chrono::steady_clock;
  auto ms_since = [](clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t).count();
  };
  struct timeval a = {10, 999999}, b = {12, 1000};
  // Seconds and microseconds apart, each part truncated toward zero.
  EXPECT_EQ(tvsub(&b, &a), 2000 - 998);
  EXPECT_EQ(tvsub(&a, &b), -2000 + 998);

  auto t = clock::now();
  ms_pause(1);
  EXPECT_GE(ms_since(t), 5) << "always one sleep of 5 ms";
  t = clock::now();
  ms_pause(100);
  EXPECT_GE(ms_since(t), 95);

  EXPECT_EQ(int_time(100), 0) << "the first call only sets the mark";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  t = clock::now();
  // int_time pads each cycle to 100 ms from its mark. About 30 ms into a cycle it sleeps for what
  // is left and returns that time, at most 70.
  int paused = int_time(100);
  EXPECT_GT(paused, 0);
  EXPECT_LE(paused, 70);
  EXPECT_GE(ms_since(t), paused - 5);
  // A cycle of 150 ms: the next starts at once, the one after is paced again.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  t = clock::now();
  EXPECT_EQ(int_time(100), 0);
  EXPECT_LT(ms_since(t), 50) << "no pause";
  t = clock::now();
  // The mark restarts at the late call rather than adding up lost time, so this cycle still waits
  // nearly the full 100 ms.
  EXPECT_GT(int_time(100), 90);
  EXPECT_GE(ms_since(t), 90);
}

TEST(NormPos, FifteenBitPositions) {
  struct Case {
    float mm;
    int units;
  } cases[] = {{0, 0}, {1000, 1273}, {-1, 32767}, {-1000, 32768 - 1273}, {25723.0f, 0}};
  // Positions wrap modulo 32768: −1 mm reads as 32767 and −1000 as 32768 − 1273. 25723 mm comes to
  // a full 32768 units and reads as 0.
  for (const auto& c : cases) EXPECT_EQ(norm_pos(c.mm), c.units) << c.mm;
}

TEST_F(Link, PacketSplitAcrossReadsIsAssembled) {
  // The input state lasts between calls. The header alone, and then the count with two payload
  // bytes, yield nothing until the last bytes arrive.
  Bytes f = frame({11, 0x3B, 100, 0});
  put(Bytes(f.begin(), f.begin() + 2));
  EXPECT_TRUE(next().empty());
  put(Bytes(f.begin() + 2, f.begin() + 5));
  EXPECT_TRUE(next().empty());
  put(Bytes(f.begin() + 5, f.end()));
  EXPECT_EQ(next(), Bytes({11, 0x3B, 100, 0}));
}

TEST_F(Link, TwoPacketsInOneReadAreTakenOneByOne) {
  Bytes both = frame({4});
  Bytes second = frame({0, 0x3B, 1, 0});
  both.insert(both.end(), second.begin(), second.end());
  put(both);
  // Each call returns one packet; the second stays buffered for the next call.
  EXPECT_EQ(next(), Bytes({4}));
  EXPECT_EQ(next(), Bytes({0, 0x3B, 1, 0}));
  EXPECT_TRUE(next().empty());
}

TEST_F(Link, JunkBadChecksumAndShortCountsAreSkipped) {
  int rejected = reject_count;
  Bytes bad = frame({5, 0x3B, 1, 0});
  bad.back() ^= 1;
  Bytes in = {0x11, 0xFA, 0xFA, 0xFB, 0x03};  // FA FA FB: the second FA restarts, FB is skipped
  in.insert(in.end(), bad.begin(), bad.end());
  Bytes shortc = {0xFA, 0xFB, 0x02, 0x00, 0x00, 0xFA, 0xFB, 0x00};
  in.insert(in.end(), shortc.begin(), shortc.end());
  Bytes good = frame({6, 0x3B, 2, 0});
  in.insert(in.end(), good.begin(), good.end());
  put(in);
  EXPECT_EQ(next(), Bytes({6, 0x3B, 2, 0}));
  // Across all this junk only one packet counts as rejected, and the good frame after it is still
  // found.
  EXPECT_EQ(reject_count, rejected + 1);
}

TEST_F(Link, ArgumentDecoding) {
  put(frame({1, 0xFF, 0xFF, 0x34}));
  ASSERT_EQ(process_input(), 0);
  EXPECT_EQ(get_data_byte(), 1);
  // Arguments are little-endian signed 16-bit values, so FF FF is −1.
  EXPECT_EQ(read_sint_from_client(), -1);
  EXPECT_EQ(read_sint_from_client(), 0x34) << "missing high byte reads as 0";
  EXPECT_EQ(get_data_byte(), 0) << "past the payload";

  Bytes s = {15, 150};
  for (int i = 0; i < 150; ++i) s.push_back(static_cast<unsigned char>('a' + i % 26));
  put(frame(s));
  ASSERT_EQ(process_input(), 0);
  get_data_byte();
  // The length byte says 150, but only 100 characters are taken. Of the 151 bytes after the
  // command byte, 101 are consumed and 50 stay unread.
  std::string str = read_string_from_client();
  EXPECT_EQ(str.size(), 100u);
  EXPECT_EQ(data_bytes_left(), 50);
}

TEST_F(Link, OutputFramesWholePacketsAndStopsAfterAReadFault) {
  put_buf_byte(0x32);
  write_sint_to_client(-2);
  write_word_to_client(0x01020304);
  put_buf_string("ab");
  put_buf_string(nullptr);
  // The payload is 0x32, −2 as FE FF, the word as 04 03 02 01, "ab" with its terminator, and a
  // null string as a lone 0. That is 11 bytes, or 16 with the header and checksum.
  EXPECT_EQ(output_packet(), 3 + 11 + 2);
  Bytes got = received();
  EXPECT_EQ(got, frame({0x32, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 'a', 'b', 0, 0}));

  // The buffer never overruns: 300 bytes ask for more room than a packet has.
  for (int i = 0; i < 300; ++i) put_buf_byte(i);
  // 300 bytes yield a 256-byte packet: 3 bytes of header, 251 of payload and 2 of checksum.
  EXPECT_EQ(output_packet(), 256);
  received();

  read_fault_flag = 1;
  put_buf_byte(0x32);
  // With read_fault_flag set, nothing is sent and the call returns 0.
  EXPECT_EQ(output_packet(), 0);
  EXPECT_TRUE(received().empty());
}

TEST_F(Link, PeerClosingIsADisconnect) {
  close(peer_);
  peer_ = -1;
  // A read after the peer closes returns −1 and sets connected to 0.
  EXPECT_EQ(check_in_buf(100), -1);
  EXPECT_EQ(connected, 0);
}

TEST_F(Link, StatusAndAbsolutePosePacketsByteByByte) {
  // These factors fix the conversions checked below, each a division truncated: 1000 / 0.785 =
  // 1273.9 → 1273, 1.0 rad / 0.001534 = 651.9 → 651, and head_control 2.0 / 0.001534 = 1303.8 →
  // 1303.
  dist_conv_factor = 0.785f;
  angle_conv_factor = 0.001534f;
  vel_conv_factor = 1.0f;
  diff_conv_factor = 0.003333f;
  sonar_polling_flag = 0;
  fennick.dx = 1000;
  fennick.dy = -1;
  fennick.dth = 1.0f;
  fennick.tv = 100;
  fennick.rv = 0.5f;  // d = 150: wheels at 100 - 150 and 100 + 150
  fennick.compass = 3.0f;
  fennick.x = -1234.7f;
  fennick.y = 70000.9f;
  fennick.th = -0.5f;
  head_control = 2.0f;
  output_abs_packet = 1;
  // Sends the status packet and, since output_abs_packet is set, a second packet with the true
  // pose. Both are read back by one recv.
  send_motor_packet();
  Bytes got = received();
  Bytes status = {0x33,       0xF9, 0x04,  // 1273
                  0xFF,       0x7F,        // 32767: -1 mm wrapped at 15 bits
                  0x8B,       0x02,        // 651
                  0xCE,       0xFF,        // -50
                  0xFA,       0x00,        // 250
                  130,        0x00, 0x00,  // battery, no bumper
                  0x17,       0x05,        // 1303: the heading target
                  0x00,       0x00,
                  85,                      // compass 171.9 degrees halved
                  0};
  // The true pose is sent as 32-bit little-endian integers truncated toward zero: −1234.7 → −1234,
  // 70000.9 → 70000, and −0.5 rad = −28.65° → −286 tenths.
  Bytes abs = {0xB0, 0x2E, 0xFB, 0xFF, 0xFF,  // -1234
               0x70, 0x11, 0x01, 0x00,        // 70000
               0xE2, 0xFE, 0xFF, 0xFF};       // -286 tenths of a degree
  Bytes want = frame(status);
  Bytes second = frame(abs);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(got, want);
  // These globals are reset here because the Link fixture does not restore them.
  output_abs_packet = 0;
  head_control = -1;
}

TEST_F(Link, SonarPollingStartsAtOneAndGoesRoundTheRing) {
  int saved_num = sonar_num;
  sonar_num = 16;
  current_sonar_num = 0;
  sonar_polling_flag = 1;
  std::vector<int> order;
  for (int k = 0; k < 9; ++k) {
    send_motor_packet();
    Bytes got = received();
    // Polling adds six bytes to the 20-byte status: a count of 2 at offset 19, then two readings
    // of three bytes each, whose first byte is the sonar number.
    ASSERT_EQ(got.size(), 3u + 26u + 2u) << "packet " << k;
    EXPECT_EQ(got[3 + 19], 2);
    order.push_back(got[3 + 20]);
    order.push_back(got[3 + 23]);
  }
  std::vector<int> want;
  // Polling starts at sonar 1 and wraps at sonar_num: 1 2, 3 4, …, 15 0, then 1 2 again.
  for (int i = 1; i <= 18; ++i) want.push_back(i % 16);
  EXPECT_EQ(order, want) << "1 and 2 first, every sonar once in 8 packets";
  sonar_polling_flag = 0;
  send_motor_packet();
  EXPECT_EQ(received().size(), 3u + 20u + 2u) << "no readings without polling";
  sonar_num = saved_num;
  current_sonar_num = 0;
}

TEST_F(Link, EchoOfTwoCarriesNamesCutToOnePacket) {
  std::snprintf(robot_name, PARAM_TEXT_MAX, "%s", std::string(99, 'n').c_str());
  std::snprintf(robot_class, PARAM_TEXT_MAX, "%s", std::string(99, 'c').c_str());
  std::snprintf(robot_subclass, PARAM_TEXT_MAX, "%s", std::string(99, 's').c_str());
  echo_packet(2);
  Bytes got = received();
  ASSERT_GE(got.size(), 3u);
  // Three 99-character names plus terminators need 300 bytes, more than one packet's payload, so
  // the names must be shortened to fit.
  EXPECT_LE(got[2], 253) << "payload within 251 bytes";
  ASSERT_EQ(got.size(), static_cast<size_t>(got[2]) + 3);
  int nuls = 0;
  for (size_t i = 4; i < got.size() - 2; ++i) nuls += got[i] == 0;
  EXPECT_EQ(nuls, 3) << "all three names keep their terminator";
  std::snprintf(robot_name, PARAM_TEXT_MAX, "corvane");
  std::snprintf(robot_class, PARAM_TEXT_MAX, "dravik");
  std::snprintf(robot_subclass, PARAM_TEXT_MAX, "tz5w");
}

TEST_F(Link, HeadingCommandsAimAtTheLastTarget) {
  // The byte after the command marks the argument type: 0x3B is a positive integer, 0x1B a
  // negative one and 0x2B a string. The two value bytes follow, low byte first.
  command({12, 0x3B, 0, 0});  // HEAD 0
  EXPECT_FLOAT_EQ(head_control, 0.0f);
  command({13, 0x3B, 90, 0});  // DHEAD 90: relative to the target, not the heading
  EXPECT_NEAR(head_control, M_PI / 2, 1e-6);
  EXPECT_EQ(errservo.rot_state, 1);
  // rot_state 1 turns to a position; rot_state 2, set below, holds a rotational velocity.
  EXPECT_NEAR(errservo.rot_pos, M_PI / 2, 1e-6);
  command({13, 0x3B, 0, 0});  // DHEAD 0: stop and forget the target
  EXPECT_LT(head_control, 0.0f);
  EXPECT_EQ(errservo.rot_state, 2);
  EXPECT_EQ(errservo.rot_pos, 0.0f);
}

TEST_F(Link, VelocityCommands) {
  // Equal bytes of 10 and 10, scaled by the divisor 4, give a velocity of 40 with no rotation.
  command({32, 0x3B, 0x0A, 0x0A});  // VEL2 10,10 with divisor 4
  EXPECT_EQ(errservo.tr_state, 2);
  EXPECT_FLOAT_EQ(errservo.tr_pos, 40.0f);
  EXPECT_FLOAT_EQ(errservo.rot_pos, 0.0f);
  command({11, 0x1B, 50, 0});  // VEL with a negative argument
  EXPECT_FLOAT_EQ(errservo.tr_pos, -50.0f);
  command({5, 0x3B, 0xE8, 0x03});  // SETA 1000
  EXPECT_FLOAT_EQ(fennick.mta, 1000.0f);
  EXPECT_FLOAT_EQ(fennick.mra, 4.0f);
  // An acceleration of 0 (a move would never end) or below (it would never stop
  // speeding up) is refused: the old limits stay, with a warning.
  for (const Bytes& seta : {Bytes{5, 0x3B, 0, 0}, Bytes{5}, Bytes{5, 0x1B, 10, 0}}) {
    SCOPED_TRACE(seta.size());
    world_texts.clear();
    command(seta);
    EXPECT_FLOAT_EQ(fennick.mta, 1000.0f);
    EXPECT_FLOAT_EQ(fennick.mra, 4.0f);
    ASSERT_EQ(world_texts.size(), 1u);
    EXPECT_EQ(world_texts[0].rfind("*** Warning: acceleration of ", 0), 0u) << world_texts[0];
  }
}

TEST_F(Link, LimitMotionAndSilentCommands) {
  command({6, 0x3B, 0x2C, 0x01});  // SETV 300
  EXPECT_FLOAT_EQ(fennick.mtv, 300.0f);
  command({10, 0x3B, 45, 0});  // SETRV 45
  EXPECT_FLOAT_EQ(fennick.mrv, 45.0f);
  // MOVE puts translation in position mode, tr_state 1, with the signed distance as its target.
  command({8, 0x1B, 0xF4, 0x01});  // MOVE -500
  EXPECT_EQ(errservo.tr_state, 1);
  EXPECT_FLOAT_EQ(errservo.tr_pos, -500.0f);
  for (int rotate : {9, 14}) {  // ROTATE, and 14 as 9: relative turn, no heading target
    SCOPED_TRACE(rotate);
    head_control = 1;
    command({static_cast<unsigned char>(rotate), 0x3B, 30, 0});
    EXPECT_LT(head_control, 0.0f);
    EXPECT_EQ(errservo.rot_state, 1);
    EXPECT_NEAR(errservo.rot_pos, M_PI / 6, 1e-6);
  }
  head_control = 1;
  command({21, 0x1B, 20, 0});  // RVEL -20 degrees per second
  EXPECT_LT(head_control, 0.0f);
  EXPECT_EQ(errservo.rot_state, 2);
  EXPECT_NEAR(errservo.rot_pos, -20 * M_PI / 180, 1e-6);
  fennick.dth = static_cast<float>(M_PI / 2);
  // A half turn from the odometry heading π/2 sets the target to 1.5π. The remaining turn is
  // exactly π and may come out with either sign, so only its size is checked.
  command({22, 0x3B, 0xB4, 0});  // DCHEAD 180 from the odometry heading
  EXPECT_NEAR(head_control, 1.5 * M_PI, 1e-5);
  EXPECT_EQ(errservo.rot_state, 1);
  EXPECT_NEAR(std::fabs(errservo.rot_pos), M_PI, 1e-5);

  fennick.dx = 10;
  fennick.dy = 20;
  command({7});  // SETO
  EXPECT_EQ(fennick.dx, 0.0f);
  EXPECT_EQ(fennick.dy, 0.0f);
  EXPECT_EQ(fennick.dth, 0.0f);

  sonar_polling_flag = 0;
  fennick.dx = 10;
  command({1});  // OPEN: stop, odometry reset, sonar polling on
  EXPECT_EQ(sonar_polling_flag, 1);
  EXPECT_EQ(fennick.dx, 0.0f);
  EXPECT_EQ(errservo.tr_state, 2);
  EXPECT_EQ(errservo.tr_pos, 0.0f);
  EXPECT_EQ(errservo.rot_state, 2);
  EXPECT_EQ(errservo.rot_pos, 0.0f);

  // PULSE, ENABLE, SOUND and SOUNDTOG do nothing, not even warn.
  for (int c : {0, 4, 90, 92}) command({static_cast<unsigned char>(c), 0x3B, 1, 0});
  EXPECT_TRUE(world_texts.empty());
  EXPECT_EQ(connected, 1);
}

TEST_F(Link, EmptyWorldCommandKeepsTheRobotWhereItIs) {
  world.w = world.h = 5000;
  jump_robot(1200, -300, 1);
  // Command 63 with no argument shrinks the world to 0 by 0 but leaves the robot's pose as it was.
  command({63});
  EXPECT_EQ(world.w, 0);
  EXPECT_EQ(world.h, 0);
  EXPECT_FLOAT_EQ(fennick.x, 1200.0f);
  EXPECT_FLOAT_EQ(fennick.y, -300.0f);
  jump_robot(0, 0, 0);
}

TEST_F(Link, LaserScanCommands) {
  command({36, 0x3B, 90, 0});
  command({37, 0x1B, 90, 0});
  command({38, 0x1B, 100, 0});  // -1 degree
  // A start of 90°, an end of −90° and a step of −1° give 180 / 1 + 1 = 181 beams, the last at
  // −π/2. The step argument 100 stands for 1°.
  EXPECT_EQ(lrf_num, 181);
  EXPECT_EQ(lrf_on, 1);
  EXPECT_NEAR(lrf_spec_array[180][2], -M_PI / 2, 1e-3);
  command({38, 0x3B, 100, 0});  // +1 degree: the same count, running the other way
  EXPECT_EQ(lrf_num, 181);
  // A positive step from 90° has to go up through 270° to reach −90°, so the last beam sits at
  // 1.5π.
  EXPECT_NEAR(lrf_spec_array[180][2], 1.5 * M_PI, 1e-3);
  command({38, 0x3B, 0, 0});  // refused
  EXPECT_EQ(lrf_num, 181);
  EXPECT_FALSE(world_texts.empty());
  command({38, 0x3B, 1, 0});
  // A step of 0.01° would need far more beams than the table holds, so the count stops at LRF_MAX.
  EXPECT_EQ(lrf_num, LRF_MAX);
  command({35, 0x3B, 0, 0});
  EXPECT_EQ(lrf_on, 0);
  // Restores the default scan and rebuilds its table, which the fixture leaves alone.
  lrf_start_angle = 90;
  lrf_end_angle = -90;
  lrf_inc_angle = -1;
  lrf_num = 181;
  make_lrf_table();
}

TEST_F(Link, MessagesAndUnknownCommands) {
  command({15, 0x2B, 100});  // SAY with 100 characters promised, none sent: empty text
  command({200});
  // An unknown argument type after command 0 raises no warning, so only the bad packet type 200
  // shows up below.
  command({0, 0x99});
  Bytes say = {15, 0x2B, 100};
  say.insert(say.end(), 100, 'x');
  command(say);
  ASSERT_EQ(status_texts.size(), 2u);
  EXPECT_EQ(status_texts[0], "SAYING: ");
  // "SAYING: " plus 100 characters would be 108, so the text is cut to 99 characters.
  EXPECT_EQ(status_texts[1].size(), 99u) << "cut to the label's buffer";
  EXPECT_EQ(status_texts[1].rfind("SAYING: xxx", 0), 0u);
  ASSERT_EQ(world_texts.size(), 1u);
  EXPECT_EQ(world_texts[0], "*** Warning: bad packet type 200");
}

TEST_F(Link, OriginCommandsKeepDegreesAndJumpTheTruePose) {
  command({1});  // OPEN: odometry reset
  command({66, 0x3B, 0xE8, 0x03});
  command({67, 0x3B, 0xD0, 0x07});
  command({68, 0x3B, 90, 0});
  // The origin heading stays in degrees in world.orth. Command 69 then applies it as π/2 radians
  // and zeroes the odometry.
  EXPECT_FLOAT_EQ(world.orth, 90.0f);
  command({69});
  EXPECT_FLOAT_EQ(fennick.x, 1000.0f);
  EXPECT_FLOAT_EQ(fennick.y, 2000.0f);
  EXPECT_NEAR(fennick.th, M_PI / 2, 1e-6);
  EXPECT_EQ(fennick.dx, 0.0f);
  EXPECT_EQ(fennick.dth, 0.0f);
  world.orx = world.ory = world.orth = 0;
}

TEST_F(Link, CloseWithPositiveArgumentEndsTheClient) {
  step_wait = 1;
  fennick.dx = 5;
  command({2});
  EXPECT_EQ(connected, 1) << "without an argument only reported";
  EXPECT_EQ(fennick.dx, 5.0f);
  EXPECT_EQ(status_texts.back(), "Client close request");
  command({2, 0x2B, 1, 'x'});  // a string counts as 43
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(step_wait, 0);
  EXPECT_EQ(fennick.dx, 0.0f) << "odometry reset";
}

}  // namespace
