// The simulator's start-up and client links as a user meets them: the local socket,
// a serial line (a pty pair stands in for the device), port and option errors, the
// inactivity timeout, and a missing display or font.
#include "sim_test_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace simtest;

namespace {

std::string title_of_sim(const std::string& display) {
  return testsupport::run_with_display(display,
                                       "xdotool search --name '^Brennsim' getwindowname 2>/dev/null");
}

// Waits until some simulator window title contains `text`.
bool wait_title(const std::string& text, int timeout_ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    if (title_of_sim(xvfb().display()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Reads a client's close-and-reconnect round on an open link.
void serve_twice(const std::function<std::unique_ptr<SimClient>()>& connect) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("client " + std::to_string(round));
    auto c = connect();
    ASSERT_TRUE(c->ok());
    ASSERT_TRUE(c->open());
    auto st = c->status(10000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size(), 26u);
    ASSERT_TRUE(c->cmd_int(2, 1));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (c->packet(500) && std::chrono::steady_clock::now() < end) {
    }
  }
}

TEST(Link, LocalSocketFromTheEnvironmentReplacesAStaleFileAndServesClientAfterClient) {
  std::string dir = testsupport::make_temp_dir("simlocal");
  std::string path = dir + "/robot";
  // A stale socket file from an earlier run.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(stale);

  Sim sim;
  sim.start({sim_path(), "-t", "local"}, {{"VELMORA_COMPIPE", path}});
  ASSERT_TRUE(sim.proc->wait_for_output("Local connection", 30000)) << sim.output();
  serve_twice([&] { return std::make_unique<SimClient>(testsupport::connect_unix(path, 30000)); });
  EXPECT_TRUE(wait_title("Brennsim:  " + path + "  -- "));

  // The exit request takes the socket file with it.
  auto c = std::make_unique<SimClient>(testsupport::connect_unix(path, 30000));
  ASSERT_TRUE(c->sync());
  ASSERT_TRUE(c->cmd(62));
  ASSERT_TRUE(sim.proc->wait_exit(15000));
  EXPECT_EQ(sim.proc->exit_status(), 0);
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "socket file left behind";
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Link, SerialLineServesClientAfterClient) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string device = ptsname(master);

  Sim sim;
  sim.start({sim_path(), "-t", "tty", "-p", device}, {});
  // The line is set raw during start-up; the title comes after that.
  ASSERT_TRUE(wait_title("Brennsim:  " + device + "  -- ")) << sim.output();
  serve_twice([&] { return std::make_unique<SimClient>(dup(master)); });
  EXPECT_TRUE(sim.proc->running());
  close(master);
}

TEST(Link, IllegalPortTypeEndsTheProgramAfterAMessage) {
  Sim sim;
  sim.start({sim_path(), "-t", "udp"}, {});
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(sim.proc->wait_exit(30000));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
  EXPECT_EQ(sim.proc->exit_status(), 0);
  EXPECT_GE(ms, 1900) << "the message stays up for 2 s";
  EXPECT_NE(sim.output().find("Illegal port type, use tty or local or tcp\n"), std::string::npos);
}

TEST(Link, InactivityTimeoutWhileWaitingAndWhileConnected) {
  {
    auto sim = Sim::tcp({"-timeout", "-1"});  // the absolute value counts
    ASSERT_TRUE(sim->proc->wait_exit(30000)) << "no client within 1 s";
    EXPECT_EQ(sim->proc->exit_status(), 0);
    EXPECT_NE(sim->output().find("Timeout value has been exceeded: simulator exiting.\n"),
              std::string::npos);
  }
  auto sim = Sim::tcp({"-timeout", "1"});
  auto c = sim->connect();
  ASSERT_TRUE(c->sync());
  // Valid packets keep it alive...
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(c->cmd(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(sim->proc->running());
  // ...silence ends it.
  ASSERT_TRUE(sim->proc->wait_exit(30000));
  EXPECT_EQ(sim->proc->exit_status(), 0);
}

TEST(Link, PortFromTheEnvironmentAndOptionMistakes) {
  int port = testsupport::free_tcp_port();
  Sim sim;
  sim.port = port;
  sim.start({sim_path(), "-x", "5", "-s"}, {{"VELMORA_TCP_PORT", std::to_string(port)}});
  auto c = sim.connect();
  ASSERT_TRUE(c->open());
  EXPECT_TRUE(c->status());
  EXPECT_TRUE(wait_title("Brennsim:  Tcp port " + std::to_string(port) + "  -- dravik server [tz5w]"));
  std::string out = sim.output();
  EXPECT_NE(out.find("Unknown option: -x\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unknown option: 5"), std::string::npos) << "the value goes with its option";
  EXPECT_NE(out.find("Option without a value: -s"), std::string::npos) << out;
  EXPECT_NE(out.find("Processed qm7r.p"), std::string::npos) << "the default robot: " << out;
  ASSERT_TRUE(c->cmd(62));
  EXPECT_TRUE(sim.proc->wait_exit(15000));
}

TEST(Link, SilentClientFailsTheHandshakeAndTheNextIsServed) {
  auto sim = Sim::tcp();
  auto silent = sim->connect();
  ASSERT_TRUE(silent->ok());
  // 5 s without a byte: the simulator gives up on it and hangs up.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent->packet(9000));
  auto s = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
               .count();
  EXPECT_GE(s, 4500);
  EXPECT_LT(s, 8900) << "hung up, not timed out by the test";
  auto next = sim->connect();
  EXPECT_TRUE(next->open());
  EXPECT_TRUE(next->status());
}

TEST(Link, TopDirectoryTooLongIsRefused) {
  Sim sim;
  sim.port = testsupport::free_tcp_port();
  sim.start({sim_path(), "-p", std::to_string(sim.port)}, {{"TOLVEX", "/tmp/" + std::string(120, 'd')}});
  ASSERT_TRUE(sim.proc->wait_for_output("Top directory too long", 30000)) << sim.output();
  EXPECT_TRUE(sim.proc->wait_for_output("Can't open qm7r", 30000)) << "no parameter directory";
  auto c = sim.connect();
  EXPECT_TRUE(c->open()) << "the simulator runs on its defaults";
}

TEST(Link, LinksThatCannotOpenEndTheProgramWithTheirMessage) {
  // A TCP port that another program holds: a listening socket of the test's own.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(held, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string port = std::to_string(ntohs(a.sin_port));

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> texts;
  } cases[] = {
      {{"-p", port}, {"bind: Address already in use", "Couldn't open FENNICK tcp service"}},
      {{"-t", "local", "-p", "/tmp/" + std::string(150, 'p')},
       {"Socket path too long", "Couldn't open FENNICK unix service"}},
      {{"-t", "tty", "-p", "/nonexistent/tty"}, {"Couldn't open TTY port /nonexistent/tty"}},
      {{"-p", "abc"}, {"Unknown serv trobot/tcp. No default port given", "Couldn't open FENNICK tcp service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Sim sim;
    std::vector<std::string> argv = {sim_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    sim.start(argv, {});
    // It can serve no client: it ends at start-up instead of waiting for one.
    ASSERT_TRUE(sim.proc->wait_exit(30000)) << sim.output();
    EXPECT_NE(sim.proc->exit_status(), 0);
    EXPECT_LT(sim.proc->exit_status(), 128) << "ended by a signal";
    for (const auto& t : c.texts) EXPECT_NE(sim.output().find(t), std::string::npos) << t << "\n" << sim.output();
  }
  close(held);
}

TEST(Link, StartUpFilesThatCannotBeUsedAreReportedOnStandardOutput) {
  {
    // In the window the parameter file's message replaces the world's at once.
    auto sim = Sim::tcp({"-w", "nosuch.wld"});
    ASSERT_TRUE(sim->proc->wait_for_output("port number:", 30000)) << sim->output();
    EXPECT_NE(sim->output().find("Can't open nosuch.wld\n"), std::string::npos) << sim->output();
  }
  // A robot radius below zero is refused and the robot keeps its own: driven straight
  // at a wall 2000 mm ahead it stops with its centre 250 mm short of the wall, instead
  // of passing through it.
  std::string dir = testsupport::make_temp_dir("simstart");
  write_text(dir + "/neg.p", "RobotRadius -5\n");
  write_text(dir + "/wall.wld", "width 8000\nheight 8000\n3000 0 3000 8000\nposition 1000 4000 0\n");
  auto sim = Sim::tcp({"-w", dir + "/wall.wld", "-r", dir + "/neg.p"});
  auto c = sim->connect();
  ASSERT_TRUE(c->open());
  EXPECT_NE(sim->output().find("RobotRadius -5 refused: it must be a positive number; kept 250\n"),
            std::string::npos)
      << sim->output();
  ASSERT_TRUE(c->cmd(4));             // motors on
  ASSERT_TRUE(c->cmd_int(11, 800));  // forward, 800 mm/s
  double x = 0;
  for (int i = 0; i < 45; ++i) {  // 4.5 s: 3600 mm unhindered
    auto p = c->status();
    ASSERT_TRUE(p);
    x = sint(*p, 1) * 0.785;
  }
  ASSERT_TRUE(c->cmd_int(11, 0));
  EXPECT_GT(x, 1650);
  EXPECT_LT(x, 1800);
  ASSERT_TRUE(c->cmd(62));
  EXPECT_TRUE(sim->proc->wait_exit(15000));
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Link, MissingDisplayOrFontEndsWithAMessageAndAStatus) {
  {
    Sim sim;
    sim.start({sim_path(), "-p", std::to_string(testsupport::free_tcp_port())}, {{"DISPLAY", ":4999"}});
    ASSERT_TRUE(sim.proc->wait_exit(30000));
    EXPECT_NE(sim.proc->exit_status(), 0);
    EXPECT_LT(sim.proc->exit_status(), 128) << "ended by a signal";
    EXPECT_NE(sim.output().find("Can't open display"), std::string::npos) << sim.output();
  }
  // A server whose font path holds only the built-in fonts lacks the bold read-out font.
  testsupport::XvfbServer bare("640x480x24");
  Display* d = XOpenDisplay(bare.display().c_str());
  ASSERT_TRUE(d);
  char builtins[] = "built-ins";
  char* path[] = {builtins};
  XSetFontPath(d, path, 1);
  XSync(d, False);
  Sim sim;
  sim.start({sim_path(), "-p", std::to_string(testsupport::free_tcp_port())}, {{"DISPLAY", bare.display()}});
  ASSERT_TRUE(sim.proc->wait_exit(30000));
  EXPECT_EQ(sim.proc->exit_status(), 255);
  EXPECT_NE(sim.output().find("can't find font\n"), std::string::npos) << sim.output();
  XCloseDisplay(d);
}

}  // namespace
