// Another plug-in that happens to use the blob client's generic global names for things
// of its own. Loaded into the same client (every plug-in with global symbols), each of
// the two must keep using its own; DECOY_CHECK names the script function that tells.
// With DECOY_DECODES it also has a decoder of the blob client's name (left out of the
// one loaded first, so that the one loaded last can only meet the blob client's).
#include <cstring>

#include "QvKestrin.h"

namespace {
struct Thing {
  int tag;
};
Thing own{7};
}  // namespace

void* comm = &own;
const char* address = "decoy";

#ifdef DECOY_DECODES
// The blob client's decoder has this name and signature; this one gives -42.
bool zintDecode(const unsigned char*, int, int* value) {
  *value = -42;
  return true;
}
#endif

namespace {
// Bit 1: `comm` is ours; 2: `address` is ours; 4: our zintDecode runs.
int check() {
  int bits = 0;
  if (comm == &own) bits |= 1;
  if (address && std::strcmp(address, "decoy") == 0) bits |= 2;
#ifdef DECOY_DECODES
  int v = 0;
  if (zintDecode(nullptr, 0, &v) && v == -42) bits |= 4;
#endif
  return bits;
}
}  // namespace

extern "C" void qvLoadInit() { qvAddEvalFn(DECOY_CHECK, check, QV_INT, 0); }
