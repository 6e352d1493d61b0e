/*
 * Formats log messages and passes those at or below the set level to a sink callback if one is
 * set, or to stdout otherwise. One mutex guards the level and the sink, and formatting is done
 * before it is taken.
 */
#include "ZrLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex logMutex;
int logLevel = 0;
ZrLog::Sink logSink = nullptr;
void *logSinkData = nullptr;
}  // namespace

void ZrLog::log(int level, const char *format, ...) {
  if (format == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  // The sizing pass consumes a va_list, so it uses a copy and keeps the original for the filling
  // pass.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);

  std::lock_guard<std::mutex> guard(logMutex);
  if (level > logLevel) return;
  // A sink gets the text with trailing newlines stripped; stdout gets a newline added when the
  // text lacks one.
  if (logSink != nullptr) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    logSink(level, text.c_str(), logSinkData);
    return;
  }
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void ZrLog::setLevel(int level) {
  std::lock_guard<std::mutex> guard(logMutex);
  logLevel = level;
}

int ZrLog::getLevel() {
  std::lock_guard<std::mutex> guard(logMutex);
  return logLevel;
}

void ZrLog::setSink(Sink sink, void *data) {
  std::lock_guard<std::mutex> guard(logMutex);
  logSink = sink;
  logSinkData = data;
}
