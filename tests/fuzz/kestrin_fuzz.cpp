// Fuzz target: the activity language - lexer, compiler and the run of top-level
// statements - with a few registered functions, variables and a structure, as plug-ins
// register them. Inputs that start activities or load files are skipped: activities run
// later in the core library's own thread, and a load reads whatever file it names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kestrin.h"
#include "QvKestrin.h"
#include "silent_stream.h"

namespace {

struct FRec {
  int left, right, top, bottom;
  float area;
  void* next;
};
FRec recs[3];
int fInt = 0;
float fFloat = 0;
void* fPtr = nullptr;

int fAdd(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
float fHalf(float x) { return x / 2; }
void fSet(int v) { fInt = v; }
FRec* fRec(int i) { return i >= 0 && i < 3 ? &recs[i] : nullptr; }
void fOut(float* f) {
  if (f) *f = 1.25f;
}
void* fAny() { return &recs[1]; }

void setUp() {
  fuzzqv::silence();
  int rec = qvAddEvalStruct("fRec", sizeof(FRec), &recs[0], 6, "left", &recs[0].left, QV_INT, "right",
                            &recs[0].right, QV_INT, "top", &recs[0].top, QV_INT, "bottom",
                            &recs[0].bottom, QV_INT, "area", &recs[0].area, QV_FLOAT, "next",
                            &recs[0].next, QV_PTR);
  qvAddEvalFn("fAdd", fAdd, QV_INT, 2, QV_INT, QV_INT);
  qvAddEvalFn("fHalf", fHalf, QV_FLOAT, 1, QV_FLOAT);
  qvAddEvalFn("fSet", fSet, QV_VOID, 1, QV_INT);
  qvAddEvalFn("fRec", fRec, qvTypeRef(rec), 1, QV_INT);
  qvAddEvalFn("fOut", fOut, QV_VOID, 1, QV_PTR);
  qvAddEvalFn("fAny", fAny, QV_PTR, 0);
  qvAddEvalVar("fInt", QV_INT, &fInt);
  qvAddEvalVar("fFloat", QV_FLOAT, &fFloat);
  qvAddEvalVar("fPtr", QV_PTR, &fPtr);
  qvAddEvalVar("fFirst", rec, &recs[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("start") != std::string::npos || text.find("load") != std::string::npos) return 0;
  kestrin::runText(text, "fuzz", true, 0);
  return 0;
}
