// Fuzz target: the core library's world-file reader, as a world load from a script does
// it (the map replaced by the file's walls).
#include <cstddef>
#include <cstdint>

#include "Kestrin.h"
#include "QvArtifact.h"
#include "silent_stream.h"
#include "temp_file.h"

namespace {
// The walls' list of the previous input.
QvList* previous = nullptr;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzqv::silence();
  const char* path = fuzzfile::write(data, size);
  if (kestrin::loadWorldFile(path, true) != 0) return 0;
  QvArtifactList* map = QvArtifactList::current();
  map->Bounds();
  // The library keeps every list it handed out. Nothing here reads a list again once
  // it is replaced, so the walls go at once and the list at the next load, or millions
  // of runs would fill the memory.
  delete previous;
  previous = map->Artifacts();
  for (int i = 0; i < previous->getNum(); ++i) delete static_cast<QvArtifact*>(previous->getObjs()[i]);
  return 0;
}
