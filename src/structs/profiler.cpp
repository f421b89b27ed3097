#include "structs/profiler.h"

#include "php.h"

#include <algorithm>

#include "thread_state.h"
#include "zend/zend_function.h"
#include "zorvanta_core.h"

namespace zv {

namespace {

void remove_named(Vec<ActiveSpan>& list, std::string_view name) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const ActiveSpan& s) { return *s.name == name; }),
             list.end());
}

}  // namespace

// ---------------------------------------------------------------- spans

void ThreadProfiler::publish_counts() const {
  zorvanta_active_span_count = static_cast<int32_t>(active_names.size());
  zorvanta_draining_span_count = static_cast<int32_t>(draining_names.size());
}

uint64_t ThreadProfiler::all_span_flags() const {
  uint64_t bits = 0;
  for (const auto& kv : containers) bits |= kv.second->flags.bits();
  return bits;
}

void ThreadProfiler::enable_span(ThreadState& ts, std::string_view raw_name, uint64_t flags) {
  SharedText name = ts.string_pool.borrow()->intern(raw_name);

  window.on_enable();

  if (active_names.contains(*name)) return;

  const bool from_draining = draining_names.erase(*name) > 0;
  if (from_draining) remove_named(draining_spans, *name);

  auto it = containers.find(*name);
  if (it == containers.end()) it = containers.emplace(*name, SpanContainer::new_with_flag(flags)).first;
  SpanContainer* container = it->second.get();

  active_names.insert(*name);
  active_spans.push_back(ActiveSpan{name, container});

  if (container->flags.contains(flag::MEMORY) && !from_draining) {
    // The memory-manager handlers are installed by memory tracking once it
    // exists; until then only the span count is kept.
    memory_span_count += 1;
  }

  update_combined_feature_flags(ts);
  publish_counts();
}

void ThreadProfiler::disable_span(ThreadState& ts, std::string_view raw_name) {
  SharedText name = ts.string_pool.borrow()->intern(raw_name);

  const bool was_active = active_names.erase(*name) > 0;
  if (was_active) remove_named(active_spans, *name);

  auto it = containers.find(*name);
  SpanContainer* container = it == containers.end() ? nullptr : it->second.get();
  const bool tracks_memory = container && container->flags.contains(flag::MEMORY);

  if (container && container->has_open_frames()) {
    if (draining_names.insert(*name).second) draining_spans.push_back(ActiveSpan{name, container});
  } else {
    if (draining_names.erase(*name) > 0) remove_named(draining_spans, *name);
    if (was_active && tracks_memory && memory_span_count != 0) memory_span_count -= 1;
  }

  update_combined_feature_flags(ts);
  publish_counts();

  if (was_active && active_names.empty()) window.on_last_disable();
}

void ThreadProfiler::update_combined_feature_flags(ThreadState& ts) {
  single_active = active_spans.size() == 1 ? active_spans.front().container : nullptr;
  uint64_t bits = 0;
  for (const auto& span : active_spans) bits |= span.container->flags.bits();
  combined_flags = ZorvantaFeatureFlags(bits);
  ts.combined_feature_flags = bits;
}

void ThreadProfiler::reset() {
  window.reset();
  active_names.clear();
  active_spans.clear();
  draining_names.clear();
  draining_spans.clear();
  single_active = nullptr;
  containers.clear();
  combined_flags = ZorvantaFeatureFlags();
  memory_span_count = 0;
  memory_target_spans.clear();
  publish_counts();
}

// ---------------------------------------------------------------- call start

void ThreadProfiler::record_symbol_start(ThreadState& ts, zend_execute_data* ex) {
  const zend_function* fn = ex->func;
  if (!fn) return;
  const uint32_t func_id = get_or_intern_func_id(ts, fn);
  if (single_active) {
    start_in(ts, *single_active, ex, func_id);
  } else {
    for (const ActiveSpan& span : active_spans) start_in(ts, *span.container, ex, func_id);
  }
}

[[gnu::always_inline]] inline void ThreadProfiler::start_in(ThreadState& ts, SpanContainer& c, zend_execute_data* ex, uint32_t func_id) {
  const zend_function* fn = ex->func;
  const uint64_t fiber = ts.current_fiber_id;
  FrameStack& stack = c.frame_stack(fiber);
  Symbol* parent = stack.empty() ? nullptr : &stack.back();

  const uint64_t path_hash = path_hash_step(parent ? parent->path_hash : 0, func_id);
  const WallInstant start = WallInstant::now(c.precise_clock);
  const uint64_t cpu_start = c.measure_cpu ? thread_cpu_ns() : 0;
  // Metadata of traced calls is attached here once call instrumentation
  // exists; a frame with metadata then gets its own frame hash (and skips
  // the child cache below).
  const uint64_t frame_hash = path_hash;

  PathStack& path = c.path_stack(fiber);
  path.push_back(func_id);

  SymbolAgg*& cached = parent ? parent->child_agg : c.root_child_agg;
  uint32_t& cached_id = parent ? parent->child_func_id : c.root_child_func_id;
  SymbolAgg* agg;
  if (cached && cached_id == func_id) {
    agg = cached;
  } else {
    auto [agg_it, fresh] = c.aggregates.try_emplace(frame_hash);
    agg = &agg_it->second;
    if (fresh) {
      agg->func_id = func_id;
      agg->depth = static_cast<uint32_t>(std::min<size_t>(path.size(), UINT32_MAX));
      if (parent) {
        agg->parent_hash = parent->frame_hash;
        agg->has_parent = true;
        agg->parent = parent->agg;
      }
      SourceLocation loc = function_source_location(ts, fn);
      agg->file = std::move(loc.file);
      agg->line = loc.line;
      agg->func_flags = fn->common.fn_flags;
    }
    cached = agg;
    cached_id = func_id;
  }

  stack.emplace_back(start, agg, path_hash, frame_hash, cpu_start, func_id, fn->common.fn_flags);
}

// ---------------------------------------------------------------- call end

void ThreadProfiler::record_symbol_end(ThreadState& ts, zend_execute_data* ex, zval* return_value) {
  if (draining_spans.empty() && single_active) {
    end_in(ts, *single_active, false);
    return;
  }
  for (const ActiveSpan& span : active_spans) end_in(ts, *span.container, false);
  if (draining_spans.empty()) return;
  Vec<size_t> finished;
  for (size_t i = 0; i < draining_spans.size(); ++i)
    if (end_in(ts, *draining_spans[i].container, true)) finished.push_back(i);
  if (!finished.empty()) finish_draining(finished);
}

[[gnu::always_inline]] inline bool ThreadProfiler::end_in(ThreadState& ts, SpanContainer& c, bool draining) {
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
    stack.pop_back();
    if (fiber != 0 && stack.empty()) c.drop_fiber(fiber);
  }
  return draining && !c.has_open_frames();
}

void ThreadProfiler::finish_draining(Vec<size_t>& finished) {
  for (size_t k = finished.size(); k-- > 0;) {
    const size_t pos = finished[k];
    ActiveSpan span = std::move(draining_spans[pos]);
    if (pos + 1 != draining_spans.size()) draining_spans[pos] = std::move(draining_spans.back());
    draining_spans.pop_back();
    draining_names.erase(*span.name);
    if (span.container->flags.contains(flag::MEMORY) && memory_span_count != 0) memory_span_count -= 1;
  }
  publish_counts();
}

}  // namespace zv
