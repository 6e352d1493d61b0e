// Messages and interpreter streams: qvMessage hands each text to the default stream,
// or to standard output while no stream is the default.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Kestrin.h"
#include "QvKestrin.h"

namespace {

// Registry of every stream and the current default, shared by messages and by stream construction
// and destruction.
struct Streams {
  // Re-entrant: a stream's AddOutput may itself report a message.
  std::recursive_mutex mu;
  std::vector<QvKestrinStream*> byIndex;  // index -> stream, null once destroyed
  QvKestrinStream* def = nullptr;
};

// Allocated once and never freed, so it stays usable while other statics are being destroyed.
Streams& streams() {
  static Streams* s = new Streams;
  return *s;
}

// Runs under the lock, which the stream destructor also takes, so the default cannot be destroyed
// partway through a call.
void output(const std::string& text) {
  Streams& s = streams();
  std::lock_guard<std::recursive_mutex> l(s.mu);
  if (s.def) {
    s.def->AddOutput(text.c_str());
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

// Formats into a 512-byte buffer first. When the text is longer, vsnprintf reports the length n,
// and the copied argument list formats again into n + 1 bytes, which are then trimmed to n. If
// formatting fails, the raw format is printed. A newline is always appended.
void qvMessage(const char* format, ...) {
  if (format == nullptr) return;
  char small[512];
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string text;
  if (n < 0) {
    text = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, n);
  } else {
    text.resize(n + 1);
    std::vsnprintf(&text[0], text.size(), format, ap2);
    text.resize(n);
  }
  va_end(ap2);
  text += '\n';
  output(text);
}

void qvSetDefaultOutput(int index) {
  Streams& s = streams();
  std::lock_guard<std::recursive_mutex> l(s.mu);
  // An out-of-range index, or the slot of a destroyed stream, leaves no default, so messages go to
  // standard output.
  s.def = index >= 0 && index < static_cast<int>(s.byIndex.size()) ? s.byIndex[index] : nullptr;
}

// Indexes are handed out in order and never reused. A history length that is not positive becomes
// 100.
QvKestrinStream::QvKestrinStream(int historyLength)
    : historyLength_(historyLength > 0 ? historyLength : 100), historyPos_(0) {
  Streams& s = streams();
  std::lock_guard<std::recursive_mutex> l(s.mu);
  index_ = static_cast<int>(s.byIndex.size());
  s.byIndex.push_back(this);
}

QvKestrinStream::~QvKestrinStream() {
  Streams& s = streams();
  std::lock_guard<std::recursive_mutex> l(s.mu);
  // The slot is nulled rather than erased so that the other streams keep their indexes.
  s.byIndex[index_] = nullptr;
  if (s.def == this) s.def = nullptr;
}

QvKestrinStream* QvKestrinStream::GetDefaultStream() {
  Streams& s = streams();
  std::lock_guard<std::recursive_mutex> l(s.mu);
  return s.def;
}

void QvKestrinStream::AddOutput(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void QvKestrinStream::AddOutputFlush() { std::fflush(stdout); }

// Non-blank lines join the history, and the oldest is dropped beyond historyLength_. The position
// resets to one past the end, so GetHistory(-1) returns the newest line.
void QvKestrinStream::AddInput(const char* line) {
  if (line == nullptr) return;
  std::string text(line);
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    history_.push_back(text);
    if (static_cast<int>(history_.size()) > historyLength_) history_.erase(history_.begin());
  }
  historyPos_ = static_cast<int>(history_.size());
  // A typed command may leave out its final semicolon.
  size_t last = text.find_last_not_of(" \t\r\n");
  // For example, "x = 1" runs as "x = 1\n;". Lines ending in ; or } run unchanged.
  if (last != std::string::npos && text[last] != ';' && text[last] != '}') text += "\n;";
  kestrin::runText(text, "command", true, 0);
}

// The position moves within −1 to n, so stepping past either end returns null, and one step back
// returns the end line. The pointer is valid until the next call.
const char* QvKestrinStream::GetHistory(int dir) {
  int n = static_cast<int>(history_.size());
  if (dir < 0) historyPos_ = historyPos_ > -1 ? historyPos_ - 1 : -1;
  else if (dir > 0) historyPos_ = historyPos_ < n ? historyPos_ + 1 : n;
  if (historyPos_ < 0 || historyPos_ >= n) return nullptr;
  historyLine_ = history_[historyPos_];
  return historyLine_.c_str();
}
