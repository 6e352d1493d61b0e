// Test plug-in A: registers a script function and a variable, and exports a function
// that plug-in B resolves from the process.
#include "QvKestrin.h"

extern "C" int qvtest_a_value() { return 41; }

int qvtest_a_inits = 0;

extern "C" void qvLoadInit() {
  ++qvtest_a_inits;
  qvAddEvalFn("paValue", qvtest_a_value, QV_INT, 0);
  qvAddEvalVar("paInits", QV_INT, &qvtest_a_inits);
}
