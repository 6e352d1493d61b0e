#include "QvFr.h"

QvFr* QvFr::_current = nullptr;

// Set by the window thread, read by loading threads and scripts: atomic accesses.
QvFr* QvFr::Current() { return __atomic_load_n(&_current, __ATOMIC_ACQUIRE); }

void QvFr::Current(QvFr* frame) { __atomic_store_n(&_current, frame, __ATOMIC_RELEASE); }
