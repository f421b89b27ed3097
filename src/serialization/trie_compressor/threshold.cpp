/*
 * Parses the threshold text digit by digit, falling back to the default on any malformed value,
 * and keeps the result for the process.
 */
#include "serialization/trie_compressor/threshold.h"

#include <cstdlib>
#include <string_view>

#include "util/utf8.h"

namespace zv {

uint64_t parse_calltree_threshold(const char* value) {
  constexpr uint64_t kDefault = 100;
  if (!value) return kDefault;
  std::string_view s(value);
  if (!valid_utf8(s)) return kDefault;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefault;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefault;
    // 18446744073709551615 still fits; one more overflows the addition and yields the default, not
    // a wrapped value.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return kDefault;
  }
  return v;
}

uint64_t calltree_threshold_us() {
  static const uint64_t value = parse_calltree_threshold(std::getenv("ZORVANTA_CALLTREE_THRESHOLD_US"));
  return value;
}

}  // namespace zv
