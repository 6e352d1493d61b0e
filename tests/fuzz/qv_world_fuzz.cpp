// Fuzz target: the core library's world-file reader, as a world load from a script does
// it (the map replaced by the file's walls).
#include <cstddef>
#include <cstdint>

#include "Kestrin.h"
#include "QvArtifact.h"
#include "silent_stream.h"
#include "temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzqv::silence();
  const char* path = fuzzfile::write(data, size);
  if (kestrin::loadWorldFile(path, true) != 0) return 0;
  // Read as a map reader does; the next load frees this list.
  QvArtifactList::current()->Bounds();
  return 0;
}
