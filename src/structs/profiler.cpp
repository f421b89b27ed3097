/*
 * Moves spans between active, draining and stopped, and keeps the thread's derived state in step.
 * Enabling makes or reuses a container; disabling leaves the span draining while frames are open,
 * and finish_draining later retires it. After a change the memory targets are rebuilt and the
 * counts published. Containers stay until reset, so the lists can hold raw pointers to them.
 */
#include "structs/profiler.h"

#include <algorithm>

#include "thread_state.h"
#include "zend/memory_tracking.h"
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

// Covers stopped spans too, since their containers remain in the map.
uint64_t ThreadProfiler::all_span_flags() const {
  uint64_t bits = 0;
  for (const auto& kv : containers) bits |= kv.second->flags.bits();
  return bits;
}

void ThreadProfiler::enable_span(ThreadState& ts, std::string_view raw_name, uint64_t flags) {
  SharedText name = ts.string_pool.borrow()->intern(raw_name);

  window.on_enable();

  // A repeated enable still reaches the window, but changes nothing else.
  if (active_names.contains(*name)) return;

  const bool from_draining = draining_names.erase(*name) > 0;
  if (from_draining) remove_named(draining_spans, *name);

  auto it = containers.find(*name);
  // A name seen since the last reset gets its old container back, with its aggregates and original
  // flags; the new flags are then ignored.
  if (it == containers.end()) it = containers.emplace(*name, SpanContainer::new_with_flag(flags)).first;
  SpanContainer* container = it->second.get();

  active_names.insert(*name);
  active_spans.push_back(ActiveSpan{name, container});

  // A span resumed from draining was never released, so it is already in memory_span_count.
  if (container->flags.contains(flag::MEMORY) && !from_draining) {
    if (memory_span_count == 0) memory_tracking::acquire_depth();
    memory_span_count += 1;
  }

  rebuild_memory_target_cache(ts);
  sync_memory_targets_impl(ts);
  update_combined_feature_flags(ts);
  publish_counts();
}

void ThreadProfiler::disable_span(ThreadState& ts, std::string_view raw_name) {
  SharedText name = ts.string_pool.borrow()->intern(raw_name);
  // Runs before the lists change, while the span is still in them.
  memory_tracking::flush_pending_to_profiler(ts);

  const bool was_active = active_names.erase(*name) > 0;
  if (was_active) remove_named(active_spans, *name);

  auto it = containers.find(*name);
  SpanContainer* container = it == containers.end() ? nullptr : it->second.get();
  const bool tracks_memory = container && container->flags.contains(flag::MEMORY);

  // With frames still open the span keeps its memory count; finish_draining gives it back.
  if (container && container->has_open_frames()) {
    if (draining_names.insert(*name).second) draining_spans.push_back(ActiveSpan{name, container});
  } else {
    if (draining_names.erase(*name) > 0) remove_named(draining_spans, *name);
    if (was_active && tracks_memory) release_memory_span();
  }

  rebuild_memory_target_cache(ts);
  sync_memory_targets_impl(ts);
  update_combined_feature_flags(ts);
  publish_counts();

  if (was_active && active_names.empty()) window.on_last_disable();
}

void ThreadProfiler::update_combined_feature_flags(ThreadState& ts) {
  // Null with zero or several active spans. Draining spans count neither here nor in the combined
  // bits.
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
  // Frees the containers, so the span lists and single_active, which point into them, are emptied
  // first.
  containers.clear();
  combined_flags = ZorvantaFeatureFlags();
  memory_span_count = 0;
  memory_target_spans.clear();
  memory_target_containers.clear();
  events = RuntimeEvents();
  publish_counts();
}

void ThreadProfiler::release_memory_span() {
  // Keeps the unsigned count from wrapping below zero.
  if (memory_span_count == 0) return;
  memory_span_count -= 1;
  if (memory_span_count == 0) memory_tracking::release_depth();
}

void ThreadProfiler::finish_draining(ThreadState& ts, Vec<size_t>& finished) {
  // Positions must be ascending. Going from the back, the last element moved into a gap is never
  // one still to be removed: with A B C D and finished {0, 2}, C goes first (A B D), then A (D B).
  for (size_t k = finished.size(); k-- > 0;) {
    const size_t pos = finished[k];
    ActiveSpan span = std::move(draining_spans[pos]);
    if (pos + 1 != draining_spans.size()) draining_spans[pos] = std::move(draining_spans.back());
    draining_spans.pop_back();
    draining_names.erase(*span.name);
    if (span.container->flags.contains(flag::MEMORY)) release_memory_span();
  }
  rebuild_memory_target_cache(ts);
  publish_counts();
}

}  // namespace zv
