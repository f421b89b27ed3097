#include "interning/func_name_pool.h"

namespace zv {

FuncNamePool::FuncNamePool() : FuncNamePool(448, 257) {}

FuncNamePool::FuncNamePool(size_t names, size_t list_room) {
  names_.reserve(list_room);
  name_to_id_.reserve(names);
  names_.push_back(make_shared_text(""));
}

FuncNamePool FuncNamePool::with_capacity(size_t n) { return FuncNamePool(n, n + 1); }

uint32_t FuncNamePool::intern(std::string_view name) {
  auto it = name_to_id_.find(name);
  if (it != name_to_id_.end()) return it->second;
  const uint32_t id = next_id_;
  if (next_id_ != UINT32_MAX) ++next_id_;
  names_.push_back(make_shared_text(name));
  // try_emplace keeps the first owner of a saturated id.
  name_to_id_.try_emplace(String(name.data(), name.size()), id);
  return id;
}

void FuncNamePool::clear() {
  name_to_id_.clear();
  names_.clear();
  names_.push_back(make_shared_text(""));
  next_id_ = 1;
}

}  // namespace zv
