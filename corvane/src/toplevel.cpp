#include "toplevel.h"

#include "comm-srv.h"
#include "loadfile.h"
#include "mdisp.h"
#include "robot.h"
#include "win.h"
#include "world.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int top_argc = 0;
char** top_argv = nullptr;

static std::string load_world;
static bool have_world = false;
static std::string load_robot;
static bool have_robot = false;
static std::string port_type = "tcp";
static std::string port_name;
static bool have_port = false;
static std::string top_dir;
static int where = 0;

// More zoom steps than this would only make the view useless (1.1 to the 100th
// is a factor of about 14000).
static const int kMaxZoomCount = 100;
// The first line of the directory file is read up to this length.
static const int kTopLineMax = 1024;

// The top directory followed by "/params/" and "/worlds/" into the two directory
// buffers; false (both left empty) when either would not fit.
static bool compose_directories(const std::string& top) {
  char p[PARAM_TEXT_MAX];
  char w[WORLD_TEXT_MAX];
  int np = snprintf(p, sizeof p, "%s/params/", top.c_str());
  int nw = snprintf(w, sizeof w, "%s/worlds/", top.c_str());
  if (np < 0 || np >= static_cast<int>(sizeof p) || nw < 0 || nw >= static_cast<int>(sizeof w)) {
    printf("Top directory too long (at most %d characters): %s\n",
           static_cast<int>(sizeof w) - 9, top.c_str());
    param_dir[0] = '\0';
    world_dir[0] = '\0';
    return false;
  }
  memcpy(param_dir, p, static_cast<size_t>(np) + 1);
  memcpy(world_dir, w, static_cast<size_t>(nw) + 1);
  return true;
}

int set_directories(const char* env_variable, const char* file_name) {
  const char* v = getenv(env_variable);
  if (v && *v) {
    if (!compose_directories(v)) return 0;
    top_dir = v;
    return 1;
  }
  // Only a regular file: a FIFO or device in its place would hang the start.
  int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  char line[kTopLineMax + 1];
  ssize_t n = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, line, kTopLineMax);
  close(fd);
  if (n <= 0) return 0;
  line[n] = '\0';
  line[strcspn(line, "\r\n")] = '\0';
  if (!*line) return 0;
  if (!compose_directories(line)) return 0;
  top_dir = line;
  printf("Parameter directory is: %s\n", param_dir);
  printf("World directory is: %s\n", world_dir);
  return 1;
}

// The absolute value of an integer option, held within the int range.
static int abs_option(const std::string& value) {
  errno = 0;
  long long v = strtoll(value.c_str(), nullptr, 10);
  if (v < 0) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

void setup_sim() {
  // The toolkit removes the options it knows from the vector it is given; the
  // options are read from this copy, so they are all seen.
  std::vector<std::string> args(top_argv, top_argv + top_argc);
  setup_display_window(&top_argc, top_argv);
  scroll_to_position(0, 0);

  int zoom_count = 0;
  bool shrink_view = false;  // a "-g" was seen
  size_t i = 1;
  while (i < args.size()) {
    fflush(stdout);
    const std::string& opt = args[i];
    if (i + 1 >= args.size()) {
      smessage("Option without a value: %s", opt.c_str());
      printf("Option without a value: %s\n", opt.c_str());
      break;
    }
    const std::string& val = args[i + 1];
    if (opt == "-w") {
      load_world = val;
      have_world = true;
    } else if (opt == "-p") {
      port_name = val;
      have_port = true;
    } else if (opt == "-t") {
      port_type = val;
    } else if (opt == "-r") {
      load_robot = val;
      have_robot = true;
    } else if (opt == "-timeout") {
      timeout_value = abs_option(val);
    } else if (opt == "-s") {
      zoom_count = abs_option(val);
    } else if (opt == "-g") {
      zoom_count = abs_option(val);
      shrink_view = true;
    } else {
      smessage("Unknown option: %s\n", opt.c_str());
      printf("Unknown option: %s\n", opt.c_str());
    }
    i += 2;
  }
  if (zoom_count > kMaxZoomCount) {
    printf("Zoom count %d cut to %d\n", zoom_count, kMaxZoomCount);
    zoom_count = kMaxZoomCount;
  }
  float factor = shrink_view ? 0.9f : 1.1f;
  for (int k = 0; k < zoom_count; ++k) change_window_scale(factor);
}

static const char* env_or(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

static void cleanup_link() { shutdown_fennick_server(); }

static void setup_state() {
  set_directories("TOLVEX", "/etc/Tolvex");
  connected = 0;
  setup_sim_robot();
  setup_sim();
  if (have_world) load_file(load_world.c_str());
  load_param_file(have_robot ? load_robot.c_str() : "qm7r");
  redraw_window();

  std::string title;
  int link = 0;
  if (port_type == "local") {
    printf("Local connection");
    std::string path = have_port ? port_name : env_or("VELMORA_COMPIPE", "/tmp/robot");
    title = path;
    link = startup_fennick_server(LINK_LOCAL, path.c_str());
  } else if (port_type == "tcp") {
    std::string port = have_port ? port_name : env_or("VELMORA_TCP_PORT", "8101");
    link = startup_fennick_server(LINK_TCP, port.c_str());
    title = "Tcp port " + std::to_string(atoi(port.c_str()));
  } else if (port_type == "tty") {
    std::string device = have_port ? port_name : "/dev/cua0";
    title = device;
    link = startup_fennick_server(LINK_TTY, device.c_str());
  } else {
    smessage("Illegal port type, use tty or local or tcp");
    printf("Illegal port type, use tty or local or tcp\n");
    fflush(stdout);
    process_events();
    ms_pause(2000);
    exit(0);
  }
  if (link != 0) {
    // The link is opened only here: without it no client can ever be served, and a
    // window that waits for one would only look like a working simulator.
    printf("\n");
    fflush(stdout);
    exit(1);
  }
  // The local socket's file goes with the program however it ends.
  atexit(cleanup_link);
  fflush(stdout);

  if (!top_dir.empty())
    smessage("Dir: %s", top_dir.c_str());
  else
    message("VELMORA or Tolvex variable not defined");
  set_titlebar(title.c_str());
}

void update_and_comm() {
  process_waiting_packets();
  if (!connected) return;
  if (single_step_mode && step_wait) {
    process_waiting_packets();
    process_events();
  } else {
    step_wait = 1;
    update_sim();
    process_events();
    send_client_packets();
  }
  cycle_time();
}

void do_toplevel() {
  switch (where) {
    case 0:
      setup_state();
      where = 1;
      break;
    case 1:
      single_step_mode = 0;
      lrf_on = 0;
      check_connection();
      check_timeout(0);
      if (connected) {
        disconnect_state(1);
        where = 2;
      }
      process_events();
      yield_it(200);
      break;
    default:
      if (connected) {
        update_and_comm();
      } else {
        where = 1;
        shutdown_client();
        disconnect_state(0);
        listening_message();
      }
      check_timeout(0);
      break;
  }
}

int main(int argc, char** argv) {
  // Messages reach a log or a pipe at once, also those without a line end.
  setvbuf(stdout, nullptr, _IONBF, 0);
  // A client that vanishes must not take the simulator with it.
  signal(SIGPIPE, SIG_IGN);
  top_argc = argc;
  top_argv = argv;
  for (;;) do_toplevel();
}
