// The memory-target list: one target per memory-tracking span of the thread
// (active spans first, then draining ones), each with the frame hash of that
// span's innermost frame on the current fiber (0 when it has none).
//
// Lists are shared by the current-targets slot, by every live tracked block
// and by every pending record made while the same targets held. They are
// per-thread objects, so the reference count is a plain integer (no atomic
// operation on every engine allocation), and a list is changed in place only
// while nothing else holds it; otherwise it is copied first (copy-on-write),
// so every holder keeps the targets it saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "interning/shared_text.h"
#include "util/fatal.h"
#include "util/hash.h"
#include "util/heap.h"

namespace zv {

struct SymbolAgg;

struct MemorySpanTarget {
  SharedText span_name;
  uint64_t frame_key = 0;
  // The aggregate of frame_key in that span, found with the frame (the
  // frame's own link): the flush needs no lookup by name and key. Aggregates
  // live until reset, which drops every list first applied.
  SymbolAgg* agg = nullptr;
};

class TargetList {
 public:
  // A new list of n targets (no names, frame keys 0), held once.
  static TargetList* create(size_t n) {
    void* mem = heap::alloc(sizeof(TargetList) + n * sizeof(MemorySpanTarget), alignof(TargetList));
    if (!mem) throw std::bad_alloc();
    TargetList* list = new (mem) TargetList(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) new (&list->items()[i]) MemorySpanTarget();
    return list;
  }
  // A new list with the same targets.
  static TargetList* copy_of(const TargetList& other) {
    TargetList* list = create(other.size());
    for (uint32_t i = 0; i < other.size(); ++i) list->items()[i] = other.items()[i];
    return list;
  }

  void retain() noexcept { ++refs_; }
  void release() noexcept {
    if (--refs_ == 0) {
      if (keyed) keyed->release();
      for (uint32_t i = 0; i < n_; ++i) items()[i].~MemorySpanTarget();
      this->~TargetList();
      heap::free(this);
    }
  }
  bool shared() const noexcept { return refs_ > 1; }

  uint32_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  MemorySpanTarget* items() noexcept { return reinterpret_cast<MemorySpanTarget*>(this + 1); }
  const MemorySpanTarget* items() const noexcept { return reinterpret_cast<const MemorySpanTarget*>(this + 1); }
  MemorySpanTarget& operator[](size_t i) noexcept { return items()[i]; }
  const MemorySpanTarget& operator[](size_t i) const noexcept { return items()[i]; }
  const MemorySpanTarget* begin() const noexcept { return items(); }
  const MemorySpanTarget* end() const noexcept { return items() + n_; }

  // Same targets: the same span names (interned, so compared by address) and
  // the same frame keys, in the same order.
  bool same_keys(const uint64_t* keys, size_t n) const noexcept {
    if (n != n_) return false;
    for (uint32_t i = 0; i < n_; ++i)
      if (items()[i].frame_key != keys[i]) return false;
    return true;
  }
  bool every_target_keyed() const noexcept {
    for (uint32_t i = 0; i < n_; ++i)
      if (items()[i].frame_key == 0) return false;
    return true;
  }
  bool same_targets(const TargetList& o) const noexcept {
    if (n_ != o.n_) return false;
    for (uint32_t i = 0; i < n_; ++i)
      if (items()[i].frame_key != o.items()[i].frame_key || items()[i].span_name != o.items()[i].span_name)
        return false;
    return true;
  }
  uint64_t targets_hash() const noexcept {
    uint64_t h = n_;
    for (uint32_t i = 0; i < n_; ++i) {
      const uint64_t parts[3] = {h, reinterpret_cast<uintptr_t>(items()[i].span_name.get()), items()[i].frame_key};
      h = fast_hash_bytes(parts, sizeof parts);
    }
    return h;
  }

  // Where the record of this list's targets sits in each of the two pending
  // queues during the queue's current batch (see PendingQueue): bookkeeping,
  // not contents. A list changed in place forgets it (its record is that of
  // its old targets).
  uint64_t queue_batch[2] = {0, 0};
  uint32_t queue_slot[2] = {0, 0};
  void forget_queue_slots() noexcept { queue_batch[0] = queue_batch[1] = 0; }

  // The same targets without those whose frame key is 0 (what a block
  // allocated under this list keeps), once made; held by this list.
  TargetList* keyed = nullptr;

 private:
  explicit TargetList(uint32_t n) : n_(n) {}
  ~TargetList() = default;
  uint32_t refs_ = 1;
  uint32_t n_;
};
static_assert(sizeof(TargetList) % alignof(MemorySpanTarget) == 0);

// One reference to a list (null allowed).
class TargetRef {
 public:
  TargetRef() noexcept = default;
  // Takes over a reference the caller holds (a fresh list).
  static TargetRef adopt(TargetList* list) noexcept {
    TargetRef r;
    r.p_ = list;
    return r;
  }
  // Adds a reference.
  explicit TargetRef(TargetList* list) noexcept : p_(list) {
    if (p_) p_->retain();
  }
  TargetRef(const TargetRef& o) noexcept : TargetRef(o.p_) {}
  TargetRef(TargetRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TargetRef& operator=(TargetRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~TargetRef() {
    if (p_) p_->release();
  }
  TargetList* get() const noexcept { return p_; }
  TargetList* operator->() const noexcept { return p_; }
  TargetList& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { *this = TargetRef(); }

 private:
  TargetList* p_ = nullptr;
};

}  // namespace zv
