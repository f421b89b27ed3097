// Memory tracking: while a span with ZORVANTA_FLAG_MEMORY is active or
// draining, the engine's request heap runs through the handlers of
// memory_tracking.cpp, which charge every allocation and free to the frames
// that were innermost in each memory-tracking span when the block was
// allocated. The handlers only queue records; the flush applies them to the
// aggregates at three points (span disable, data export, the end of a call
// while an active span tracks memory).
//
// The bookkeeping below touches no engine structure (the unit tests drive it
// directly); its own memory comes from the extension's heap, never from the
// engine's, so the handlers never call themselves.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "structs/container.h"
#include "structs/memory_targets.h"
#include "structs/symbolagg.h"
#include "util/alloc.h"

namespace zv {

struct ThreadState;

// What is remembered of one live tracked block.
struct AllocationMetadata {
  TargetRef targets;  // the targets at allocation time, without frame key 0
  uint64_t size = 0;  // requested bytes
};

// Allocations or frees waiting for the next flush. Records carrying the same
// targets are merged (sizes summed, records counted): applying all
// allocations of a batch before all its frees makes the five figures come out
// exactly as with one record per event, and the queue stays bounded by the
// number of distinct target lists instead of growing with every allocation.
struct PendingMemoryOp {
  TargetRef targets;
  uint64_t size = 0;   // saturating sum of the merged records' sizes
  uint64_t count = 0;  // number of merged records
};

class PendingQueue {
 public:
  // `which` names this queue's bookkeeping slot in the lists (0 or 1).
  explicit PendingQueue(unsigned which) : which_(which) { ops_.reserve(128); }

  // Queues `size` bytes for `list` (not empty).
  [[gnu::always_inline]] void add(TargetList* list, uint64_t size) {
    // The same list object as before in this batch: its record is known.
    if (__builtin_expect(list->queue_batch[which_] == batch_, 1)) {
      PendingMemoryOp& op = ops_[list->queue_slot[which_]];
      op.size = sat_add(op.size, size);
      op.count += 1;
      return;
    }
    add_first(list, size);
  }

  const Vec<PendingMemoryOp>& ops() const { return ops_; }
  size_t size() const { return ops_.size(); }

  // Empties the queue (keeping its room) and starts a new batch; `batch` is
  // a number never used before on this thread.
  void clear(uint64_t batch) {
    ops_.clear();
    if (!by_targets_.empty()) by_targets_.clear();
    batch_ = batch;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kLinearScan = 16;

  // A list seen for the first time in this batch: the record of the same
  // targets, or a new one.
  [[gnu::noinline]] void add_first(TargetList* list, uint64_t size) {
    uint32_t slot = find_same_targets(*list);
    if (slot == kNone) {
      slot = static_cast<uint32_t>(ops_.size());
      ops_.push_back(PendingMemoryOp{TargetRef(list), size, 1});
      if (!by_targets_.empty() || ops_.size() > kLinearScan) index_from(by_targets_.empty() ? 0 : slot);
    } else {
      PendingMemoryOp& op = ops_[slot];
      op.size = sat_add(op.size, size);
      op.count += 1;
    }
    list->queue_batch[which_] = batch_;
    list->queue_slot[which_] = slot;
  }

  struct ByTargetsHash {
    using is_avalanching = std::true_type;
    size_t operator()(const TargetList* l) const noexcept { return l->targets_hash(); }
  };
  struct ByTargetsEq {
    bool operator()(const TargetList* a, const TargetList* b) const noexcept { return a->same_targets(*b); }
  };

  uint32_t find_same_targets(const TargetList& list) const {
    if (by_targets_.empty()) {
      for (size_t i = 0; i < ops_.size(); ++i)
        if (ops_[i].targets->same_targets(list)) return static_cast<uint32_t>(i);
      return kNone;
    }
    auto it = by_targets_.find(&list);
    return it == by_targets_.end() ? kNone : it->second;
  }
  // Past a few distinct lists, records are found through an index.
  void index_from(size_t first) {
    for (size_t i = first; i < ops_.size(); ++i) by_targets_.emplace(ops_[i].targets.get(), static_cast<uint32_t>(i));
  }

  Vec<PendingMemoryOp> ops_;
  boost::unordered_flat_map<const TargetList*, uint32_t, ByTargetsHash, ByTargetsEq,
                            Alloc<std::pair<const TargetList* const, uint32_t>>>
      by_targets_;
  uint64_t batch_ = 0;
  unsigned which_;
};

// At most this many live blocks are tracked per thread.
constexpr size_t kMaxTrackedBlocks = 500000;

// Block addresses are hashed by the table's own multiply-and-fold mix (the
// hash is not marked avalanching): a few instructions where a full XXH3
// round costs about twenty, on every allocation and free.
struct BlockAddressHash {
  size_t operator()(uintptr_t block) const noexcept { return block; }
};
using AllocMap = FlatMap<uintptr_t, AllocationMetadata, BlockAddressHash>;

// The per-thread state of memory tracking.
class MemoryTracking {
 public:
  MemoryTracking() : pending_allocations(0), pending_frees(1) {
    empty_ = TargetRef::adopt(TargetList::create(0));
    current_ = empty_;
    alloc_map.reserve(1792);
    pending_allocations.clear(next_batch());
    pending_frees.clear(next_batch());
  }

  AllocMap alloc_map;                // ALLOC_MAP
  PendingQueue pending_allocations;  // PENDING_ALLOCATIONS
  PendingQueue pending_frees;        // PENDING_FREES

  // ---- the current targets (CURRENT_MEMORY_TARGETS)
  const TargetList& current() const { return *current_; }

  // A new empty list becomes the current one.
  void set_empty_targets() {
    made_.clear();
    replace_current(TargetRef::adopt(TargetList::create(0)));
  }
  // The current list becomes one with the same span names and these frame
  // keys with their aggregates (n = its length). Lists are never changed once made here: a list
  // with the same keys made earlier since the last rebuild is taken again,
  // so that going back to a frame costs no new list.
  void set_frame_keys(const uint64_t* keys, SymbolAgg* const* aggs, size_t n) {
    if (current_->same_keys(keys, n)) return;
    if (TargetList* made = made_.find(KeysView{keys, n})) {
      current_ = TargetRef(made);
    } else {
      TargetRef list = TargetRef::adopt(TargetList::copy_of(*current_));
      for (size_t i = 0; i < n; ++i) {
        (*list)[i].frame_key = keys[i];
        (*list)[i].agg = aggs[i];
      }
      if (made_.size() < kMaxMadeLists) {
        list->retain();
        made_.insert(list.get());
      }
      current_ = std::move(list);
    }
    all_keyed_ = current_->every_target_keyed();
  }

  // The current list, taken for change: copied first while anything else
  // holds it. Call targets_changed() after writing to it.
  TargetList& targets_for_change() {
    if (current_->shared()) {
      current_ = TargetRef::adopt(TargetList::copy_of(*current_));
    } else {
      current_->forget_queue_slots();
    }
    return *current_;
  }
  // Replaces the current list by one of n targets (frame keys 0); the list
  // object is reused when nothing else holds it and its length fits.
  TargetList& targets_resized(size_t n) {
    made_.clear();  // lists of the old names
    if (current_->shared() || current_->size() != n) {
      replace_current(TargetRef::adopt(TargetList::create(n)));
    } else {
      current_->forget_queue_slots();
    }
    return *current_;
  }
  void targets_changed() {
    if (current_->keyed) {
      current_->keyed->release();
      current_->keyed = nullptr;
    }
    all_keyed_ = current_->every_target_keyed();
  }

  // ---- the handlers' bookkeeping
  void record_allocation(uintptr_t block, uint64_t size) {
    TargetList* list = allocation_targets();
    if (alloc_map.size() >= kMaxTrackedBlocks) return;
    AllocationMetadata& entry = alloc_map[block];
    entry.targets = TargetRef(list);
    entry.size = size;
    if (!list->empty()) pending_allocations.add(list, size);
  }

  void record_free(uintptr_t block) {
    auto it = alloc_map.find(block);
    if (it == alloc_map.end()) return;
    AllocationMetadata entry = std::move(it->second);
    alloc_map.erase(it);
    if (!entry.targets->empty()) pending_frees.add(entry.targets.get(), entry.size);
  }

  // Applies every pending record to the aggregates of `containers` (span
  // name to container), all allocations first, then all frees, and empties
  // both queues. Targets whose span or aggregate no longer exists are
  // skipped.
  template <class Containers>
  void flush(Containers& containers) {
    for (const PendingMemoryOp& op : pending_allocations.ops()) {
      for (const MemorySpanTarget& t : *op.targets) {
        if (SymbolAgg* agg = find_aggregate(containers, t)) {
          agg->allocated_bytes = sat_add(agg->allocated_bytes, op.size);
          agg->net_bytes = sat_add(agg->net_bytes, op.size);
          agg->peak_net_bytes = std::max(agg->peak_net_bytes, agg->net_bytes);
          agg->allocation_count = sat_add(agg->allocation_count, op.count);
        }
      }
    }
    for (const PendingMemoryOp& op : pending_frees.ops()) {
      for (const MemorySpanTarget& t : *op.targets) {
        if (SymbolAgg* agg = find_aggregate(containers, t)) {
          agg->freed_bytes = sat_add(agg->freed_bytes, op.size);
          agg->net_bytes = op.size > agg->net_bytes ? 0 : agg->net_bytes - op.size;
        }
      }
    }
    pending_allocations.clear(next_batch());
    pending_frees.clear(next_batch());
  }

  // Everything dropped without being applied; a new empty current list.
  void reset() {
    set_empty_targets();
    pending_allocations.clear(next_batch());
    pending_frees.clear(next_batch());
    alloc_map.clear();
  }

 private:
  // The list a new block shares: the current one when every target has a
  // frame, else (built once per change of the current list) the targets that
  // have one.
  TargetList* allocation_targets() {
    if (__builtin_expect(all_keyed_, 1)) return current_.get();
    TargetList& cur = *current_;
    if (!cur.keyed) {
      size_t n = 0;
      for (const MemorySpanTarget& t : cur) n += t.frame_key != 0;
      if (n == 0) {
        cur.keyed = empty_.get();
        cur.keyed->retain();
      } else {
        cur.keyed = TargetList::create(n);
        size_t k = 0;
        for (const MemorySpanTarget& t : cur)
          if (t.frame_key != 0) (*cur.keyed)[k++] = t;
      }
    }
    return cur.keyed;
  }

  void replace_current(TargetRef list) {
    current_ = std::move(list);
    targets_changed();
  }

  // The lists made by set_frame_keys, found by their frame keys.
  struct KeysView {
    const uint64_t* keys;
    size_t n;
  };
  struct KeysHash {
    using is_transparent = void;
    using is_avalanching = std::true_type;
    size_t operator()(KeysView v) const noexcept { return fast_hash_bytes(v.keys, v.n * sizeof(uint64_t)); }
    size_t operator()(const TargetList* l) const noexcept {
      uint64_t buf[16];
      if (l->size() <= 16) {
        for (uint32_t i = 0; i < l->size(); ++i) buf[i] = (*l)[i].frame_key;
        return fast_hash_bytes(buf, l->size() * sizeof(uint64_t));
      }
      Vec<uint64_t> keys;
      for (const MemorySpanTarget& t : *l) keys.push_back(t.frame_key);
      return fast_hash_bytes(keys.data(), keys.size() * sizeof(uint64_t));
    }
  };
  struct KeysEq {
    using is_transparent = void;
    bool operator()(const TargetList* a, const TargetList* b) const noexcept { return a == b; }
    bool operator()(KeysView v, const TargetList* l) const noexcept { return l->same_keys(v.keys, v.n); }
    bool operator()(const TargetList* l, KeysView v) const noexcept { return l->same_keys(v.keys, v.n); }
  };
  // Bounds the lists kept for reuse (deep recursion makes many distinct
  // frames); past it, new lists are simply not kept.
  static constexpr size_t kMaxMadeLists = 65536;
  class MadeLists {
   public:
    ~MadeLists() { clear(); }
    TargetList* find(KeysView v) const {
      auto it = set_.find(v);
      return it == set_.end() ? nullptr : *it;
    }
    size_t size() const { return set_.size(); }
    void insert(TargetList* l) { set_.insert(l); }
    void clear() {
      for (TargetList* l : set_) l->release();
      set_.clear();
    }

   private:
    boost::unordered_flat_set<TargetList*, KeysHash, KeysEq, Alloc<TargetList*>> set_;
  };

  template <class Containers>
  static SymbolAgg* find_aggregate(Containers& containers, const MemorySpanTarget& t) {
    if (t.agg) return t.agg;
    auto c = containers.find(*t.span_name);
    if (c == containers.end()) return nullptr;
    auto a = c->second->aggregates.find(t.frame_key);
    return a == c->second->aggregates.end() ? nullptr : &a->second;
  }

  uint64_t next_batch() { return ++batches_; }

  TargetRef empty_;    // the shared empty list of blocks without targets
  TargetRef current_;  // CURRENT_MEMORY_TARGETS
  MadeLists made_;
  bool all_keyed_ = true;
  uint64_t batches_ = 0;
};

namespace memory_tracking {

// Threads that have at least one memory-tracking span; its step from 0 to 1
// installs the handlers, its step back removes them.
extern std::atomic<uint64_t> MEMORY_TRACKING_DEPTH;

// The depth counter's steps (the span bookkeeping calls them when a thread's
// memory-tracking span count leaves or reaches 0).
void acquire_depth() noexcept;
void release_depth() noexcept;
// Reset: handlers removed when the depth is not 0; depth 0.
void reset_depth() noexcept;

// Applies the thread's pending records to its profiler's aggregates.
void flush_pending_to_profiler(ThreadState& ts);

// The handlers given to the engine.
void* custom_malloc(size_t size) noexcept;
void custom_free(void* block) noexcept;
void* custom_realloc(void* block, size_t size) noexcept;

}  // namespace memory_tracking

}  // namespace zv
