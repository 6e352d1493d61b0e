// The view menu, the host prompt of "TCP port" and the world-file chooser of the real
// client under Xvfb, driven with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_session.h"
#include "test_env.h"

using namespace fltkwin_test;

namespace {

TEST(MainWindow, ViewMenuZoomsSwitchesModesAndRate) {
  ClientSession s;
  ASSERT_TRUE(s.ready()) << s.failure();
  s.menu('v', 1);  // Shrink
  s.menu('v', 2);  // Grow
  ASSERT_TRUE(
      s.waitFor([](const ProbeView& p) { return std::abs(view_of(p).scale - 19.2) < 1e-6; }, 10000))
      << s.probe().get("view");
  s.focusMain();
  s.key("alt+x");  // Shrink by its shortcut
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return std::abs(view_of(p).scale - 23.04) < 1e-6; }, 10000));
  s.menu('v', 4);  // Robocentric on
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return view_of(p).local == 1; }, 10000));
  s.menu('v', 4);  // and off
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return view_of(p).local == 0; }, 10000));
  s.menu('v', 3);  // Robot onscreen off
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return view_of(p).follow == 0; }, 10000));
  // Rate submenu: Off, 2 Hz, 5 Hz, 10 Hz.
  struct Case {
    int item;
    int displayCycle;
  } cases[] = {{1, 0}, {4, 1}, {2, 5}, {3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate item " << c.item);
    std::string then = "Right";
    for (int i = 1; i < c.item; ++i) then += " Down";
    s.menu('v', 5, then);
    EXPECT_TRUE(s.waitFor(
        [&](const ProbeView& p) { return view_of(p).displayCycle == c.displayCycle; }, 10000))
        << s.probe().get("view");
  }
  s.menu('v', 6);  // Robot visible off
  s.menu('v', 7);  // Artifacts visible off
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return p.get("robot_visible") == "0 artifacts_visible=0"; }, 10000))
      << s.probe().get("robot_visible");
}

TEST(MainWindow, TcpPortAsksForTheHostAndOffersItAgain) {
  // The item connects to the simulator's usual port. Held here, bound but not
  // listening, it refuses every attempt and no demo can take it meanwhile.
  struct Held {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ~Held() { close(fd); }
  } held;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(8101);
  // Another run of this test (a second build's suite, say) may hold it for half a
  // minute: wait for it.
  bool bound = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(bound = bind(held.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(bound) << "port 8101 is in use on this machine";
  ClientSession s("", false);
  ASSERT_TRUE(s.ready()) << s.failure();
  EXPECT_EQ(s.probe().get("server"), "localhost");
  const std::string prompt = "Computer name or TCP/IP address:";
  s.menu('c', 3);  // TCP port: the host prompt
  // Keys reach the prompt only once it shows.
  ASSERT_TRUE(s.waitDialog(prompt, true, 10000));
  s.key("Escape");
  EXPECT_TRUE(s.waitForText("No TCP address given", 10000));
  EXPECT_EQ(s.probe().get("server"), "localhost");
  ASSERT_TRUE(s.waitDialog(prompt, false, 10000));

  s.menu('c', 3);
  ASSERT_TRUE(s.waitDialog(prompt, true, 10000));
  s.key(
      "End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace "
      "BackSpace BackSpace");
  s.type("127.0.0.1");
  s.key("Return");
  ProbeView v;
  EXPECT_TRUE(
      s.waitFor([](const ProbeView& p) { return p.get("server") == "127.0.0.1"; }, 10000, &v))
      << v.get("server");
  EXPECT_TRUE(s.waitForText("Connecting to robot...", 10000));
  // Refused: the attempt ends and the robot stays unconnected. A new attempt can
  // only begin once this one has ended.
  const std::string refused = "Could not connect to 127.0.0.1 port 8101";
  EXPECT_TRUE(s.client().wait_for_output(refused, 10000)) << s.client().output();
  EXPECT_TRUE(s.waitForText(refused, 10000)) << s.probe().text;
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("connected") == "0"; }, 10000));
  ASSERT_TRUE(s.waitDialog(prompt, false, 10000));
  // The prompt offers the host typed last: Return takes it.
  s.menu('c', 3);
  ASSERT_TRUE(s.waitDialog(prompt, true, 10000));
  s.key("Return");
  EXPECT_TRUE(s.waitFor(
      [](const ProbeView& p) { return count_of(p.text, "Connecting to robot...") == 2; }, 10000, &v))
      << v.text;
  EXPECT_EQ(v.get("server"), "127.0.0.1");
  // The serial items name their device.
  EXPECT_TRUE(s.waitFor([&](const ProbeView&) { return count_of(s.client().output(), refused) == 2; },
                        10000))
      << s.client().output();
  EXPECT_TRUE(s.waitFor([](const ProbeView& p) { return p.get("connected") == "0"; }, 10000));
  s.menu('c', 1, "Right Down Down");
  EXPECT_TRUE(s.waitForText("Using serial port /dev/ttyS2", 10000)) << s.probe().text;
}

TEST(MainWindow, LoadWorldFileUsesTheChooser) {
  ClientSession s("", false);
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_EQ(s.probe().get("walls"), "0");
  // The activity and library items open their own choosers; cancelled, they load
  // nothing.
  struct Chooser {
    int item;
    const char* title;
  } choosers[] = {{3, "Load a Kestrin activity file"}, {4, "Load a library file"}};
  for (const Chooser& c : choosers) {
    SCOPED_TRACE(c.title);
    s.menu('f', c.item);
    ASSERT_FALSE(s.waitWindow(c.title, 15000).empty());
    s.key("Escape");
    EXPECT_TRUE(s.waitWindowGone(c.title, 10000));
  }
  // Cancelled: nothing is loaded.
  s.menu('f', 2);
  ASSERT_FALSE(s.waitWindow("Load a world file", 15000).empty());
  s.key("Escape");
  EXPECT_TRUE(s.waitWindowGone("Load a world file", 10000));
  EXPECT_EQ(s.probe().get("walls"), "0");
  // The chooser starts in the map folder, listing "../" and then the worlds in name
  // order, 19 pixels a row: a double click on "room.wld" loads it, its 11 walls and
  // the 4 sides of its box.
  int row = 1;
  for (const auto& e : std::filesystem::directory_iterator(testsupport::data_dir() + "/worlds"))
    if (e.path().extension() == ".wld" && e.path().filename() < "room.wld") ++row;
  s.menu('f', 2);
  std::string chooser = s.waitWindow("Load a world file", 15000);
  ASSERT_FALSE(chooser.empty());
  s.clickIn(chooser, 40, 54 + 19 * row, 1, "", 2);
  EXPECT_TRUE(s.waitForText("World room.wld: 11 segments", 10000)) << s.probe().text;
  EXPECT_EQ(s.probe().get("walls"), "15");
}

}  // namespace
