// The plug-in as a user runs it: the launcher loads it, scripts switch the connection
// on and off and read the blobs, and the main window shows the first blob.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "fake_zint_server.h"
#include "process.h"
#include "test_env.h"

using blobtest::FakeZintServer;
using testsupport::ChildProcess;

namespace {

void writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir + "/" + name) << text;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Waits until the output holds `times` copies of text; the moment it saw them.
bool waitCount(ChildProcess& p, const std::string& text, size_t times, int timeoutMs,
               std::chrono::steady_clock::time_point* at = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (countOf(p.output(), text) >= times) {
      if (at) *at = std::chrono::steady_clock::now();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// A launcher start (and, under the sanitizers, each of its steps) takes far longer on a
// loaded machine: every wait for the client is this generous.
const int kWaitMs = 30000;

long msBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// A client without a window, loading the plug-ins (the blob client alone unless named),
// with myStartup.act as given.
std::unique_ptr<ChildProcess> headless(const FakeZintServer& server, const std::string& myStartup,
                                       std::string* dir,
                                       const std::vector<std::string>& plugins = {"libblobclient.so"}) {
  *dir = testsupport::make_temp_dir("blob-e2e");
  std::string sys;
  for (const std::string& p : plugins) sys += "load \"" + testsupport::lib_dir() + "/" + p + "\";\n";
  writeFile(*dir, "sysStartup.act", sys);
  writeFile(*dir, "myStartup.act", myStartup);
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{testsupport::bin_dir() + "/launcher"},
      std::map<std::string, std::string>{{"TOLVEX", *dir},
                                         {"VELMORA_ZINT_PORT", std::to_string(server.port())}},
      *dir);
}

// Pure red pixels (the robot and the first blob's circle) in the main window, and the
// mean column of them in *meanX.
int redPixels(const fltkwin_test::ClientSession& s, double* meanX = nullptr) {
  std::string ppm = testsupport::run_with_display(s.display(), "import -window " + s.mainWindow() + " -depth 8 ppm:-");
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return -1;
  size_t at = static_cast<size_t>(used) + 1;
  if (ppm.size() < at + static_cast<size_t>(w) * h * 3) return -1;
  int n = 0;
  double sumX = 0;
  for (int i = 0; i < w * h; ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ppm.data()) + at + 3 * i;
    if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
      ++n;
      sumX += i % w;
    }
  }
  if (meanX) *meanX = n ? sumX / n : 0;
  return n;
}

}  // namespace

TEST(BlobClientE2E, ScriptConnectsReadsTheBlobsAndDisconnectsOnce) {
  FakeZintServer server;
  server.setRepeat(true);
  server.push(blobtest::channel0Frame(12));
  std::string dir;
  auto client = headless(server,
                         "act watch() {\n"
                         "  int t = 0;\n"
                         "  qvZintConnectFlag = 1;\n"
                         "  while (qvNumBlobs(0) < 1 && t < 300) { wait 1; t += 1; }\n"
                         "  blob b = qvGetBlob(0, 0);\n"
                         "  blob c = qvGetBlob(0, 9);\n"
                         "  print \"blobs \", qvNumBlobs(0), \" valid \", qvBlobValid(0, 9), \" \", qvBlobValid(0, 10);\n"
                         "  print \"first \", b.area, \" \", b.xcg, \" \", b.ycg, \" \", b.left, \" \", b.right, \" \", b.top, \" \", b.bottom;\n"
                         "  print \"tenth \", c.area, \" other \", qvNumBlobs(32), \" \", qvBlobValid(32, 0);\n"
                         "  print \"camera \", focalLength, \" \", objectWidth, \" \", imageWidth, \" \", imageHeight;\n"
                         "  qvZintConnectFlag = 0;\n"
                         "  wait 5;\n"
                         "  qvZintConnectFlag = 0;\n"
                         "  print \"cleared twice\";\n"
                         "}\n"
                         "start watch();\n",
                         &dir);
  ASSERT_TRUE(client->wait_for_output("cleared twice", 2 * kWaitMs)) << client->output();
  ASSERT_TRUE(client->wait_for_output("Disconnecting from ZINT process", kWaitMs)) << client->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string out = client->output();
  EXPECT_EQ(1u, countOf(out, "Connected to ZINT process\n")) << out;
  EXPECT_NE(std::string::npos, out.find("blobs 12 valid 1 0\n")) << out;
  blob_str f = blobtest::sampleBlob(0);
  char want[128];
  std::snprintf(want, sizeof want, "first %d %d %d %d %d %d %d\n", f.area, f.xcg, f.ycg, f.left, f.right,
                f.top, f.bottom);
  EXPECT_NE(std::string::npos, out.find(want)) << out;
  EXPECT_NE(std::string::npos, out.find("tenth " + std::to_string(blobtest::sampleBlob(9).area) + " other -1 0\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("camera 175 160 160 120\n")) << out;
  EXPECT_EQ(1u, countOf(out, "Disconnecting from ZINT process")) << out;
  EXPECT_TRUE(server.waitClientOpen(false, kWaitMs));
  EXPECT_EQ(1, server.connections());
  EXPECT_EQ(std::string::npos, server.requests().find('1'));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(BlobClientE2E, SilentServerHoldsEachRunAtMostTwoSeconds) {
  FakeZintServer server;  // accepts, never answers
  std::string dir;
  auto client = headless(server,
                         "qvZintConnectFlag = 1;\n"
                         "act stopper() { wait 50; qvZintConnectFlag = 0; print \"flag cleared\"; }\n"
                         "start stopper();\n",
                         &dir);
  std::chrono::steady_clock::time_point connected, first, second, cleared, gone;
  ASSERT_TRUE(waitCount(*client, "Connected to ZINT process", 1, kWaitMs, &connected)) << client->output();
  ASSERT_TRUE(waitCount(*client, "Problems receiving blob stats", 1, 4000, &first)) << client->output();
  ASSERT_TRUE(waitCount(*client, "Problems receiving blob stats", 2, 4000, &second)) << client->output();
  EXPECT_GE(msBetween(connected, first), 1800);
  EXPECT_LE(msBetween(connected, first), 2600);
  EXPECT_LE(msBetween(first, second), 2600);
  ASSERT_TRUE(waitCount(*client, "flag cleared", 1, 8000, &cleared)) << client->output();
  ASSERT_TRUE(waitCount(*client, "Disconnecting from ZINT process", 1, 4000, &gone)) << client->output();
  EXPECT_LE(msBetween(cleared, gone), 2600);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(1u, countOf(client->output(), "Disconnecting from ZINT process"));
  // The single request was never answered and none followed it.
  EXPECT_EQ("0", server.requests());
  EXPECT_TRUE(client->running());
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Every plug-in is loaded with global symbols: one loaded before the blob client has a
// `comm` and an `address` of its own, one loaded after it a zintDecode of its own, and
// all three work.
TEST(BlobClientE2E, PluginsWithTheSameGlobalNamesKeepTheirOwn) {
  FakeZintServer server;
  server.setRepeat(true);
  server.push(blobtest::channel0Frame(2));
  std::string dir;
  auto client = headless(server,
                         "act watch() {\n"
                         "  int t = 0;\n"
                         "  qvZintConnectFlag = 1;\n"
                         "  while (qvNumBlobs(0) < 1 && t < 300) { wait 1; t += 1; }\n"
                         "  blob b = qvGetBlob(0, 1);\n"
                         "  print \"blobs \", qvNumBlobs(0), \" area \", b.area;\n"
                         "  print \"decoys \", decoy_before(), \" \", decoy_after();\n"
                         "  qvZintConnectFlag = 0;\n"
                         "}\n"
                         "start watch();\n",
                         &dir, {"libblob_decoy_before.so", "libblobclient.so", "libblob_decoy_after.so"});
  ASSERT_TRUE(client->wait_for_output("decoys ", 2 * kWaitMs)) << client->output();
  ASSERT_TRUE(client->wait_for_output("Disconnecting from ZINT process", kWaitMs)) << client->output();
  std::string out = client->output();
  EXPECT_NE(std::string::npos,
            out.find("blobs 2 area " + std::to_string(blobtest::sampleBlob(1).area) + "\n"))
      << out;
  size_t at = out.find("decoys ");
  ASSERT_NE(std::string::npos, at) << out;
  int before = -1, after = -1;
  ASSERT_EQ(2, std::sscanf(out.c_str() + at, "decoys %d %d", &before, &after)) << out;
  EXPECT_EQ(3, before);
  EXPECT_EQ(4, after);
  EXPECT_EQ(1, server.connections());
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(BlobClientE2E, MainWindowShowsTheFirstBlobAsARedCircle) {
  FakeZintServer server;
  setenv("VELMORA_ZINT_PORT", std::to_string(server.port()).c_str(), 1);
  fltkwin_test::ClientSession s("load \"" + testsupport::lib_dir() + "/libblobclient.so\";\nqvZintConnectFlag = 1;\n",
                                false);
  ASSERT_TRUE(s.ready()) << s.failure();
  ASSERT_TRUE(s.waitForText("Connected to ZINT process", kWaitMs)) << s.client().output();
  // The robot, once the window has drawn it.
  double xBefore = 0, xDuring = 0;
  int before = redPixels(s, &xBefore);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
       before <= 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    before = redPixels(s, &xBefore);
  }
  ASSERT_GT(before, 0);
  // A few redraws more, so that the count is the settled picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  before = redPixels(s, &xBefore);

  // Straight ahead: 40 columns wide gives 175 * 160 / 40 = 700 mm.
  blob_str b = blobtest::sampleBlob(0);
  b.xcg = 80;
  b.left = 60;
  b.right = 100;
  server.setRepeat(true);
  server.push(blobtest::header({{0, 1}}) + blobtest::record(b));
  int during = -1;
  // A circle 200 mm across is about ten pixels wide at the window's first scale.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
       during < before + 15 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    during = redPixels(s, &xDuring);
  }
  s.screenshot("blobclient_first_blob.png");
  EXPECT_GE(during, before + 15) << "red pixels before " << before;
  // Ahead of the robot, which faces right.
  EXPECT_GT(xDuring, xBefore + 3);

  // A frame without blobs takes the circle away again.
  server.push(blobtest::header({}));
  int after = during;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
       after > before + 3 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = redPixels(s);
  }
  EXPECT_LE(after, before + 3) << "red pixels with the blob " << during;
}
