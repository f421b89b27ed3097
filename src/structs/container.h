// Per-span state: frame stacks per fiber, call paths, aggregates.
#pragma once

#include <cstdint>

#include "flags.h"
#include "structs/symbol.h"
#include "structs/symbolagg.h"
#include "util/alloc.h"

namespace zv {

using FrameStack = Vec<Symbol>;
using PathStack = Vec<uint32_t>;

struct SpanContainer {
  FrameStack frames;                       // main fiber, innermost last
  PathStack call_path;                     // main fiber, outermost first
  AggregateMap aggregates;
  Box<FlatMap<uint64_t, FrameStack>> fiber_frames;  // other fibers; null until needed
  ZorvantaFeatureFlags flags;
  Box<FlatMap<uint64_t, PathStack>> fiber_paths;
  AggregateIndex aggregate_index;          // the entries of `aggregates`
  // As SymbolAgg::children, for calls at the bottom of a stack (the path hash
  // of a bottom frame is the same in every fiber).
  ChildCache root_children;
  bool measure_cpu = false;
  bool precise_clock = false;
  bool capture = false;

  static Box<SpanContainer> new_with_flag(uint64_t flags) {
    auto c = make_box<SpanContainer>();
    c->flags = ZorvantaFeatureFlags::from_enable(flags);
    c->measure_cpu = flags == 0 || c->flags.contains(flag::CPU_TIME);
    c->precise_clock = c->flags.contains(flag::PRECISE_CLOCK);
    c->capture = c->flags.intersects(flag::CAPTURE_MASK);
    c->frames.reserve(16);
    c->call_path.reserve(16);
    c->aggregates.reserve(448);
    c->aggregate_index.reserve(448);
    return c;
  }

  // Any open frame, on the main fiber or another one.
  bool has_open_frames() const {
    if (!frames.empty()) return true;
    if (fiber_frames)
      for (const auto& kv : *fiber_frames)
        if (!kv.second.empty()) return true;
    return false;
  }

  // The frame and path stacks of a fiber (0 = main), created when missing.
  // The stacks of the fiber that called last are kept at hand, so that the
  // calls of one fiber find them without a map lookup: a fiber's entries
  // move only when one of the maps gains or loses an entry, which happens
  // only here (the cache is refreshed or reset then).
  FrameStack& frame_stack(uint64_t fiber) {
    if (__builtin_expect(fiber != stacks_fiber_, 0)) select_fiber(fiber);
    return *stacks_frames_;
  }
  PathStack& path_stack(uint64_t fiber) {
    if (__builtin_expect(fiber != stacks_fiber_, 0)) select_fiber(fiber);
    return *stacks_path_;
  }
  [[gnu::noinline]] void select_fiber(uint64_t fiber) {
    if (fiber == 0) {
      stacks_frames_ = &frames;
      stacks_path_ = &call_path;
    } else {
      FrameStack& f = fiber_stack(fiber_frames, fiber);
      PathStack& p = fiber_stack(fiber_paths, fiber);
      // The second insert rehashes only the second map: both still hold.
      stacks_frames_ = &f;
      stacks_path_ = &p;
    }
    stacks_fiber_ = fiber;
  }
  // A fiber's stack in a per-fiber map; map (room for 7) and stack (room for
  // 16) are created on first use.
  template <class Stack>
  static Stack& fiber_stack(Box<FlatMap<uint64_t, Stack>>& map, uint64_t fiber) {
    if (!map) {
      map = make_box<FlatMap<uint64_t, Stack>>();
      map->reserve(7);
    }
    auto [it, fresh] = map->try_emplace(fiber);
    if (fresh) it->second.reserve(16);
    return it->second;
  }
  void drop_fiber(uint64_t fiber) {
    if (fiber_frames) fiber_frames->erase(fiber);
    if (fiber_paths) fiber_paths->erase(fiber);
    if (fiber == stacks_fiber_) select_fiber(0);
  }

  SpanContainer() = default;
  // The cached stack pointers point into this container.
  SpanContainer(const SpanContainer&) = delete;
  SpanContainer& operator=(const SpanContainer&) = delete;

 private:
  uint64_t stacks_fiber_ = 0;
  FrameStack* stacks_frames_ = &frames;
  PathStack* stacks_path_ = &call_path;
};

}  // namespace zv
