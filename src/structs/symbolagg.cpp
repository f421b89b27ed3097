/*
 * Rebuilds a call path from the aggregates' caller links: agg_path collects ids innermost first,
 * then reverses them, and agg_name joins their names.
 */
#include "structs/symbolagg.h"

#include <algorithm>

namespace zv {

void agg_path(const AggregateMap& aggs, const SymbolAgg& agg, Vec<uint32_t>& out) {
  out.clear();
  out.reserve(agg.depth);
  const SymbolAgg* cur = &agg;
  size_t guard = aggs.size() + 1;
  while (cur && guard-- > 0) {
    out.push_back(cur->func_id);
    cur = cur->parent;
  }
  std::reverse(out.begin(), out.end());
}

String agg_name(const AggregateMap& aggs, const SymbolAgg& agg, const FuncNamePool& names) {
  Vec<uint32_t> path;
  agg_path(aggs, agg, path);
  String out;
  bool first = true;
  for (uint32_t id : path) {
    if (id == 0) continue;
    const String* n = names.name_of(id);
    if (!n) continue;
    // Depends on names written, not on position: when the outermost id is skipped, no leading "~"
    // appears.
    if (!first) out.push_back('~');
    out.append(*n);
    first = false;
  }
  return out;
}

}  // namespace zv
