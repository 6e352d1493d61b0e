// Runs a fuzz target over files and folders of inputs (each folder's files in name
// order), as the fuzzer would run them once each. A finding fails the run the way it
// failed the fuzzer: the sanitizers end the process.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool run(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "running %s (%zu bytes)\n", file.c_str(), bytes.size());
  // A copy of its own, so that a read past the input's end shows.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  uint8_t* p = data.empty() ? nullptr : new uint8_t[data.size()];
  std::copy(data.begin(), data.end(), p);
  LLVMFuzzerTestOneInput(p, data.size());
  delete[] p;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s corpus-folder-or-file...\n", argv[0]);
    return 2;
  }
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::vector<std::string> files;
    if (isDir(arg)) {
      DIR* d = opendir(arg.c_str());
      if (!d) {
        std::fprintf(stderr, "cannot open %s\n", arg.c_str());
        return 1;
      }
      while (dirent* e = readdir(d)) {
        std::string path = arg + "/" + e->d_name;
        struct stat st;
        if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
      }
      closedir(d);
      std::sort(files.begin(), files.end());
      if (files.empty()) {
        std::fprintf(stderr, "no inputs in %s\n", arg.c_str());
        return 1;
      }
    } else {
      files.push_back(arg);
    }
    for (const std::string& f : files) {
      if (!run(f)) return 1;
      ++count;
    }
  }
  std::fprintf(stderr, "%d inputs run\n", count);
  return 0;
}
