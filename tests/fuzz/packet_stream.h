// Turns a fuzz input into the byte stream a packet link delivers. Random bytes almost
// never carry a right checksum, so most inputs name payloads and get them framed here;
// the rest go out as they are, to reach the framing itself.
//
// Input: one mode byte, then
//   mode bit 0 set:   the bytes as they are;
//   mode bit 0 clear: records of a length byte L and L payload bytes (L cut to 253,
//                     the last record to what is left), each sent as a whole frame.
// What bit 1 means is up to the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzstream {

inline unsigned checksum(const unsigned char* p, size_t n) {
  unsigned sum = 0;
  size_t i = 0;
  for (; i + 1 < n; i += 2) sum = (sum + ((p[i] << 8) | p[i + 1])) & 0xFFFF;
  if (i < n) sum ^= p[i];
  return sum;
}

inline void append_frame(std::string* out, const unsigned char* payload, size_t n) {
  unsigned sum = checksum(payload, n);
  out->push_back(static_cast<char>(0xFA));
  out->push_back(static_cast<char>(0xFB));
  out->push_back(static_cast<char>(n + 2));
  out->append(reinterpret_cast<const char*>(payload), n);
  out->push_back(static_cast<char>(sum >> 8));
  out->push_back(static_cast<char>(sum & 0xFF));
}

inline void append_frame(std::string* out, const std::string& payload) {
  append_frame(out, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
}

inline bool raw(const uint8_t* data, size_t size) { return size > 0 && (data[0] & 1); }
inline bool flag(const uint8_t* data, size_t size) { return size > 0 && (data[0] & 2); }

inline std::string stream(const uint8_t* data, size_t size) {
  std::string out;
  if (size == 0) return out;
  if (raw(data, size)) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t i = 1;
  while (i < size) {
    size_t n = data[i++];
    if (n > 253) n = 253;
    if (n > size - i) n = size - i;
    if (n > 0) append_frame(&out, data + i, n);
    i += n;
  }
  return out;
}

// Walks the stream with the receivers' framing rules (a count below 3 is no frame, the
// checksum decides) and calls f(payload, length) for each accepted packet; stops early
// when f returns false.
template <class F>
void for_each_packet(const std::string& s, F f) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    if (p[i] != 0xFA) {
      ++i;
      continue;
    }
    if (i + 1 >= n) return;
    if (p[i + 1] != 0xFB) {
      i += 2;
      continue;
    }
    if (i + 2 >= n) return;
    unsigned count = p[i + 2];
    if (count < 3) {
      i += 3;
      continue;
    }
    if (i + 3 + count > n) return;
    const unsigned char* payload = p + i + 3;
    unsigned len = count - 2;
    unsigned sent = (payload[len] << 8) | payload[len + 1];
    i += 3 + count;
    if (sent == checksum(payload, len) && !f(payload, len)) return;
  }
}

}  // namespace fuzzstream
