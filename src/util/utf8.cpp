/*
 * Checks and repairs UTF-8 with one shared rule, sequence_length, which judges the sequence at a
 * position. valid_utf8 stops at the first invalid one, while decode_lossy replaces it and resumes
 * after the bytes reported as consumed.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace zv {
namespace {

// Length of the valid sequence at p (1..4), or 0 when it is invalid; on
// failure `consumed` is the length of the maximal invalid subpart (>= 1).
size_t sequence_length(const unsigned char* p, size_t avail, size_t& consumed) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t need;
  // Only the second byte has a narrower range after some lead bytes: E0 and F0 raise the lower
  // bound against overlong forms, ED lowers the upper one against surrogates, and F4 lowers it to
  // stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  size_t i = 1;
  for (; i < need; ++i) {
    if (i >= avail) {
      consumed = i;
      return 0;
    }
    const unsigned char b = p[i];
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not consumed, as it may start a valid sequence: E2 82 41 gives
      // consumed = 2, so decode_lossy writes one U+FFFD and then "A".
      consumed = i;
      return 0;
    }
  }
  return need;
}

}  // namespace

bool valid_utf8(const char* data, size_t len) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < len) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= len) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A set top bit marks a non-ASCII byte somewhere in the word; the code below then advances
      // to it.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= len) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t consumed = 0;
    size_t n = sequence_length(p + i, len - i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

String decode_lossy(const char* data, size_t len) {
  String out;
  out.reserve(len);
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < len) {
    size_t consumed = 0;
    size_t n = sequence_length(p + i, len - i, consumed);
    if (n) {
      out.append(data + i, n);
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += consumed;
    }
  }
  return out;
}

String decode_c_string(const char* s) { return decode_lossy(s, std::strlen(s)); }

}  // namespace zv
