// A span's aggregate table built by hand for the serialization tests: each
// aggregate points at its caller's aggregate (when the table has it), as the
// profiler's do.
#pragma once

#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "interning/func_name_pool.h"
#include "structs/symbolagg.h"

namespace zv::test {

struct Profile {
  FuncNamePool names;
  AggregateMap aggs;
  uint64_t next_salt = 1;

  // An aggregate of `name` (the empty name = function id 0) called from the
  // aggregate `parent`; `count` calls sharing `wall_ns` evenly.
  uint64_t add(std::optional<uint64_t> parent, std::string_view name, uint64_t wall_ns, uint64_t count = 1) {
    return add_id(parent, name.empty() ? 0 : names.intern(name), wall_ns, count);
  }
  uint64_t add_id(std::optional<uint64_t> parent, uint32_t func_id, uint64_t wall_ns, uint64_t count = 1) {
    // A salt makes every call a new frame hash, as distinct metadata would.
    const uint64_t hash = path_hash_step(parent.value_or(0) ^ (next_salt++ * 0x9E3779B97F4A7C15ULL), func_id);
    SymbolAgg a;
    a.func_id = func_id;
    if (parent) {
      auto caller = aggs.find(*parent);
      if (caller != aggs.end()) a.parent = &caller->second;  // node-based: the address stays
    }
    a.count = count;
    a.wall_sum_ns = wall_ns;
    if (count > 0) a.wall_min_ns = a.wall_max_ns = wall_ns / count;
    aggs.emplace(hash, std::move(a));
    return hash;
  }
  SymbolAgg& operator[](uint64_t h) { return aggs.at(h); }
};

// A copy of the entries of `aggs` that `keep` selects (in the table's
// order), each caller link
// pointing at the copy of the caller (null when the caller was not kept).
template <class Keep>
AggregateMap relinked_copy(const AggregateMap& aggs, Keep keep) {
  std::unordered_map<const SymbolAgg*, uint64_t> hash_of;
  for (const auto& [hash, a] : aggs) hash_of.emplace(&a, hash);
  // Copied whole, so that the copy lists the aggregates in the table's order.
  AggregateMap copy = aggs;
  for (auto it = copy.begin(); it != copy.end();) it = keep(it->first) ? std::next(it) : copy.erase(it);
  for (auto& [hash, a] : copy) {
    if (!a.parent) continue;
    auto caller = copy.find(hash_of.at(a.parent));
    a.parent = caller == copy.end() ? nullptr : &caller->second;
  }
  return copy;
}
inline AggregateMap relinked_copy(const AggregateMap& aggs) {
  return relinked_copy(aggs, [](uint64_t) { return true; });
}

// The frame hash of each aggregate's caller (absent at the outermost call).
inline std::unordered_map<uint64_t, std::optional<uint64_t>> caller_hashes(const AggregateMap& aggs) {
  std::unordered_map<const SymbolAgg*, uint64_t> hash_of;
  for (const auto& [hash, a] : aggs) hash_of.emplace(&a, hash);
  std::unordered_map<uint64_t, std::optional<uint64_t>> out;
  for (const auto& [hash, a] : aggs)
    out.emplace(hash, a.parent ? std::optional<uint64_t>(hash_of.at(a.parent)) : std::nullopt);
  return out;
}

}  // namespace zv::test
