// The per-call work of the profiler: call start and call end in every span.
// Kept inline so that the observer entries compile it into themselves: it
// runs for every observed call.
#pragma once

#include "php.h"

#include <algorithm>

#include "structs/profiler.h"
#include "thread_state.h"
#include "zend/trace_callbacks.h"
#include "zend/zend_function.h"

namespace zv {

// ---------------------------------------------------------------- call start

// The function id of the starting call, looked up at most once per call
// start and only when a span needs it (a child-cache hit gives the id with
// the aggregate).
class LazyFuncId {
 public:
  LazyFuncId(ThreadState& ts, const zend_function* fn) : ts_(ts), fn_(fn) {}
  uint32_t get() {
    if (!known_) {
      id_ = get_or_intern_func_id(ts_, fn_);
      known_ = true;
    }
    return id_;
  }

 private:
  ThreadState& ts_;
  const zend_function* fn_;
  uint32_t id_ = 0;
  bool known_ = false;
};

[[gnu::always_inline]] inline void ThreadProfiler::record_symbol_start(ThreadState& ts, zend_execute_data* ex) {
  if (!ex->func) return sync_memory_targets(ts);
  // One span (the common case) inline; several out of line, sharing the
  // function id that one of them may look up.
  if (single_active) {
    start_in(ts, *single_active, ex, nullptr);
  } else {
    start_in_all(ts, ex);
  }
  sync_memory_targets(ts);
}

[[gnu::always_inline]] inline void ThreadProfiler::start_in(ThreadState& ts, SpanContainer& c, zend_execute_data* ex,
                                                            LazyFuncId* shared_id) {
  const zend_function* fn = ex->func;
  FrameStack& stack = c.frame_stack(ts.current_fiber_id);
  const Symbol* parent = stack.empty() ? nullptr : &stack.back();

  // A callee this call path called before: its aggregate, when the function
  // at that address still has the display-name inputs it had then.
  const ChildCache& children = parent ? parent->agg->children : c.root_children;  // every frame has its aggregate
  const ChildCache::Entry* e = children.find(fn);
  // The common call (a cached callee, no call tracing in the span) is only
  // this; everything else is out of line, so that this path keeps its values
  // in registers.
  if (!e || !e->same_inputs(fn->common.function_name, fn->common.scope, fn->common.fn_flags & kClosureBits) ||
      c.capture || trace_callbacks::arg_capture_active(ts)) [[unlikely]]
    return start_other(ts, c, ex, shared_id, stack, parent, e);
  const uint64_t path_hash = path_hash_step(parent ? parent->path_hash : 0, e->func_id);
  const WallInstant start = WallInstant::now(c.precise_clock);
  const uint64_t cpu_start = c.measure_cpu ? thread_cpu_ns() : 0;
  // The call end folds into the aggregate's first line and the calls this
  // one makes scan its child slots (the addresses and the first three
  // entries take the next two lines): all are fetched while the call runs
  // (the aggregates of a large application do not stay in the caches).
  __builtin_prefetch(e->agg, 1);
  __builtin_prefetch(&e->agg->children, 0);
  __builtin_prefetch(reinterpret_cast<const char*>(&e->agg->children) + 64, 0);
  // The call path gains this call's id with the frame (its depth counts it).
  stack.emplace_back(start, e->agg, path_hash, path_hash, cpu_start, e->func_id, fn->common.fn_flags);
}

// ---------------------------------------------------------------- call end

inline void ThreadProfiler::record_symbol_end(ThreadState& ts, zend_execute_data* ex, zval* return_value) {
  // One active span and none draining (the common case) inline; the rest out
  // of line.
  if (draining_spans.empty() && single_active) {
    end_in(ts, *single_active, false, ex, return_value);
  } else {
    end_in_all(ts, ex, return_value);
  }
  sync_memory_targets(ts);
}

[[gnu::always_inline]] inline bool ThreadProfiler::end_in(ThreadState& ts, SpanContainer& c, bool draining,
                                                           zend_execute_data* ex, zval* return_value) {
  const uint64_t fiber = ts.current_fiber_id;
  // The call path loses its innermost id with the frame.
  FrameStack& stack = c.frame_stack(fiber);
  if (!stack.empty()) {
    // Folded in place; the frame is dropped afterwards.
    Symbol& frame = stack.back();
    const uint64_t wall = WallInstant::elapsed_ns(c.precise_clock, frame.start);
    uint64_t cpu = 0;
    if (c.measure_cpu) {
      const uint64_t now = thread_cpu_ns();
      cpu = now > frame.cpu_start_ns ? now - frame.cpu_start_ns : 0;
    }
    // The aggregate of the frame hash, found when the frame was pushed.
    if (SymbolAgg* agg = frame.agg) {
      agg->fold(wall, cpu);
      if (!frame.meta.empty()) frame.drain_meta_into(agg->meta);
    }
    const uint32_t func_id = frame.func_id;
    stack.pop_back();
    if (fiber != 0 && stack.empty()) c.drop_fiber(fiber);
    // The prepared-statement registry follows the statement calls' results.
    if (c.capture && trace_callbacks::end_may_matter(ts, func_id)) [[unlikely]]
      trace_callbacks::process_trace_callbacks_end(ts, func_id, ex, return_value);
  }
  return draining && !c.has_open_frames();
}

}  // namespace zv
