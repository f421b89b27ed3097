// The profiler's memory-target list: which spans track memory, and the frame
// each of them charges on the current fiber.
#include "structs/profiler.h"

#include "thread_state.h"
#include "zend/memory_tracking.h"

namespace zv {

namespace {

void append_memory_spans(const Vec<ActiveSpan>& spans, Vec<SharedText>& names, Vec<SpanContainer*>& containers) {
  for (const ActiveSpan& span : spans) {
    if (span.container && span.container->flags.contains(flag::MEMORY)) {
      names.push_back(span.name);
      containers.push_back(span.container);
    }
  }
}

// The innermost frame of `c` on `fiber` (0 = the main stack); null when
// that stack is empty or missing.
const Symbol* innermost_frame(const SpanContainer& c, uint64_t fiber) {
  const FrameStack* stack = &c.frames;
  if (fiber != 0) {
    if (!c.fiber_frames) return nullptr;
    auto it = c.fiber_frames->find(fiber);
    if (it == c.fiber_frames->end()) return nullptr;
    stack = &it->second;
  }
  return stack->empty() ? nullptr : &stack->back();
}

}  // namespace

void ThreadProfiler::rebuild_memory_target_cache(ThreadState& ts) {
  memory_target_spans.clear();
  memory_target_containers.clear();
  auto mem = ts.memory.borrow();
  if (memory_span_count == 0) {
    mem->set_empty_targets();
    return;
  }
  append_memory_spans(active_spans, memory_target_spans, memory_target_containers);
  append_memory_spans(draining_spans, memory_target_spans, memory_target_containers);
  TargetList& list = mem->targets_resized(memory_target_spans.size());
  for (size_t i = 0; i < memory_target_spans.size(); ++i) list[i] = MemorySpanTarget{memory_target_spans[i], 0};
  mem->targets_changed();
}

void ThreadProfiler::sync_memory_targets_impl(ThreadState& ts) {
  const size_t n = memory_target_spans.size();
  if (n == 0) return;
  const uint64_t fiber = ts.current_fiber_id;
  auto mem = ts.memory.borrow();
  if (mem->current().size() != n) {
    TargetList& list = mem->targets_resized(n);
    for (size_t i = 0; i < n; ++i) list[i] = MemorySpanTarget{memory_target_spans[i], 0};
    mem->targets_changed();
  }
  // The frame key is the innermost frame's hash, 0 without a frame.
  uint64_t small_keys[8];
  SymbolAgg* small_aggs[8];
  Vec<uint64_t> large_keys;
  Vec<SymbolAgg*> large_aggs;
  uint64_t* keys = small_keys;
  SymbolAgg** aggs = small_aggs;
  if (n > 8) {
    large_keys.resize(n);
    large_aggs.resize(n);
    keys = large_keys.data();
    aggs = large_aggs.data();
  }
  for (size_t i = 0; i < n; ++i) {
    const Symbol* frame = innermost_frame(*memory_target_containers[i], fiber);
    keys[i] = frame ? frame->frame_hash : 0;
    aggs[i] = frame ? frame->agg : nullptr;
  }
  mem->set_frame_keys(keys, aggs, n);
}

}  // namespace zv
