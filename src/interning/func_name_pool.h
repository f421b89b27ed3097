// Function display names <-> 32-bit function ids, per thread.
// Id 0 is the empty name; real ids start at 1 and saturate at UINT32_MAX.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "interning/shared_text.h"
#include "util/alloc.h"

namespace zv {

class FuncNamePool {
 public:
  FuncNamePool();  // the map sized for 448 names, the list for 257
  static FuncNamePool with_capacity(size_t n);

  // Id of `name`, interning it when new.
  uint32_t intern(std::string_view name);

  // The name of `id`, or null when id is not below the number of names.
  const String* name_of(uint32_t id) const {
    return id < names_.size() ? names_[id].get() : nullptr;
  }
  size_t size() const { return names_.size(); }

  // Back to the initial content (only the empty name), keeping the room.
  void clear();

 private:
  FuncNamePool(size_t names, size_t list_room);
  Vec<SharedText> names_;
  FlatMap<String, uint32_t, FastTextHash> name_to_id_;
  uint32_t next_id_ = 1;
};

}  // namespace zv
