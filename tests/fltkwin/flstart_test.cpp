// The plug-in entry's wait for the window thread: while the robot lock is held
// elsewhere the main frame cannot be built, and the entry gives up after 10 s with
// its message; the window thread builds the frame once the lock is free.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "Qv.h"
#include "flframe.h"
#include "capture_stream.h"
#include "display_env.h"

namespace {

const auto* g_display = ::testing::AddGlobalTestEnvironment(new fltkwin_test::DisplayEnv);


bool started() {
  flushTask->lock();
  bool s = flushTask->started;
  flushTask->unlock();
  return s;
}

TEST(PluginEntry, GivesUpWaitingForTheMainFrameAfterTenSeconds) {
  using clock = std::chrono::steady_clock;
  Qv::init();
  CaptureStream out;
  ZrRobot* robot = Qv::robot();
  ASSERT_NE(robot, nullptr);

  robot->lock();
  auto t0 = clock::now();
  qvLoadInit();
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
  EXPECT_FALSE(started());
  EXPECT_EQ(QvFr::Current(), nullptr);
  robot->unlock();
  // 10 s of polling, then a 2 s pause.
  EXPECT_GE(waited, 11900);
  EXPECT_LT(waited, 20000);
  EXPECT_EQ(out.peek(), "Aysnc Drawing took too long to start up, probable problem.\n");

  // The window thread goes on and builds the main frame.
  auto end = clock::now() + std::chrono::seconds(20);
  while (!started() && clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(started());
  auto* frame = dynamic_cast<QvMainFrame*>(QvFr::Current());
  ASSERT_NE(frame, nullptr);
  EXPECT_STREQ(frame->label(), "Velmora main window");
  EXPECT_NE(frame->actWin, nullptr);

  // The exit flag ends the window thread.
  Qv::isExited = true;
  flushTask->stopRunning();
  EXPECT_TRUE(flushTask->join(5000));
}

}  // namespace
