// Unicode character data from ICU: the White_Space property and the default
// (root locale) full case mappings, special casings included (ß -> SS,
// ſ -> S, İ -> i̇). Hand-made tables would drift from the standard; ICU is
// the maintained source of both.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/alloc.h"

namespace zv::unicode {

// The White_Space property (tab .. carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) noexcept;

// The character that ends at byte `end` of `s`, or -1 when the bytes before
// `end` are not a well-formed UTF-8 sequence (or `end` is 0).
int32_t char_before(std::string_view s, size_t end) noexcept;

// Removes White_Space characters from the start, from the end, or both.
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
inline std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

// The first `n` characters of `s` (all of it when it is shorter).
std::string_view first_chars(std::string_view s, size_t n) noexcept;

// Full upper-case and lower-case mappings of UTF-8 text. Ill-formed bytes
// are passed through as they are.
String to_upper(std::string_view s);
String to_lower(std::string_view s);

// Character boundaries: a byte position at either end of the text or at a
// byte that is not a UTF-8 continuation byte (0x80..0xBF).
inline bool is_boundary(std::string_view s, size_t pos) noexcept {
  return pos == 0 || pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}
// The largest boundary not above `pos` / the smallest not below it.
inline size_t boundary_at_or_before(std::string_view s, size_t pos) noexcept {
  if (pos >= s.size()) return s.size();
  while (pos > 0 && !is_boundary(s, pos)) --pos;
  return pos;
}
inline size_t boundary_at_or_after(std::string_view s, size_t pos) noexcept {
  while (pos < s.size() && !is_boundary(s, pos)) ++pos;
  return pos;
}

}  // namespace zv::unicode
