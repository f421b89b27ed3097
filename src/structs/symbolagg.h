// The aggregate of one frame hash in one span.
#pragma once

#include <cstdint>
#include <optional>

#include "interning/func_name_pool.h"
#include "interning/shared_text.h"
#include "structs/symbol.h"
#include <boost/unordered/unordered_map.hpp>

#include "util/alloc.h"
#include "util/saturating.h"

namespace zv {

// The fold of one duration figure (sum, minimum, maximum) with another's:
// one call (all three the call's duration) into an aggregate, or one
// aggregate into a call-tree node.
[[gnu::always_inline]] inline void fold_duration(uint64_t& sum, uint64_t& min, uint64_t& max, uint64_t add_sum,
                                                 uint64_t add_min, uint64_t add_max) {
  sum = sat_add(sum, add_sum);
  if (add_min < min) min = add_min;
  if (add_max > max) max = add_max;
}

// The fields a call reads or writes come first, by cache line: the figures
// the fold writes and the function id a child-cache hit reads, then the
// child cache that the calls made from this aggregate's frames scan.
struct alignas(64) SymbolAgg {
  uint64_t count = 0;
  uint64_t wall_sum_ns = 0;
  uint64_t wall_min_ns = kU64Max;
  uint64_t wall_max_ns = 0;
  uint64_t cpu_sum_ns = 0;
  uint64_t cpu_min_ns = kU64Max;
  uint64_t cpu_max_ns = 0;
  uint32_t func_id = 0;
  uint32_t depth = 1;  // number of ids in the path
  // The callees of this aggregate's frames (a frame's path hash is that of
  // its aggregate: the frame hash is made from it); not part of the profile.
  ChildCache children;

  // The call path is stored as a link to the aggregate of the caller's frame
  // plus this call's function id, so memory grows linearly with the depth of
  // recursion; agg_path() rebuilds the full path. Aggregates never move and
  // are only freed by reset, all together, so the link is a pointer; null at
  // the bottom of a stack.
  const SymbolAgg* parent = nullptr;
  uint32_t func_flags = 0;

  SharedText file;                 // null when absent
  std::optional<uint32_t> line;
  MetaMap meta;
  uint64_t freed_bytes = 0;
  uint64_t allocated_bytes = 0;
  uint64_t net_bytes = 0;
  uint64_t peak_net_bytes = 0;
  uint64_t allocation_count = 0;

  void fold(uint64_t wall_ns, uint64_t cpu_ns) {
    count = sat_add(count, 1);
    fold_duration(wall_sum_ns, wall_min_ns, wall_max_ns, wall_ns, wall_ns, wall_ns);
    if (cpu_ns != 0) fold_duration(cpu_sum_ns, cpu_min_ns, cpu_max_ns, cpu_ns, cpu_ns, cpu_ns);
  }
};

// Node-based, so that an open frame can keep a pointer to its aggregate
// (entries never move and are only removed by reset, with the frames).
using AggregateMap = boost::unordered_map<uint64_t, SymbolAgg, FastHash<uint64_t>, std::equal_to<>,
                                          Alloc<std::pair<const uint64_t, SymbolAgg>>>;
// The same aggregates by frame hash in an open-addressing table, for the
// lookups of the call path: one probe of a flat slot array instead of a walk
// to a node.
using AggregateIndex = FlatMap<uint64_t, SymbolAgg*>;

// The call path of `agg`, outermost caller first, ending with agg.func_id.
// Walks the caller links iteratively; the walk ends after as many links as
// the table has entries (only a link loop, which a 64-bit frame-hash
// collision could make, would need more).
void agg_path(const AggregateMap& aggs, const SymbolAgg& agg, Vec<uint32_t>& out);

// The names of the path's ids joined with "~" (ids 0 and unknown ids skipped).
String agg_name(const AggregateMap& aggs, const SymbolAgg& agg, const FuncNamePool& names);

}  // namespace zv
