// The builder's hash index: an open-addressing table of 64-bit keys (never
// UINT64_MAX) to 32-bit values, at most half full, that can fetch a key's
// slot ahead of its lookup. The builder keys it by aggregate address (the
// tree position each aggregate's path leads to) and by parent and name (the
// children beyond a parent's first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "util/alloc.h"

namespace zv {

class KeyIndex {
 public:
  void reserve(size_t n);
  size_t size() const { return size_; }
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key)]);
  }
  // The value of `key`, or null.
  const uint32_t* find(uint64_t key) const;
  // The value of `key`; `value` inserted when it was absent (then true).
  std::pair<uint32_t*, bool> try_emplace(uint64_t key, uint32_t value);

 private:
  static constexpr uint64_t kEmpty = UINT64_MAX;
  struct Slot {
    uint64_t key = kEmpty;
    uint32_t value = 0;
  };
  size_t slot_of(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ULL) >> shift_; }
  void grow(size_t min_slots);
  Vec<Slot> slots_;
  size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace zv
