/*
 * Zeroes the key and button buffers and keeps key and button handlers in two lists, skipping null
 * handlers. Position 0 appends a handler; any other value puts it first.
 */
#include "QvWin.h"

#include <cstring>

QvWin::QvWin() {
  std::memset(key_fn_buf, 0, sizeof(key_fn_buf));
  std::memset(button_fn_buf, 0, sizeof(button_fn_buf));
}

void QvWin::AddKeyHandler(QvKeyFn fn, int position) {
  if (fn != nullptr) keyFnList.Add(reinterpret_cast<void*>(fn), position);
}

void QvWin::AddButtonHandler(QvButtonFn fn, int position) {
  if (fn != nullptr) buttonFnList.Add(reinterpret_cast<void*>(fn), position);
}
