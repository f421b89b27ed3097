// One open call in one span (a frame), with its clocks and metadata.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "util/alloc.h"
#include "util/probe_table.h"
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

// The aggregates of the metadata-free calls made from the frames of one
// aggregate (or from the bottom of a span's stacks), by engine function: the
// same callee from the same call path always has the same path hash, so a
// repeated call skips the function-id and aggregate lookups, also in later
// frames of the same path. The first callees sit in a few inline slots,
// scanned on every call; a path with more callees (a dispatcher) keeps the
// others in a small table of its own, made when the slots are full and
// emptied when it reaches kMoreLimit entries (closures made anew for each
// call leave entries of dead addresses behind).
// An entry holds the display-name inputs of the function it was made for
// (name, scope, closure bits) and is used only while the function at that
// address still has them: the engine reuses a freed closure's address for
// the next closure.
struct ChildCache {
  struct Entry {
    const void* name = nullptr;
    const void* scope = nullptr;
    SymbolAgg* agg = nullptr;
    uint32_t closure_bits = 0;
    uint32_t func_id = 0;  // agg's, at hand without a load from the aggregate

    bool same_inputs(const void* name_, const void* scope_, uint32_t closure_bits_) const {
      return name == name_ && scope == scope_ && closure_bits == closure_bits_;
    }
  };
  // The callees beyond the inline slots by address, probed on every call of
  // one of them: one array of address and entry, so that a probe reads one
  // or two cache lines (a table with a separate control array reads two
  // that are rarely cached: a dispatcher's callees are many and called in
  // turn). Made with its array, so a probe skips the empty-table test.
  using More = ProbeTable<Entry, 0>;
  static constexpr unsigned kSlots = 4;
  static constexpr size_t kMoreLimit = 4096;
  const void* fn[kSlots] = {};
  Entry entry[kSlots];
  Box<More> more;

  ChildCache() = default;
  // A copied aggregate starts with an empty cache: the entries point to the
  // aggregates of the table the original lives in.
  ChildCache(const ChildCache&) {}
  ChildCache& operator=(const ChildCache&) {
    *this = ChildCache();
    return *this;
  }
  ChildCache(ChildCache&&) noexcept = default;
  ChildCache& operator=(ChildCache&&) noexcept = default;

  // The entry stored for `f`, or null.
  const Entry* find(const void* f) const {
    for (unsigned i = 0; i < kSlots; ++i)
      if (fn[i] == f) return &entry[i];
    if (__builtin_expect(more != nullptr, 0)) return find_more(f);
    return nullptr;
  }
  // Stores `e` for `f`, in place of what was stored for it.
  void put(const void* f, const Entry& e) {
    for (unsigned i = 0; i < kSlots; ++i) {
      if (fn[i] == f || fn[i] == nullptr) {
        fn[i] = f;
        entry[i] = e;
        return;
      }
    }
    put_more(f, e);
  }

 private:
  static uint64_t key_of(const void* f) { return reinterpret_cast<uintptr_t>(f); }
  [[gnu::noinline]] const Entry* find_more(const void* f) const { return more->find_reserved(key_of(f)); }
  void put_more(const void* f, const Entry& e) {
    if (!more) {
      more = make_box<More>();
      more->reserve(kSlots * 2);
    }
    if (more->size() >= kMoreLimit && !more->find_reserved(key_of(f))) more->clear();
    auto [stored, added] = more->try_emplace(key_of(f), e);
    if (!added) *stored = e;
  }
};

struct Symbol {
  // The start instant's value on the span's clock (WallInstant::value): the
  // clock is the span's choice, the same for every frame of the span, so
  // the frame does not keep it.
  uint64_t start = 0;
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
      : start(start_.value),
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
