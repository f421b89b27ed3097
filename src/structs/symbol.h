// One open call in one span (a frame), with its clocks and metadata.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "util/alloc.h"
#include "zend/wall_time.h"

namespace zv {

using MetaMap = FlatMap<String, String, FastTextHash>;

// Metadata pairs of a frame. Keys are texts of the program (static storage);
// values are owned. One or two pairs are held as plain pairs, three or more
// in a map. The pairs live out of line, so that a frame without metadata (the
// common case) is one null pointer and frames move as a few words.
class SymbolMetaStorage {
 public:
  enum class Form : uint8_t { Empty, One, Two, Map };

  SymbolMetaStorage() = default;
  SymbolMetaStorage(SymbolMetaStorage&&) noexcept = default;
  SymbolMetaStorage& operator=(SymbolMetaStorage&&) noexcept = default;

  Form form() const { return p_ ? p_->form : Form::Empty; }
  bool empty() const { return !p_; }
  size_t size() const;

  void insert(std::string_view key, String value);
  // Calls f(key, value) for every pair in ascending byte order of the keys.
  template <class F>
  void for_each_sorted(F&& f) const;
  // Moves every pair into `out` (an existing key takes the new value) and
  // leaves this storage empty.
  void drain_into(MetaMap& out);
  // The value stored under `key`, or null.
  const String* find(std::string_view key) const;

 private:
  using PairMap = FlatMap<std::string_view, String, FastTextHash>;
  struct Pairs {
    Form form = Form::One;
    std::string_view key[2];
    String val[2];
    Box<PairMap> map;
  };
  // Deleted out of line: dropping a frame without metadata (every call end)
  // is then one inline null test.
  struct PairsDelete {
    void operator()(Pairs* p) const noexcept;
  };
  std::unique_ptr<Pairs, PairsDelete> p_;
};

struct SymbolAgg;

// The aggregates of the last few metadata-free calls made from the frames of
// one aggregate (or from the bottom of a span's stacks), by engine function:
// the same callee from the same call path always has the same path hash, so
// a repeated call skips the function-id and aggregate lookups, also in later
// frames of the same path. A path that calls several callees in turn keeps
// one slot per callee; the oldest slot is replaced.
// An entry is used only while the function still has the display-name
// inputs its aggregate was made with (SymbolAgg::made_for): the engine reuses
// a freed closure's address for the next closure.
struct ChildCache {
  static constexpr unsigned kSlots = 8;
  const void* fn[kSlots] = {};
  SymbolAgg* agg[kSlots];
  uint8_t next = 0;

  // The slot of `f`, or kSlots.
  unsigned find(const void* f) const {
    for (unsigned i = 0; i < kSlots; ++i)
      if (fn[i] == f) return i;
    return kSlots;
  }
  // Stores `a` for `f` in the slot `at` (f's own, from find) or, at kSlots,
  // in the oldest one.
  void put(unsigned at, const void* f, SymbolAgg* a) {
    if (at == kSlots) {
      at = next;
      next = static_cast<uint8_t>((next + 1) % kSlots);
    }
    fn[at] = f;
    agg[at] = a;
  }
};

struct Symbol {
  WallInstant start;
  SymbolAgg* agg = nullptr;  // the aggregate of frame_hash, set when pushed
  SymbolMetaStorage meta;
  uint64_t path_hash = 0;
  uint64_t frame_hash = 0;
  uint64_t cpu_start_ns = 0;
  uint32_t func_id = 0;
  uint32_t func_flags = 0;
  bool has_meta = false;

  Symbol() = default;
  // Every field set once: no zero-fill of the whole record first.
  Symbol(WallInstant start_, SymbolAgg* agg_, uint64_t path_hash_, uint64_t frame_hash_, uint64_t cpu_start_ns_,
         uint32_t func_id_, uint32_t func_flags_)
      : start(start_),
        agg(agg_),
        path_hash(path_hash_),
        frame_hash(frame_hash_),
        cpu_start_ns(cpu_start_ns_),
        func_id(func_id_),
        func_flags(func_flags_) {}
  Symbol(Symbol&&) noexcept = default;
  Symbol& operator=(Symbol&&) noexcept = default;

  void insert_meta(std::string_view key, String value) {
    meta.insert(key, std::move(value));
    has_meta = true;
  }
  // frame_hash := hash(path_hash, sorted pairs) (= path_hash without pairs).
  void compute_hash();
  void drain_meta_into(MetaMap& out) { meta.drain_into(out); }
};

// h = (parent + f) * K; path_hash = h ^ (h >> 32).
inline uint64_t path_hash_step(uint64_t parent, uint32_t func_id) {
  uint64_t h = (parent + static_cast<uint64_t>(func_id)) * 0x517cc1b727220a95ULL;
  return h ^ (h >> 32);
}

template <class F>
void SymbolMetaStorage::for_each_sorted(F&& f) const {
  switch (form()) {
    case Form::Empty:
      return;
    case Form::One:
      f(p_->key[0], p_->val[0]);
      return;
    case Form::Two:
      if (p_->key[0] < p_->key[1]) {
        f(p_->key[0], p_->val[0]);
        f(p_->key[1], p_->val[1]);
      } else {
        f(p_->key[1], p_->val[1]);
        f(p_->key[0], p_->val[0]);
      }
      return;
    case Form::Map: {
      Vec<const PairMap::value_type*> items;
      items.reserve(p_->map->size());
      for (const auto& kv : *p_->map) items.push_back(&kv);
      std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
      for (auto* kv : items) f(kv->first, kv->second);
      return;
    }
  }
}

}  // namespace zv
