/*
 * Trims, cuts and case-maps UTF-8 text, with ICU supplying the character data. Trimming and
 * cutting return views into the caller's bytes, which must outlive the result, while both case
 * mappings build a new String through map_case. Ill-formed bytes end a trim and are kept.
 */
#include "util/unicode.h"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zv::unicode {
namespace {

// ICU's static case mapping of the root locale (""): no shared object, so
// any thread may call it.
using CaseFn = int32_t (*)(const char*, uint32_t, const char*, int32_t, char*, int32_t, icu::Edits*, UErrorCode&);

String map_case(std::string_view s, CaseFn fn, bool upper) {
  String out;
  if (s.empty()) return out;
  if (s.size() > static_cast<size_t>(INT32_MAX / 4)) {
    // Beyond ICU's lengths: ASCII letters only.
    out.assign(s.data(), s.size());
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  // Most texts keep their length; a second call gets the exact size.
  const auto len = static_cast<int32_t>(s.size());
  // The 16 spare bytes absorb small growth without a second call. On overflow ICU still returns
  // the full length needed, which sizes the retry.
  out.resize(s.size() + 16);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = fn("", 0, s.data(), len, out.data(), static_cast<int32_t>(out.size()), nullptr, err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    // ICU functions return at once when the error code passed in already holds a failure, so it is
    // cleared before the retry.
    err = U_ZERO_ERROR;
    n = fn("", 0, s.data(), len, out.data(), static_cast<int32_t>(out.size()), nullptr, err);
  }
  // A failed mapping gives back the input unchanged rather than a partial result.
  if (U_FAILURE(err) || n < 0) {
    out.assign(s.data(), s.size());
    return out;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

bool is_white_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

int32_t char_before(std::string_view s, size_t end) noexcept {
  if (end == 0 || end > s.size() || end > static_cast<size_t>(INT32_MAX)) return -1;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = static_cast<int32_t>(end);
  UChar32 c;
  // U8_PREV sets c to a negative value for an ill-formed sequence, which trim_end tests for.
  U8_PREV(p, 0, i, c);
  return c;
}

std::string_view trim_start(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) {
      if (!is_white_space(p[i])) break;
      ++i;
      continue;
    }
    // Sequences longer than INT32_MAX bytes are not trimmed past that point.
    if (i > static_cast<size_t>(INT32_MAX) - 4) break;
    int32_t j = static_cast<int32_t>(i);
    const int32_t len = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
    UChar32 c;
    U8_NEXT(p, j, len, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = static_cast<size_t>(j);
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
  size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    const int32_t c = char_before(s, end);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    // The sequence was just decoded as well-formed, so stepping back over its continuation bytes
    // lands on its lead byte. For a final U+00A0 (C2 A0), end drops by 2.
    size_t start = end - 1;
    while (start > 0 && !is_boundary(s, start)) --start;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view first_chars(std::string_view s, size_t n) noexcept {
  size_t i = 0;
  // Characters are found by their boundaries, without decoding: "aéb" with n = 2 gives i = 3.
  // Stray continuation bytes stay with the character before them.
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && !is_boundary(s, i)) ++i;
  }
  return s.substr(0, i);
}

String to_upper(std::string_view s) { return map_case(s, icu::CaseMap::utf8ToUpper, true); }
String to_lower(std::string_view s) { return map_case(s, icu::CaseMap::utf8ToLower, false); }

}  // namespace zv::unicode
