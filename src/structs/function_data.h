// The figures of one call record of a call tree, in whole microseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "util/alloc.h"

namespace zv {

using TextMap = KeyedMap<String, String>;

// The metadata pairs of one record, with the map's interface. Most records
// have none, so the map lives out of line and is made by the first pair: an
// empty record's metadata is one null pointer.
class RecordMetadata {
 public:
  using key_type = TextMap::key_type;
  using mapped_type = TextMap::mapped_type;
  using value_type = TextMap::value_type;
  using size_type = TextMap::size_type;
  using iterator = TextMap::iterator;
  using const_iterator = TextMap::const_iterator;

  RecordMetadata() = default;
  RecordMetadata(const RecordMetadata& other) {
    if (!other.empty()) map_ = make_box<TextMap>(*other.map_);
  }
  RecordMetadata(RecordMetadata&&) noexcept = default;
  RecordMetadata& operator=(const RecordMetadata& other) {
    if (this != &other) map_ = other.empty() ? nullptr : make_box<TextMap>(*other.map_);
    return *this;
  }
  RecordMetadata& operator=(RecordMetadata&&) noexcept = default;

  bool empty() const { return !map_ || map_->empty(); }
  size_type size() const { return map_ ? map_->size() : 0; }
  iterator begin() { return map_ ? map_->begin() : none().begin(); }
  iterator end() { return map_ ? map_->end() : none().end(); }
  const_iterator begin() const { return map_ ? map_->cbegin() : none().cbegin(); }
  const_iterator end() const { return map_ ? map_->cend() : none().cend(); }
  const_iterator find(std::string_view key) const { return map_ ? map_->find(key) : none().cend(); }
  bool contains(std::string_view key) const { return map_ && map_->contains(key); }
  // The value of `key`; std::out_of_range when absent.
  const String& at(std::string_view key) const {
    if (map_) {
      auto it = map_->find(key);
      if (it != map_->end()) return it->second;
    }
    throw std::out_of_range("record metadata key");
  }

  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return map().emplace(std::forward<Args>(args)...);
  }
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    return map().insert_or_assign(std::forward<K>(key), std::forward<V>(value));
  }
  void reserve(size_type n) {
    if (n != 0) map().reserve(n);
  }
  void clear() {
    if (map_) map_->clear();
  }

  friend bool operator==(const RecordMetadata& a, const RecordMetadata& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return *a.map_ == *b.map_;
  }

 private:
  TextMap& map() {
    if (!map_) map_ = make_box<TextMap>();
    return *map_;
  }
  // What an empty record iterates over.
  static TextMap& none() {
    static TextMap empty;
    return empty;
  }
  Box<TextMap> map_;
};

struct FunctionData {
  std::optional<uint32_t> file_id;  // position in the document's file list
  std::optional<uint32_t> line;
  RecordMetadata metadata;
  uint64_t wall_total_us = 0;
  uint64_t wall_avg_us = 0;  // kept, never written
  uint64_t wall_min_us = 0;
  uint64_t wall_max_us = 0;
  uint64_t cpu_total_us = 0;
  uint64_t cpu_avg_us = 0;  // kept, never written
  uint64_t cpu_min_us = 0;
  uint64_t cpu_max_us = 0;
  uint64_t allocated_bytes = 0;
  uint64_t net_bytes = 0;
  uint64_t allocation_count = 0;
  uint64_t peak_net_bytes = 0;
  uint64_t freed_bytes = 0;
  uint64_t frame_hash = 0;  // kept, never written
  uint32_t count = 0;
  uint32_t func_flags = 0;

  bool is_empty_hashmap() const { return metadata.empty(); }
};

}  // namespace zv
