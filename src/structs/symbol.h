// One open call in one span (a frame), with its clocks and metadata.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/alloc.h"
#include "zend/wall_time.h"

namespace zv {

using MetaMap = FlatMap<String, String, FastTextHash>;

// Metadata pairs of a frame. Keys are texts of the program (static storage);
// values are owned. One or two pairs stay inline, three or more go to a map.
class SymbolMetaStorage {
 public:
  enum class Form : uint8_t { Empty, One, Two, Map };

  SymbolMetaStorage() = default;
  SymbolMetaStorage(SymbolMetaStorage&&) noexcept = default;
  SymbolMetaStorage& operator=(SymbolMetaStorage&&) noexcept = default;

  Form form() const { return form_; }
  bool empty() const { return form_ == Form::Empty; }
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
  Form form_ = Form::Empty;
  std::string_view key_[2];
  String val_[2];
  Box<PairMap> map_;
};

struct Symbol {
  WallInstant start;
  SymbolMetaStorage meta;
  uint64_t path_hash = 0;
  uint64_t frame_hash = 0;
  uint64_t cpu_start_ns = 0;
  uint32_t func_id = 0;
  uint32_t func_flags = 0;
  bool has_meta = false;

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
  switch (form_) {
    case Form::Empty:
      return;
    case Form::One:
      f(key_[0], val_[0]);
      return;
    case Form::Two:
      if (key_[0] < key_[1]) {
        f(key_[0], val_[0]);
        f(key_[1], val_[1]);
      } else {
        f(key_[1], val_[1]);
        f(key_[0], val_[0]);
      }
      return;
    case Form::Map: {
      Vec<const PairMap::value_type*> items;
      items.reserve(map_->size());
      for (const auto& kv : *map_) items.push_back(&kv);
      std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
      for (auto* kv : items) f(kv->first, kv->second);
      return;
    }
  }
}

}  // namespace zv
