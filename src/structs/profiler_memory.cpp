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

// The frame hash of the innermost frame of `c` on `fiber` (0 = the main
// stack); 0 when that stack is empty or missing.
uint64_t innermost_frame_key(const SpanContainer& c, uint64_t fiber) {
  const FrameStack* stack = &c.frames;
  if (fiber != 0) {
    if (!c.fiber_frames) return 0;
    auto it = c.fiber_frames->find(fiber);
    if (it == c.fiber_frames->end()) return 0;
    stack = &it->second;
  }
  return stack->empty() ? 0 : stack->back().frame_hash;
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
  const TargetList& cur = mem->current();
  if (cur.size() != n) {
    TargetList& list = mem->targets_resized(n);
    for (size_t i = 0; i < n; ++i) list[i] = MemorySpanTarget{memory_target_spans[i], 0};
    mem->targets_changed();
  }
  // The list is taken for change (a copy while blocks or records share it)
  // only when a key really moves.
  TargetList* list = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = innermost_frame_key(*memory_target_containers[i], fiber);
    if (!list) {
      if (mem->current()[i].frame_key == key) continue;
      list = &mem->targets_for_change();
    }
    (*list)[i].frame_key = key;
  }
  if (list) mem->targets_changed();
}

}  // namespace zv
