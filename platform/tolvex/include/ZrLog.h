// The library's message channel: printf-style texts with a level, on standard output
// unless a sink has been installed.
#pragma once

class ZrLog {
 public:
  // A replacement for standard output: gets every text that passes the level, without
  // a trailing line end.
  typedef void (*Sink)(int level, const char *text, void *data);

  // Texts of a level above the current verbosity (0 at start) are dropped. A line end
  // is added unless the text ends with one.
  static void log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
  static void setLevel(int level);
  static int getLevel();
  // Installs a sink (none: back to standard output).
  static void setSink(Sink sink, void *data);
};
