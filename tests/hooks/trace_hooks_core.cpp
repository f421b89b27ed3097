// Core side of the traced-call test functions.
#include "php.h"

#include <algorithm>

#include "structs/symbolagg.h"
#include "thread_state.h"
#include "util/alloc.h"
#include "util/fatal.h"
#include "zend/trace_callbacks.h"
#include "zend/utils.h"
#include "trace_hooks_table.h"

using namespace zv;

extern "C" {

// Reads the thread's profiler and traced-call tables for the tests, and adds names to the capture
// set. The aggregate listing goes in three steps: the borrowed name pool turns ids into texts, the
// lines are sorted by their texts, and the PHP rows are built last. Both functions that fill an
// array create it before entering guard_entry, so an early return, as for an unknown span, still
// leaves a valid array.
void zorvanta_test_aggregates(const char* span, size_t len, zval* out) {
  array_init(out);
  guard_entry("zorvanta_test_aggregates", [&] {
    ThreadState& ts = thread_state();
    auto it = ts.profiler.containers.find(std::string_view(span, len));
    if (it == ts.profiler.containers.end()) return;
    const AggregateMap& aggs = it->second->aggregates;
    struct Line {
      String path;
      String meta;
      uint64_t count;
    };
    Vec<Line> lines;
    {
      auto names = ts.func_name_pool.borrow();
      Vec<uint32_t> ids;
      for (const auto& kv : aggs) {
        // One vector serves every aggregate; without this the ids of the last path could still be
        // in it.
        ids.clear();
        agg_path(aggs, kv.second, ids);
        Line l{String(), String(), kv.second.count};
        for (uint32_t id : ids) {
          if (!l.path.empty()) l.path += ">";
          // An id without a name adds no text but keeps its separator: a, an unknown id and b give
          // "a>>b".
          if (const String* n = names->name_of(id)) l.path += *n;
        }
        Vec<std::pair<String, String>> pairs(kv.second.meta.begin(), kv.second.meta.end());
        // Sorting makes the text independent of the container's order, so equal metadata gives
        // equal text.
        std::sort(pairs.begin(), pairs.end());
        for (const auto& p : pairs) {
          if (!l.meta.empty()) l.meta += " ";
          l.meta += p.first + "=" + p.second;
        }
        lines.push_back(std::move(l));
      }
    }
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
      // The count takes no part, so lines equal in path and metadata come in no fixed order.
      return a.path != b.path ? a.path < b.path : a.meta < b.meta;
    });
    // The PHP values last, no table borrowed: an allocation there may end
    // in the memory limit's fatal error.
    auto fill = [&] {
      for (const Line& l : lines) {
        zval row;
        array_init(&row);
        add_assoc_stringl(&row, "path", l.path.data(), l.path.size());
        add_assoc_long(&row, "count", static_cast<zend_long>(l.count));
        add_assoc_stringl(&row, "meta", l.meta.data(), l.meta.size());
        add_next_index_zval(out, &row);
      }
    };
    engine_work(fill);
  });
}

void zorvanta_test_trace_tables(zval* out) {
  array_init(out);
  guard_entry("zorvanta_test_trace_tables", [&] {
    ThreadState& ts = thread_state();
    add_assoc_long(out, "relevance", static_cast<zend_long>(ts.trace_relevance_cache.peek().size()));
    add_assoc_long(out, "statements", static_cast<zend_long>(ts.prepared_pdo_statements.peek().size()));
    add_assoc_long(out, "traced", static_cast<zend_long>(trace_callbacks::traced_function_count()));
  });
}

void zorvanta_test_capture_function(const char* name, size_t len) {
  // The borrow is a temporary and ends with this one statement.
  guard_entry("zorvanta_test_capture_function",
              [&] { thread_state().arg_capture_config.borrow()->functions.emplace(name, len); });
}

int zorvanta_test_is_traced(const char* name, size_t len) {
  return trace_callbacks::is_traced_function(std::string_view(name, len)) ? 1 : 0;
}

}  // extern "C"
