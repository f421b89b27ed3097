/*
 * Resolves 64-bit keys by linear probing: a search starts at slot_of(key) and steps forward,
 * wrapping with the mask. It ends at the key or at the first kEmpty slot, so the table must keep a
 * free slot, and kEmpty itself cannot be stored as a key.
 */
#include "serialization/trie_compressor/key_index.h"

#include <algorithm>

namespace zv {

void KeyIndex::reserve(size_t n) {
  // Two slots per expected key: n = 20 asks for 40, which grow rounds up to 64.
  if (2 * n > slots_.size()) grow(2 * n);
}

void KeyIndex::grow(size_t min_slots) {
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

const uint32_t* KeyIndex::find(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = slot_of(key);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.key == key) return &s.value;
    if (s.key == kEmpty) return nullptr;
  }
}

// A key already present keeps its old value. The returned pointer holds only until the next growth
// moves the slots.
std::pair<uint32_t*, bool> KeyIndex::try_emplace(uint64_t key, uint32_t value) {
  // At most half full: probes stay short.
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

}  // namespace zv
