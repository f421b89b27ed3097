// UTF-8 checks and decoding.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/alloc.h"

namespace zv {

// Whole-string validity (no overlongs, no surrogates, at most U+10FFFF).
bool valid_utf8(const char* data, size_t len) noexcept;
inline bool valid_utf8(std::string_view s) noexcept { return valid_utf8(s.data(), s.size()); }

// The text rule for engine strings: the bytes when valid UTF-8, else "".
inline std::string_view text_or_empty(const char* data, size_t len) noexcept {
  return valid_utf8(data, len) ? std::string_view(data, len) : std::string_view();
}

// Decodes bytes, replacing each maximal invalid subsequence by U+FFFD.
String decode_lossy(const char* data, size_t len);
// The same for a C string from the module layer: up to its first NUL byte.
String decode_c_string(const char* s);

}  // namespace zv
