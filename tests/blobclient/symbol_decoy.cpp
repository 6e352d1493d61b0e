// Another plug-in that happens to use names of the blob client's for things of its own.
// Loaded into the same client (every plug-in with global symbols), each of the two must
// keep using its own; DECOY_CHECK names the script function that tells. The one loaded
// before the blob client has the globals `comm` and `address`; the one loaded after it
// (DECOY_DECODES) has a decoder of the blob client's name and signature.
#include <cstring>

#include "QvKestrin.h"

#ifdef DECOY_DECODES

bool zintDecode(const unsigned char*, int, int* value) {
  *value = -42;
  return true;
}

namespace {
// 4 when our own decoder runs.
int check() {
  int v = 0;
  return zintDecode(nullptr, 0, &v) && v == -42 ? 4 : 0;
}
}  // namespace

#else

namespace {
struct Thing {
  int tag;
};
Thing own{7};
}  // namespace

void* comm = &own;
const char* address = "decoy";

namespace {
// Bit 1: `comm` is still ours; 2: `address` is.
int check() {
  int bits = 0;
  if (comm == &own) bits |= 1;
  if (address && std::strcmp(address, "decoy") == 0) bits |= 2;
  return bits;
}
}  // namespace

#endif

extern "C" void qvLoadInit() { qvAddEvalFn(DECOY_CHECK, check, QV_INT, 0); }
