// An open-addressing table of 64-bit keys to values: linear probing in one
// array of key and value, at most half full, with Fibonacci hashing (the
// multiply's high bits pick the home slot, which spreads aligned addresses
// and sequential numbers alike). A probe reads one or two cache lines and
// its slot can be fetched ahead of the lookup. kEmpty marks a free slot and
// is never a key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "util/alloc.h"

namespace zv {

template <class V, uint64_t kEmpty>
class ProbeTable {
 public:
  size_t size() const { return size_; }
  // Room for n keys without growing.
  void reserve(size_t n) {
    if (2 * n > slots_.size()) grow(2 * n);
  }
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key)]);
  }
  // The value of `key`, or null.
  const V* find(uint64_t key) const { return slots_.empty() ? nullptr : find_reserved(key); }
  // find on a table whose array is made (reserve or an insertion came
  // first): no test for the empty table.
  const V* find_reserved(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(key);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.key == key) return &s.value;
      if (s.key == kEmpty) return nullptr;
    }
  }
  // The value of `key`; `value` inserted when it was absent (then true).
  std::pair<V*, bool> try_emplace(uint64_t key, const V& value) {
    if (2 * (size_ + 1) > slots_.size()) grow(std::max<size_t>(16, 2 * slots_.size()));
    const size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(key);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.key == key) return {&s.value, false};
      if (s.key == kEmpty) {
        s.key = key;
        s.value = value;
        ++size_;
        return {&s.value, true};
      }
    }
  }
  // Empty, keeping the array.
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

 private:
  struct Slot {
    uint64_t key = kEmpty;
    V value{};
  };
  size_t slot_of(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_); }
  void grow(size_t min_slots) {
    size_t cap = 16;
    unsigned bits = 4;
    while (cap < min_slots) {
      cap <<= 1;
      ++bits;
    }
    Vec<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    shift_ = 64 - bits;
    const size_t mask = cap - 1;
    for (const Slot& s : old) {
      if (s.key == kEmpty) continue;
      size_t i = slot_of(s.key);
      while (slots_[i].key != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  Vec<Slot> slots_;
  size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace zv
