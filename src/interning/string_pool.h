// Per-thread pool of interned texts (span names, file names).
#pragma once

#include <string_view>

#include "interning/shared_text.h"
#include "util/alloc.h"

namespace zv {

class StringPool {
 public:
  SharedText intern(std::string_view text) {
    auto it = map_.find(text);
    if (it != map_.end()) return it->second;
    SharedText shared = make_shared_text(text);
    map_.emplace(String(text.data(), text.size()), shared);
    return shared;
  }
  void clear() { map_.clear(); }
  size_t size() const { return map_.size(); }

 private:
  FlatMap<String, SharedText, FastTextHash> map_;
};

}  // namespace zv
