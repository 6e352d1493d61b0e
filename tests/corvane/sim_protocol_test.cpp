// The simulator program as a client sees it: one `corvane` process on a free port
// under a private Xvfb, driven over TCP with the robot packet protocol.
#include "sim_test_client.h"

#include <cmath>

using namespace simtest;

namespace {

// The protocol's default conversion factors, so that the expected numbers below do
// not depend on the bundled robot.
const char* kDefaultsParams =
    "DistConvFactor 0.785\nAngleConvFactor 0.001534\nVelConvFactor 1.0\n"
    "DiffConvFactor 0.003333\nRangeConvFactor 0.268\nSonarNum 16\nVel2Divisor 4\n"
    "MaxVelocity 2000\nMaxRVelocity 100\nAbsPacket 0\nHolonomic 1\n"
    "Name corvane\nClass dravik\nSubclass tz5w\n";

class Protocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testsupport::make_temp_dir("simproto");
    write_text(dir_ + "/defaults.p", kDefaultsParams);
    write_text(dir_ + "/abs.p", "AbsPacket 1\n");
    write_text(dir_ + "/noabs.p", "AbsPacket 0\n");
    sim_ = Sim::tcp({"-r", dir_ + "/defaults.p"}).release();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "simulator output:\n" << sim_->output() << "\n";
  }

  // A client past SYNC and OPEN, with the first status packet read.
  std::unique_ptr<SimClient> opened() {
    auto c = sim_->connect();
    EXPECT_TRUE(c->ok());
    EXPECT_TRUE(c->open()) << "handshake failed";
    EXPECT_TRUE(c->status());
    return c;
  }
  // Close request with a positive argument: the simulator hangs up.
  static void hang_up(SimClient& c) {
    c.cmd_int(2, 1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (c.packet(3000) && std::chrono::steady_clock::now() < end) {
    }
    EXPECT_FALSE(c.packet(100)) << "still served after the close request";
  }

  static std::string dir_;
  static Sim* sim_;
};
std::string Protocol::dir_;
Sim* Protocol::sim_ = nullptr;

TEST_F(Protocol, HandshakeEchoesSyncAndNamesAndAnswersWrongSyncWith255) {
  auto c = sim_->connect();
  ASSERT_TRUE(c->ok());
  // 0 then 2: the 2 is out of order and restarts the count.
  ASSERT_TRUE(c->cmd(0));
  auto p = c->packet(10000);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Bytes({0}));
  ASSERT_TRUE(c->cmd(2));
  p = c->packet(10000);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Bytes({255}));
  // A full handshake from the start now succeeds.
  ASSERT_TRUE(c->cmd(0));
  ASSERT_TRUE(c->cmd(1));
  ASSERT_TRUE(c->cmd(2));
  EXPECT_EQ(*c->packet(10000), Bytes({0}));
  EXPECT_EQ(*c->packet(10000), Bytes({1}));
  p = c->packet(10000);
  ASSERT_TRUE(p);
  std::string names(p->begin() + 1, p->end());
  EXPECT_EQ((*p)[0], 2);
  EXPECT_EQ(names, std::string("corvane\0dravik\0tz5w\0", 20));
  // Serving: status packets follow.
  EXPECT_TRUE(c->status());
  hang_up(*c);
}

TEST_F(Protocol, StatusPacketLayoutWithAndWithoutSonar) {
  auto c = opened();
  // Polling off: 20 bytes.
  ASSERT_TRUE(c->cmd(3));
  c->drain(250);
  auto p = c->status();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 20u);
  EXPECT_EQ((*p)[0], 0x32) << "a robot at rest";
  EXPECT_EQ(usint(*p, 1), 0u);
  EXPECT_EQ(usint(*p, 3), 0u);
  EXPECT_EQ(sint(*p, 7), 0);
  EXPECT_EQ(sint(*p, 9), 0);
  EXPECT_EQ((*p)[11], 130) << "battery";
  EXPECT_EQ(sint(*p, 12), 0) << "no bumper";
  EXPECT_EQ(sint(*p, 14), sint(*p, 5)) << "no heading target: control repeats the heading";
  EXPECT_EQ(sint(*p, 16), 0);
  EXPECT_EQ((*p)[19], 0);

  // Polling on (command 28): 26 bytes, two readings each, consecutive sonars.
  ASSERT_TRUE(c->cmd_int(28, 0));
  c->drain(250);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    p = c->status();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 26u);
    ASSERT_EQ((*p)[19], 2);
    order.push_back((*p)[20]);
    order.push_back((*p)[23]);
    // No world: every sonar reads its maximum, 3000 mm in range units.
    EXPECT_EQ(sint(*p, 21), static_cast<int>(3000 / 0.268f));
    EXPECT_EQ(sint(*p, 24), static_cast<int>(3000 / 0.268f));
  }
  for (size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i], (order[i - 1] + 1) % 16) << i;

  // POLLING with a string switches it on too.
  ASSERT_TRUE(c->cmd(3));
  ASSERT_TRUE(c->cmd_str(3, "ABC"));
  c->drain(250);
  p = c->status();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 26u);
  hang_up(*c);
}

TEST_F(Protocol, OdometryFollowsMotionCommands) {
  auto c = opened();
  // An acceleration of 0 is refused: the move below runs with the old one.
  ASSERT_TRUE(c->cmd_int(5, 0));
  // Move 200 mm. Each step moves the odometry by the velocity reported in the
  // step before, exactly; the servo's braking ends somewhat past the target.
  ASSERT_TRUE(c->cmd_int(8, 200));
  Bytes last;
  bool moved = false;
  double expected_mm = 0, prev_tv = 0;
  for (int i = 0; i < 40; ++i) {
    auto p = c->status();
    ASSERT_TRUE(p);
    last = *p;
    expected_mm += prev_tv * 0.1;
    prev_tv = (sint(last, 7) + sint(last, 9)) / 2.0;
    EXPECT_NEAR(sint(last, 1), expected_mm / 0.785, 1.0) << "packet " << i;
    if (last[0] == 0x33) moved = true;
    if (moved && last[0] == 0x32) break;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(last[0], 0x32) << "the move ends at rest";
  EXPECT_GT(sint(last, 1) * 0.785, 190);
  EXPECT_LT(sint(last, 1) * 0.785, 260);
  EXPECT_EQ(sint(last, 3), 0);

  // Turn to 90 degrees (HEAD): the control heading carries the target at once.
  ASSERT_TRUE(c->cmd_int(12, 90));
  auto p = c->status();
  ASSERT_TRUE(p);
  EXPECT_EQ(sint(*p, 14), static_cast<int>(std::trunc(1.5707963f / 0.001534f)));
  moved = false;
  for (int i = 0; i < 60; ++i) {
    p = c->status();
    ASSERT_TRUE(p);
    last = *p;
    if (last[0] == 0x33) moved = true;
    if (moved && last[0] == 0x32) break;
  }
  double deg = sint(last, 5) * 0.001534 * 57.29577951308232;
  EXPECT_GT(deg, 85) << "heading near 90 degrees";
  EXPECT_LT(deg, 105) << "heading near 90 degrees";
  EXPECT_GT(sint(last, 1) * 0.785, 190) << "turning in place keeps the position";
  // DHEAD 0 clears the target: the control field repeats the heading again.
  ASSERT_TRUE(c->cmd_int(13, 0));
  c->drain(150);
  p = c->status();
  ASSERT_TRUE(p);
  EXPECT_EQ(sint(*p, 14), sint(*p, 5));

  // VEL2 0x0A0A with divisor 4: 40 mm/s on both wheels, no rotation.
  ASSERT_TRUE(c->cmd_int(32, 0x0A0A));
  c->drain(150);
  p = c->status();
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0], 0x33);
  EXPECT_EQ(sint(*p, 7), 40);
  EXPECT_EQ(sint(*p, 9), 40);
  ASSERT_TRUE(c->cmd_int(11, 0));
  hang_up(*c);
}

TEST_F(Protocol, PositionWrapsAtFifteenBits) {
  auto c = opened();
  ASSERT_TRUE(c->cmd(7));          // SETO
  ASSERT_TRUE(c->cmd_int(11, -100));  // backward
  Bytes last;
  for (int i = 0; i < 6; ++i) {
    auto p = c->status();
    ASSERT_TRUE(p);
    last = *p;
  }
  ASSERT_TRUE(c->cmd_int(11, 0));
  unsigned x = usint(last, 1);
  EXPECT_GT(x, 32700u) << "a small negative x is sent below 32768";
  EXPECT_LE(x, 32767u);
  EXPECT_EQ(usint(last, 3), 0u);
  EXPECT_LT(sint(last, 7), 0) << "wheels run backward";
  hang_up(*c);
}

TEST_F(Protocol, LaserSendsTwoPacketsOf100And81AndLimitsRequests) {
  auto c = opened();
  ASSERT_TRUE(c->cmd_int(36, 90));
  ASSERT_TRUE(c->cmd_int(37, -90));
  ASSERT_TRUE(c->cmd_int(38, -100));
  c->drain(150);
  auto a = c->packet_of({0x60});
  ASSERT_TRUE(a);
  if (usint(*a, 9) != 0) a = c->packet_of({0x60});  // start at the first of a cycle
  auto b = c->packet_of({0x60});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 12u + 200u);
  EXPECT_EQ(sint(*a, 7), 181);
  EXPECT_EQ(sint(*a, 9), 0);
  EXPECT_EQ((*a)[11], 100);
  EXPECT_EQ(b->size(), 12u + 162u);
  EXPECT_EQ(sint(*b, 7), 181);
  EXPECT_EQ(sint(*b, 9), 100);
  EXPECT_EQ((*b)[11], 81);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(sint(*a, 12 + 2 * i), 8000) << "no world: out of range";

  // An increment of 0 is refused (the scan stays as it was), a tiny one is cut to
  // 1000 beams: ten packets of 100.
  ASSERT_TRUE(c->cmd_int(38, 0));
  ASSERT_TRUE(c->cmd_int(38, 1));
  c->drain(250);
  int seen = 0;
  for (int i = 0; i < 40 && seen < 10; ++i) {
    auto p = c->packet_of({0x60});
    ASSERT_TRUE(p);
    if (seen == 0 && sint(*p, 9) != 0) continue;
    EXPECT_EQ(sint(*p, 7), 1000);
    EXPECT_EQ(sint(*p, 9), seen * 100);
    EXPECT_EQ((*p)[11], 100);
    ++seen;
  }
  EXPECT_EQ(seen, 10);

  // ADSEL 0 switches the laser off; a new client starts with it off too.
  ASSERT_TRUE(c->cmd_int(35, 0));
  c->drain(250);
  EXPECT_FALSE(c->packet_of({0x60}, 400));
  ASSERT_TRUE(c->cmd_int(38, -100));
  EXPECT_TRUE(c->packet_of({0x60}, 10000));
  hang_up(*c);
  auto d = opened();
  EXPECT_FALSE(d->packet_of({0x60}, 400)) << "laser off for the next client";
  hang_up(*d);
}

TEST_F(Protocol, AbsolutePosePacketAndJumpToOrigin) {
  auto c = opened();
  ASSERT_TRUE(c->cmd_str(61, dir_ + "/abs.p"));
  auto abs = c->packet_of({0xB0});
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->size(), 13u);
  ASSERT_TRUE(c->cmd_int(66, 1000));
  ASSERT_TRUE(c->cmd_int(67, 2000));
  ASSERT_TRUE(c->cmd_int(68, 90));
  ASSERT_TRUE(c->cmd(69));
  c->drain(250);
  auto st = c->status();
  ASSERT_TRUE(st);
  auto p = c->packet(10000);
  ASSERT_TRUE(p);
  ASSERT_EQ((*p)[0], 0xB0) << "the absolute pose follows the status packet";
  EXPECT_EQ(word(*p, 1), 1000);
  EXPECT_EQ(word(*p, 5), 2000);
  EXPECT_EQ(word(*p, 9), 900);
  EXPECT_EQ(usint(*st, 1), 0u) << "the jump leaves the odometry alone";
  EXPECT_EQ(usint(*st, 3), 0u);
  // Back to the origin for the tests that follow.
  ASSERT_TRUE(c->cmd_int(66, 0));
  ASSERT_TRUE(c->cmd_int(67, 0));
  ASSERT_TRUE(c->cmd_int(68, 0));
  ASSERT_TRUE(c->cmd(69));
  ASSERT_TRUE(c->cmd_str(61, dir_ + "/noabs.p"));
  c->drain(250);
  EXPECT_FALSE(c->packet_of({0xB0}, 400));
  hang_up(*c);
}

TEST_F(Protocol, SingleStepModeSendsOneStatusPerStep) {
  auto c = opened();
  ASSERT_TRUE(c->cmd_int(64, 1));
  c->drain(300);
  EXPECT_FALSE(c->status(500)) << "held: nothing is sent";
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(c->cmd_int(64, -1));
    EXPECT_TRUE(c->status(10000)) << "step " << k;
    EXPECT_FALSE(c->status(350)) << "only one status per step " << k;
  }
  // The playlist request rides with the next step.
  ASSERT_TRUE(c->cmd(91));
  ASSERT_TRUE(c->cmd_int(64, -1));
  auto pl = c->packet_of({0xD0}, 10000);
  ASSERT_TRUE(pl);
  EXPECT_EQ(*pl, Bytes({0xD0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0}));
  ASSERT_TRUE(c->cmd_int(64, 0));
  EXPECT_TRUE(c->status(10000));
  EXPECT_TRUE(c->status(10000)) << "continuous again";
  EXPECT_FALSE(c->packet_of({0xD0}, 300)) << "one playlist packet per request";
  hang_up(*c);
}

TEST_F(Protocol, BadInputIsSkippedAndTheNextValidPacketWorks) {
  auto c = opened();
  ASSERT_TRUE(c->cmd(3));  // polling off: short packets
  Bytes junk = {0x00, 0x13, 0xFA, 0x00, 0xFA, 0xFA, 0xFB};  // FA FA FB is no frame start
  ASSERT_TRUE(c->raw(junk));
  Bytes bad = frame({11, 0x3B, 100, 0});
  bad.back() ^= 0x55;  // wrong checksum: dropped
  ASSERT_TRUE(c->raw(bad));
  ASSERT_TRUE(c->raw({0xFA, 0xFB, 0x01, 0x00}));  // count below 3
  ASSERT_TRUE(c->send({200}));                    // unknown command
  ASSERT_TRUE(c->send({0, 0x99}));                // unknown argument type
  ASSERT_TRUE(c->cmd_str(15, std::string(200, 'S')));  // longer than any label
  Bytes over = {15, 0x2B, 150};                    // length byte above 100
  over.insert(over.end(), 150, 'L');
  ASSERT_TRUE(c->send(over));
  // A packet in two pieces, the header alone first.
  Bytes vel = frame({11, 0x3B, 100, 0});
  ASSERT_TRUE(c->raw(Bytes(vel.begin(), vel.begin() + 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(c->raw(Bytes(vel.begin() + 2, vel.end())));
  bool moving = false;
  for (int i = 0; i < 10 && !moving; ++i) {
    auto p = c->status();
    ASSERT_TRUE(p);
    moving = (*p)[0] == 0x33 && sint(*p, 7) > 0;
  }
  EXPECT_TRUE(moving) << "the split VEL 100 was obeyed after all the junk";
  ASSERT_TRUE(c->cmd_int(11, 0));
  EXPECT_TRUE(sim_->proc->wait_for_output("*** Warning: bad argument type 153 in packet.", 10000));
  EXPECT_TRUE(sim_->proc->running());
  hang_up(*c);
}

TEST_F(Protocol, CloseRequestAndVanishingClientsLeadToTheNextClient) {
  // A close request without an argument is only reported.
  auto c = opened();
  ASSERT_TRUE(c->cmd(2));
  c->drain(200);
  EXPECT_TRUE(c->status(10000)) << "still served";

  // A second client waits in the backlog: its SYNC is not answered while the first is served.
  auto second = sim_->connect();
  ASSERT_TRUE(second->ok());
  ASSERT_TRUE(second->cmd(0));
  EXPECT_FALSE(second->packet(600));
  // The first vanishes without a word, in the middle of a frame: the simulator
  // notices and serves the second, whose bytes are not taken as the frame's rest.
  ASSERT_TRUE(c->raw({0xFA, 0xFB, 0x09, 0x0B}));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  c->close_now();
  auto echo = second->packet(10000);
  ASSERT_TRUE(echo) << "the waiting client was not taken after the first vanished";
  EXPECT_EQ(*echo, Bytes({0}));
  ASSERT_TRUE(second->cmd(1));
  ASSERT_TRUE(second->cmd(2));
  EXPECT_EQ(*second->packet(10000), Bytes({1}));
  EXPECT_EQ((*second->packet(10000))[0], 2);
  EXPECT_TRUE(second->status());
  // Command 2 with a string argument counts as 43: it disconnects.
  ASSERT_TRUE(second->cmd_str(2, "bye"));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (second->packet(500) && std::chrono::steady_clock::now() < end) {
  }
  EXPECT_FALSE(second->packet(100));

  // And the next one after that is served from a clean start.
  auto third = opened();
  hang_up(*third);
}

// Last: the exit request ends the shared simulator.
TEST_F(Protocol, ExitRequestEndsTheProgramWithStatusZero) {
  auto c = opened();
  ASSERT_TRUE(c->cmd_int(62, 7));
  ASSERT_TRUE(sim_->proc->wait_exit(15000));
  EXPECT_EQ(sim_->proc->exit_status(), 0);
}

}  // namespace
