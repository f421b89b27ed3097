// The per-thread profiler: spans, their containers, the trace window, and
// the per-call work.
#pragma once

#include <cstdint>
#include <string_view>

#include "flags.h"
#include "interning/shared_text.h"
#include "structs/container.h"
#include "zend/wall_time.h"
#include "structs/runtime_events.h"
#include "structs/trace_window.h"
#include "util/alloc.h"

struct _zend_execute_data;
struct _zval_struct;
union _zend_function;

namespace zv {

struct ThreadState;
class LazyFuncId;

struct ActiveSpan {
  SharedText name;
  SpanContainer* container;
};

using NameSet = FlatSet<String, FastTextHash>;

class ThreadProfiler {
 public:
  TraceWindow window;  // trace window: start/end, histogram, retention thread
  Vec<ActiveSpan> active_spans;
  Vec<ActiveSpan> draining_spans;
  NameSet active_names;
  NameSet draining_names;
  FlatMap<String, Box<SpanContainer>, FastTextHash> containers;
  ZorvantaFeatureFlags combined_flags;
  SpanContainer* single_active = nullptr;
  uint64_t memory_span_count = 0;
  // Names of the memory-tracking spans (active ones first, then draining
  // ones) and their containers, position by position with the target list.
  Vec<SharedText> memory_target_spans;
  Vec<SpanContainer*> memory_target_containers;
  // Errors, exceptions, compiles and magic-method calls since the last reset.
  RuntimeEvents events;

  // The runtime-event record when the engine hooks should record an event
  // of `feature`: a trace window has started since the last reset and the
  // active spans (not the draining ones) ask for it. Null otherwise.
  RuntimeEvents* events_gated(uint64_t feature) {
    return window.start_ms() && combined_flags.contains(feature) ? &events : nullptr;
  }

  void enable_span(ThreadState& ts, std::string_view name, uint64_t flags);
  void disable_span(ThreadState& ts, std::string_view name);
  void update_combined_feature_flags(ThreadState& ts);
  void reset();
  void publish_counts() const;
  // OR of the feature sets of every container (spans since the last reset).
  uint64_t all_span_flags() const;

  void record_symbol_start(ThreadState& ts, _zend_execute_data* execute_data);
  void record_symbol_end(ThreadState& ts, _zend_execute_data* execute_data, _zval_struct* return_value);

  // The memory-target list: rebuilt when spans start or stop, its frame keys
  // refreshed after every call start and call end.
  void rebuild_memory_target_cache(ThreadState& ts);
  void sync_memory_targets(ThreadState& ts) {
    if (__builtin_expect(!memory_target_spans.empty(), 0)) sync_memory_targets_impl(ts);
  }
  void sync_memory_targets_impl(ThreadState& ts);

 private:
  // The call start in one span; with several active spans they share the
  // function id one of them looks up (`shared_id`, else null).
  void start_in(ThreadState& ts, SpanContainer& c, _zend_execute_data* ex, LazyFuncId* shared_id);
  [[gnu::noinline]] void start_in_all(ThreadState& ts, _zend_execute_data* ex);
  // The call end with several active spans or draining ones.
  [[gnu::noinline]] void end_in_all(ThreadState& ts, _zend_execute_data* ex, _zval_struct* return_value);
  // A call start other than a child-cache hit in a span without call
  // tracing, from the lookups start_in made.
  [[gnu::noinline]] static void start_other(ThreadState& ts, SpanContainer& c, _zend_execute_data* ex,
                                            LazyFuncId* shared_id, Vec<Symbol>& stack, const Symbol* parent,
                                            const ChildCache::Entry* e);
  // The cold parts of a call start, out of line: the aggregate of a frame
  // hash (made on the first call of a call path) and, for a call without
  // metadata, its child-cache entry; a traced call (metadata,
  // own frame hash) from its start instant on.
  static SymbolAgg* find_aggregate(ThreadState& ts, SpanContainer& c, const _zend_function* fn, const Symbol* parent,
                                   uint32_t func_id, uint64_t frame_hash, size_t depth);
  static SymbolAgg* aggregate_of(ThreadState& ts, SpanContainer& c, const _zend_function* fn, const Symbol* parent,
                                 uint32_t func_id, uint64_t frame_hash, size_t depth);
  static void start_traced(ThreadState& ts, SpanContainer& c, _zend_execute_data* ex, Vec<Symbol>& stack,
                           uint32_t func_id, WallInstant start, uint64_t path_hash, uint64_t cpu_start, SymbolAgg* cached);
  // Closes the innermost frame of the current fiber; for a draining span,
  // true when its stacks are empty afterwards.
  bool end_in(ThreadState& ts, SpanContainer& c, bool draining, _zend_execute_data* ex, _zval_struct* return_value);
  void finish_draining(ThreadState& ts, Vec<size_t>& finished);
  // One memory-tracking span fewer on this thread.
  void release_memory_span();
};

}  // namespace zv
