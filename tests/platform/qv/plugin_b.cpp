// Test plug-in B: uses a symbol of plug-in A, so it loads only after A.
#include "QvKestrin.h"

extern "C" int qvtest_a_value();

static int pbValue() { return qvtest_a_value() + 1; }

extern "C" void qvLoadInit() { qvAddEvalFn("pbValue", pbValue, QV_INT, 0); }
