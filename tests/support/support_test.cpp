// The fixtures every end-to-end test stands on: if these fail, the others mean nothing.
#include <gtest/gtest.h>

#include "net.h"
#include "process.h"
#include "xvfb.h"

#include <unistd.h>

using namespace testsupport;

// FOO reaches the shell through the env map, and exit 3 checks the WEXITSTATUS path.
TEST(Support, ChildProcessCapturesOutputAndExitStatus) {
  ChildProcess p({"/bin/sh", "-c", "echo hello-$FOO; exit 3"}, {{"FOO", "bar"}});
  ASSERT_TRUE(p.wait_exit(5000));
  EXPECT_EQ(p.exit_status(), 3);
  EXPECT_NE(p.output().find("hello-bar"), std::string::npos);
}

// Needs xdpyinfo; 1280x1024 comes from the default geometry.
TEST(Support, XvfbServesItsOwnDisplay) {
  XvfbServer x;
  int st = -1;
  std::string out = run_with_display(x.display(), "xdpyinfo | grep dimensions", &st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(out.find("1280x1024"), std::string::npos);
}

// Nothing listens on the port, so every attempt is refused and -1 comes back after about 100 ms.
TEST(Support, FreePortAcceptsNoConnectionUntilSomeoneListens) {
  int port = free_tcp_port();
  EXPECT_GT(port, 0);
  EXPECT_EQ(connect_tcp(port, 100), -1);
}
