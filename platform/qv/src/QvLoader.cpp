// Activity and library files: name resolution, the plug-in loader and its entry call.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "Kestrin.h"
#include "Qv.h"

namespace {

const int kMaxDepth = 16;                 // nested loads of activity files
const long kMaxActivityFile = 4L << 20;   // bytes

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& s, const char* suffix) {
  std::string x(suffix);
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The folder that holds this library: plug-ins are built and installed beside it.
std::string coreLibraryDir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&coreLibraryDir), &info) == 0 || info.dli_fname == nullptr)
    return "";
  std::string p(info.dli_fname);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// The file a name means: absolute names as they stand; relative ones in the working
// folder, then in qvLoadDirectory (then, for libraries, beside the core library).
std::string resolve(const std::string& name, bool library) {
  if (name.empty()) return "";
  if (name[0] == '/') return isRegularFile(name) ? name : "";
  // "./": the dynamic loader would look for a bare name on its library path instead.
  if (isRegularFile(name)) return name.find('/') == std::string::npos ? "./" + name : name;
  if (!qvLoadDirectory.empty() && isRegularFile(join(qvLoadDirectory, name)))
    return join(qvLoadDirectory, name);
  if (library) {
    std::string dir = coreLibraryDir();
    if (!dir.empty() && isRegularFile(join(dir, name))) return join(dir, name);
  }
  return "";
}

// A name that does not resolve: "not a regular file" when it names something else (a
// folder, a FIFO, a device) where it would have been looked for, else "cannot find".
void reportUnresolved(const std::string& name, bool library) {
  struct stat st;
  bool other = ::stat(name.c_str(), &st) == 0 ||
               (name[0] != '/' && !qvLoadDirectory.empty() &&
                ::stat(join(qvLoadDirectory, name).c_str(), &st) == 0);
  const char* what = library ? "library file" : "activity file";
  if (other)
    qvMessage("The %s %s is not a regular file", what, name.c_str());
  else
    qvMessage("Cannot find %s %s", what, name.c_str());
}

bool isLibraryName(const std::string& name) { return endsWith(name, ".so") || endsWith(name, ".dll"); }

struct Loader {
  std::recursive_mutex mu;
  std::set<std::string> loaded;  // real paths of the libraries whose entry has run
};

Loader& loader() {
  static Loader* l = new Loader;
  return *l;
}

}  // namespace

int qvLoadLibraryFile(const char* name) {
  if (name == nullptr || *name == 0) {
    qvMessage("No library file name given");
    return -1;
  }
  std::string path = resolve(name, true);
  if (path.empty()) {
    reportUnresolved(name, true);
    return -1;
  }
  char real[PATH_MAX];
  std::string key = ::realpath(path.c_str(), real) ? real : path;
  Loader& ld = loader();
  std::unique_lock<std::recursive_mutex> l(ld.mu);
  if (ld.loaded.count(key)) {
    qvMessage("Library %s is already loaded", name);
    return 0;
  }
  // Global symbols, so that plug-ins loaded later resolve against this one.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* e = ::dlerror();
    qvMessage("Cannot load library %s: %s", name, e ? e : "unknown error");
    return -1;
  }
  void* sym = ::dlsym(handle, "qvLoadInit");
  // The entry must be the library's own, not one of a library it depends on.
  struct link_map* map = nullptr;
  Dl_info info;
  bool own = sym != nullptr && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
             ::dladdr(sym, &info) != 0 && info.dli_fname != nullptr && map->l_name != nullptr &&
             std::string(info.dli_fname) == map->l_name;
  if (!own) {
    qvMessage("Library %s has no qvLoadInit", name);
    ::dlclose(handle);
    return -1;
  }
  ld.loaded.insert(key);
  // The entry runs without the loader's lock: it may wait for another thread (the
  // main window's waits for its window thread) that loads a library itself.
  l.unlock();
  std::printf("Loading library %s\n", path.c_str());
  std::fflush(stdout);
  reinterpret_cast<void (*)()>(sym)();
  return 0;
}

namespace kestrin {

int loadActivityFile(const char* name, int depth) {
  if (name == nullptr || *name == 0) {
    qvMessage("No activity file name given");
    return -1;
  }
  if (isLibraryName(name)) return qvLoadLibraryFile(name);
  // A script's world replaces the map, as the main window's world item does.
  if (endsWith(name, ".wld")) return loadWorldFile(name, true);
  if (depth > kMaxDepth) {
    qvMessage("Activity file %s: files nested too deeply", name);
    return -1;
  }
  std::string path = resolve(name, false);
  if (path.empty()) {
    reportUnresolved(name, false);
    return -1;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    qvMessage("Cannot read activity file %s", name);
    return -1;
  }
  std::ostringstream text;
  char buf[65536];
  long total = 0;
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    total += in.gcount();
    if (total > kMaxActivityFile) {
      qvMessage("Activity file %s is too large", name);
      return -1;
    }
    text.write(buf, in.gcount());
  }
  return runText(text.str(), name, false, depth);
}

}  // namespace kestrin

int qvLoadActivityFile(const char* name) { return kestrin::loadActivityFile(name, 0); }

bool qvActivityFileFound(const char* name) { return name != nullptr && !resolve(name, false).empty(); }
