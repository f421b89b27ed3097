// Saturating unsigned arithmetic of the figures.
#pragma once

#include <cstdint>
#include <limits>

namespace zv {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

inline uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kU64Max : r;
}

}  // namespace zv
