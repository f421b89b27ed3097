// The cold parts of a call start (structs/profiler_calls.h has the hot one):
// the first call of a call path, a child-cache miss, calls in spans that
// trace calls, and traced calls.
#include "structs/profiler_calls.h"

namespace zv {

SymbolAgg* ThreadProfiler::aggregate_of(ThreadState& ts, SpanContainer& c, const zend_function* fn,
                                        const Symbol* parent, uint32_t func_id, uint64_t frame_hash, size_t depth) {
  auto [index_it, fresh] = c.aggregate_index.try_emplace(frame_hash, nullptr);
  if (!fresh) return index_it->second;
  SymbolAgg& made = c.aggregates.try_emplace(frame_hash).first->second;
  made.func_id = func_id;
  made.depth = static_cast<uint32_t>(std::min<size_t>(depth, UINT32_MAX));
  if (parent) made.parent = parent->agg;
  SourceLocation loc = function_source_location(ts, fn);
  made.file = std::move(loc.file);
  made.line = loc.line;
  made.func_flags = fn->common.fn_flags;
  index_it->second = &made;
  return &made;
}

SymbolAgg* ThreadProfiler::find_aggregate(ThreadState& ts, SpanContainer& c, const zend_function* fn,
                                          const Symbol* parent, uint32_t func_id, uint64_t frame_hash, size_t depth) {
  SymbolAgg* agg = aggregate_of(ts, c, fn, parent, func_id, frame_hash, depth);
  ChildCache& children = parent ? parent->agg->children : c.root_children;
  children.put(fn, ChildCache::Entry{fn->common.function_name, fn->common.scope, agg, fn->common.fn_flags & kClosureBits,
                                     agg->func_id});
  return agg;
}

void ThreadProfiler::start_in_all(ThreadState& ts, zend_execute_data* ex) {
  LazyFuncId func_id(ts, ex->func);
  for (const ActiveSpan& span : active_spans) start_in(ts, *span.container, ex, &func_id);
}

void ThreadProfiler::end_in_all(ThreadState& ts, zend_execute_data* ex, zval* return_value) {
  for (const ActiveSpan& span : active_spans) end_in(ts, *span.container, false, ex, return_value);
  if (draining_spans.empty()) return;
  Vec<size_t> finished;
  for (size_t i = 0; i < draining_spans.size(); ++i)
    if (end_in(ts, *draining_spans[i].container, true, ex, return_value)) finished.push_back(i);
  if (!finished.empty()) finish_draining(ts, finished);
}

void ThreadProfiler::start_other(ThreadState& ts, SpanContainer& c, zend_execute_data* ex, LazyFuncId* shared_id,
                                FrameStack& stack, const Symbol* parent, const ChildCache::Entry* e) {
  const zend_function* fn = ex->func;
  SymbolAgg* agg = nullptr;
  uint32_t func_id;
  if (e && e->same_inputs(fn->common.function_name, fn->common.scope, fn->common.fn_flags & kClosureBits)) {
    agg = e->agg;
    func_id = e->func_id;
  } else {
    func_id = shared_id ? shared_id->get() : get_or_intern_func_id(ts, fn);
  }

  const uint64_t path_hash = path_hash_step(parent ? parent->path_hash : 0, func_id);
  const WallInstant start = WallInstant::now(c.precise_clock);
  const uint64_t cpu_start = c.measure_cpu ? thread_cpu_ns() : 0;
  // Traced calls get their metadata out of line; an untraced call in a
  // capture span costs the cached relevance test only.
  if ((c.capture || trace_callbacks::arg_capture_active(ts)) && trace_callbacks::may_matter(ts, func_id))
    return start_traced(ts, c, ex, stack, func_id, start, path_hash, cpu_start, agg);

  // The call path gains this call's id with the frame (its depth counts it).
  if (!agg) agg = find_aggregate(ts, c, fn, parent, func_id, path_hash, stack.size() + 1);
  stack.emplace_back(start, agg, path_hash, path_hash, cpu_start, func_id, fn->common.fn_flags);
}

void ThreadProfiler::start_traced(ThreadState& ts, SpanContainer& c, zend_execute_data* ex, FrameStack& stack,
                                  uint32_t func_id, WallInstant start, uint64_t path_hash, uint64_t cpu_start,
                                  SymbolAgg* cached) {
  const zend_function* fn = ex->func;
  const uint64_t fiber = ts.current_fiber_id;
  const Symbol* parent = stack.empty() ? nullptr : &stack.back();
  // A frame with metadata has its own frame hash and skips the child cache.
  SymbolMetaStorage meta;
  const uint64_t frame_hash = trace_callbacks::start_callbacks(ts, ex, func_id, start, path_hash, cpu_start, meta);
  FrameStack& frames = c.frame_stack(fiber);
  const size_t depth = frames.size() + 1;  // the path with this call's id
  SymbolAgg* agg = cached;
  if (!meta.empty()) {
    agg = aggregate_of(ts, c, fn, parent, func_id, frame_hash, depth);
  } else if (!agg) {
    agg = find_aggregate(ts, c, fn, parent, func_id, frame_hash, depth);
  }
  frames.emplace_back(start, agg, path_hash, frame_hash, cpu_start, func_id, fn->common.fn_flags);
  if (!meta.empty()) frames.back().meta = std::move(meta);
}

}  // namespace zv
