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

[[gnu::always_inline]] inline void ThreadProfiler::record_symbol_start(ThreadState& ts, zend_execute_data* ex) {
  const zend_function* fn = ex->func;
  if (!fn) return sync_memory_targets(ts);
  const uint32_t func_id = get_or_intern_func_id(ts, fn);
  if (single_active) {
    start_in(ts, *single_active, ex, func_id);
  } else {
    for (const ActiveSpan& span : active_spans) start_in(ts, *span.container, ex, func_id);
  }
  sync_memory_targets(ts);
}

[[gnu::always_inline]] inline void ThreadProfiler::start_in(ThreadState& ts, SpanContainer& c, zend_execute_data* ex, uint32_t func_id) {
  const zend_function* fn = ex->func;
  const uint64_t fiber = ts.current_fiber_id;
  FrameStack& stack = c.frame_stack(fiber);
  Symbol* parent = stack.empty() ? nullptr : &stack.back();

  const uint64_t path_hash = path_hash_step(parent ? parent->path_hash : 0, func_id);
  const WallInstant start = WallInstant::now(c.precise_clock);
  const uint64_t cpu_start = c.measure_cpu ? thread_cpu_ns() : 0;
  // Traced calls get their metadata here; a frame with metadata has its own
  // frame hash and skips the child cache below. An untraced call in a
  // capture span costs the cached relevance test only.
  uint64_t frame_hash = path_hash;
  SymbolMetaStorage meta;
  if ((c.capture || trace_callbacks::arg_capture_active(ts)) && trace_callbacks::may_matter(ts, func_id)) [[unlikely]]
    frame_hash = trace_callbacks::start_callbacks(ts, ex, func_id, start, path_hash, cpu_start, meta);

  PathStack& path = c.path_stack(fiber);
  path.push_back(func_id);

  SymbolAgg*& cached = parent ? parent->child_agg : c.root_child_agg;
  uint32_t& cached_id = parent ? parent->child_func_id : c.root_child_func_id;
  SymbolAgg* agg;
  if (cached && cached_id == func_id && meta.empty()) {
    agg = cached;
  } else {
    auto [agg_it, fresh] = c.aggregates.try_emplace(frame_hash);
    agg = &agg_it->second;
    if (fresh) {
      agg->func_id = func_id;
      agg->depth = static_cast<uint32_t>(std::min<size_t>(path.size(), UINT32_MAX));
      if (parent) agg->parent = parent->agg;
      SourceLocation loc = function_source_location(ts, fn);
      agg->file = std::move(loc.file);
      agg->line = loc.line;
      agg->func_flags = fn->common.fn_flags;
    }
    if (meta.empty()) {
      cached = agg;
      cached_id = func_id;
    }
  }

  stack.emplace_back(start, agg, path_hash, frame_hash, cpu_start, func_id, fn->common.fn_flags);
  if (!meta.empty()) [[unlikely]] stack.back().meta = std::move(meta);
}

// ---------------------------------------------------------------- call end

inline void ThreadProfiler::record_symbol_end(ThreadState& ts, zend_execute_data* ex, zval* return_value) {
  if (draining_spans.empty() && single_active) {
    end_in(ts, *single_active, false, ex, return_value);
    return sync_memory_targets(ts);
  }
  for (const ActiveSpan& span : active_spans) end_in(ts, *span.container, false, ex, return_value);
  if (draining_spans.empty()) return sync_memory_targets(ts);
  Vec<size_t> finished;
  for (size_t i = 0; i < draining_spans.size(); ++i)
    if (end_in(ts, *draining_spans[i].container, true, ex, return_value)) finished.push_back(i);
  if (!finished.empty()) finish_draining(ts, finished);
  sync_memory_targets(ts);
}

[[gnu::always_inline]] inline bool ThreadProfiler::end_in(ThreadState& ts, SpanContainer& c, bool draining,
                                                           zend_execute_data* ex, zval* return_value) {
  const uint64_t fiber = ts.current_fiber_id;
  PathStack& path = c.path_stack(fiber);
  if (!path.empty()) path.pop_back();
  FrameStack& stack = c.frame_stack(fiber);
  if (!stack.empty()) {
    // Folded in place; the frame is dropped afterwards.
    Symbol& frame = stack.back();
    const uint64_t wall = frame.start.elapsed_ns();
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
