// The folder of the running program, where the build puts the programs a benchmark
// starts beside it.
#pragma once
#include <unistd.h>

#include <string>

inline std::string ownDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string s(path);
  return s.substr(0, s.rfind('/'));
}
