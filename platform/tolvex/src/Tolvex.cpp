/*
 * Shutdown ends the robots and then every thread. getDirectory finds the library's directory from
 * the TOLVEX environment variable or, failing that, from /etc/Tolvex.
 */
#include "Tolvex.h"

#include <cstdlib>
#include <fstream>

#include "RobotRegistry.h"

void Tolvex::shutdown() {
  // Robots first: each ends its cycle and closes its connection.
  zr_internal::stopAllRobots();
  ZrThread::stopAll();
}

std::string Tolvex::getDirectory() {
  const char *env = std::getenv("TOLVEX");
  if (env != nullptr && env[0] != '\0') return env;
  std::ifstream in("/etc/Tolvex");
  if (!in) return "";
  std::string line;
  char buffer[1025];
  in.read(buffer, 1024);
  line.assign(buffer, static_cast<size_t>(in.gcount()));
  // Only the first line counts: the text is cut at the first CR or LF, then at any NUL, and it is
  // read only up to 1024 bytes.
  size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  end = line.find('\0');
  if (end != std::string::npos) line.resize(end);
  return line;
}
