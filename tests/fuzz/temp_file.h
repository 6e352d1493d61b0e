// The world-file readers take a path: each input is written to one scratch file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzfile {

inline const std::string& path() {
  static const std::string p = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora_fuzz_XXXXXX";
    int fd = mkstemp(&t[0]);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(path().c_str()); });
    return t;
  }();
  return p;
}

inline const char* write(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path().c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path().c_str();
}

}  // namespace fuzzfile
