// Constants and the window hooks shared by the simulator's models.
#pragma once

constexpr double SIM_PI = 3.141592653589793;
constexpr double SIM_TWO_PI = 6.283185307179586;
constexpr double SIM_DEG_TO_RAD = 0.017453292519943295;

// The models report to the window through these. The window module fills them in when it
// creates the window; without a window (unit tests, benchmarks) they stay null and the
// models only write to standard output where they would anyway.
struct sim_display {
  void (*world_message)(const char* text);  // world label
  void (*set_titlebar)(const char* name);   // window title
  void (*update_window)();                  // per-step robot redraw
  void (*redraw_window)();                  // full redraw centred on the robot
};
inline sim_display display_hooks = {nullptr, nullptr, nullptr, nullptr};

inline void hook_world_message(const char* text) {
  if (display_hooks.world_message) display_hooks.world_message(text);
}
inline void hook_set_titlebar(const char* name) {
  if (display_hooks.set_titlebar) display_hooks.set_titlebar(name);
}
inline void hook_update_window() {
  if (display_hooks.update_window) display_hooks.update_window();
}
inline void hook_redraw_window() {
  if (display_hooks.redraw_window) display_hooks.redraw_window();
}

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens a world or parameter file for reading, but only a regular file: a FIFO or a device
// named by a client or a user would block the simulator's single thread. Null on failure.
inline std::FILE* open_regular_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
}

// Formats into a fixed text buffer, cutting what does not fit (shown texts only).
__attribute__((format(printf, 3, 4))) inline void cut_text(char* buf, std::size_t size,
                                                           const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
}
