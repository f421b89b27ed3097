// Per-span state: frame stacks per fiber, call paths, aggregates.
#pragma once

#include <cstdint>

#include <boost/unordered/unordered_map.hpp>

#include "flags.h"
#include "structs/symbol.h"
#include "structs/symbolagg.h"
#include "util/alloc.h"

namespace zv {

using FrameStack = Vec<Symbol>;

// The call path of one fiber in one span: the function ids of its open
// frames, outermost first. Every frame holds its function id, so the path is
// read from the frame stack it belongs to: it changes with the frames (one id
// pushed with each frame, one popped with each) and costs nothing to keep.
class PathStack {
 public:
  PathStack() = default;
  explicit PathStack(const FrameStack& frames) : frames_(&frames) {}
  size_t size() const { return frames_ ? frames_->size() : 0; }
  bool empty() const { return size() == 0; }
  uint32_t operator[](size_t i) const { return (*frames_)[i].func_id; }
  uint32_t back() const { return frames_->back().func_id; }

 private:
  const FrameStack* frames_ = nullptr;
};

// The frame stacks of the other fibers, node-based: a fiber's stack stays in
// place while others come and go (its path reads it).
using FiberFrames =
    boost::unordered_map<uint64_t, FrameStack, FastHash<uint64_t>, std::equal_to<>, Alloc<std::pair<const uint64_t, FrameStack>>>;

struct SpanContainer {
  FrameStack frames;                       // main fiber, innermost last
  PathStack call_path{frames};             // main fiber, outermost first
  AggregateMap aggregates;
  Box<FiberFrames> fiber_frames;           // other fibers; null until needed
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
  // The frame stack of the fiber that called last is kept at hand, so that
  // the calls of one fiber find it without a map lookup (the entry is reset
  // when that fiber's stacks are dropped).
  FrameStack& frame_stack(uint64_t fiber) {
    if (__builtin_expect(fiber != stacks_fiber_, 0)) select_fiber(fiber);
    return *stacks_frames_;
  }
  PathStack& path_stack(uint64_t fiber) {
    if (fiber == 0) return call_path;
    frame_stack(fiber);
    return fiber_paths->find(fiber)->second;
  }
  [[gnu::noinline]] void select_fiber(uint64_t fiber) {
    if (fiber == 0) {
      stacks_frames_ = &frames;
    } else {
      // Map (room for 7) and stacks (room for 16) made on first use.
      if (!fiber_frames) {
        fiber_frames = make_box<FiberFrames>();
        fiber_frames->reserve(7);
        fiber_paths = make_box<FlatMap<uint64_t, PathStack>>();
        fiber_paths->reserve(7);
      }
      auto [it, fresh] = fiber_frames->try_emplace(fiber);
      if (fresh) {
        it->second.reserve(16);
        fiber_paths->insert_or_assign(fiber, PathStack(it->second));
      }
      stacks_frames_ = &it->second;
    }
    stacks_fiber_ = fiber;
  }
  [[gnu::noinline]] void drop_fiber(uint64_t fiber) {
    if (fiber_frames) fiber_frames->erase(fiber);
    if (fiber_paths) fiber_paths->erase(fiber);
    if (fiber == stacks_fiber_) select_fiber(0);
  }

  SpanContainer() = default;
  // The paths and the cached stack point into this container.
  SpanContainer(const SpanContainer&) = delete;
  SpanContainer& operator=(const SpanContainer&) = delete;

 private:
  uint64_t stacks_fiber_ = 0;
  FrameStack* stacks_frames_ = &frames;
};

}  // namespace zv
