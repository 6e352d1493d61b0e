/*
 * Locates the test inputs and outputs through environment variables, falling back to relative
 * names. make_temp_dir creates a unique folder under /tmp and throws when it cannot.
 */
#include "test_env.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {

static std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An empty value counts as unset.
  return v && *v ? v : fallback;
}

std::string bin_dir() { return env_or("VELMORA_BIN_DIR", "bin"); }
std::string lib_dir() { return env_or("VELMORA_LIB_DIR", "lib"); }
std::string data_dir() { return env_or("VELMORA_DATA_DIR", "data"); }

std::string artifact_dir() {
  std::string d = env_or("VELMORA_ARTIFACT_DIR", "artifacts");
  // An existing folder is left as it is.
  mkdir(d.c_str(), 0755);
  return d;
}

std::string make_temp_dir(const std::string& tag) {
  std::string templ = "/tmp/velmora-" + tag + "-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so templ already holds the created path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

}  // namespace testsupport
