// Memory tracking's bookkeeping (live blocks, merged pending records, the
// flush into the aggregates, the copy-on-write target list), without the
// engine.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "interning/string_pool.h"
#include "structs/container.h"
#include "zend/memory_tracking.h"

using namespace zv;

namespace {

using Containers = FlatMap<String, Box<SpanContainer>, FastTextHash>;

struct Figures {
  uint64_t alloc = 0, freed = 0, net = 0, peak = 0, count = 0;
  bool operator==(const Figures&) const = default;
};

Figures figures_of(const SymbolAgg& a) {
  return Figures{a.allocated_bytes, a.freed_bytes, a.net_bytes, a.peak_net_bytes, a.allocation_count};
}

class MemoryTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b"}) {
      names.push_back(pool.intern(name));
      auto c = SpanContainer::new_with_flag(10);
      for (uint64_t key : {11, 12, 13}) c->aggregates.try_emplace(key);
      containers.emplace(String(name), std::move(c));
    }
  }
  // Makes the current list: one target per (span index, frame key).
  void set_targets(std::vector<std::pair<int, uint64_t>> targets) {
    TargetList& list = mem.targets_resized(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) list[i] = MemorySpanTarget{names[targets[i].first], targets[i].second};
    mem.targets_changed();
  }
  Figures agg(const char* span, uint64_t key) { return figures_of(containers.find(span)->second->aggregates.at(key)); }

  StringPool pool;
  std::vector<SharedText> names;
  Containers containers;
  MemoryTracking mem;
};

TEST_F(MemoryTrackingTest, ChargesTheAllocatingTargetsAndAppliesAllocationsBeforeFrees) {
  set_targets({{0, 11}, {1, 12}});
  mem.record_allocation(0x1000, 100);
  set_targets({{0, 13}});                 // another call now; the block keeps its targets
  mem.record_free(0x1000);
  mem.record_allocation(0x2000, 40);
  mem.record_free(0x3000);                // never tracked: nothing
  mem.flush(containers);
  EXPECT_EQ(agg("a", 11), (Figures{100, 100, 0, 100, 1}));
  EXPECT_EQ(agg("b", 12), (Figures{100, 100, 0, 100, 1}));
  EXPECT_EQ(agg("a", 13), (Figures{40, 0, 40, 40, 1}));
  EXPECT_EQ(mem.pending_allocations.size(), 0u);
  EXPECT_EQ(mem.pending_frees.size(), 0u);

  // A later batch: frees beyond the net stop at 0, the peak stays.
  set_targets({{0, 13}});
  mem.record_free(0x2000);
  mem.flush(containers);
  EXPECT_EQ(agg("a", 13), (Figures{40, 40, 0, 40, 1}));
}

TEST_F(MemoryTrackingTest, TargetsWithoutFrameAreLeftOutAndBlocksWithoutTargetsAreStillKept) {
  set_targets({{0, 0}, {1, 12}});
  mem.record_allocation(0x1000, 8);
  set_targets({{0, 0}, {1, 0}});
  mem.record_allocation(0x2000, 16);      // entered, nothing queued
  EXPECT_EQ(mem.alloc_map.size(), 2u);
  EXPECT_EQ(mem.alloc_map.at(0x1000).targets->size(), 1u);
  EXPECT_TRUE(mem.alloc_map.at(0x2000).targets->empty());
  EXPECT_EQ(mem.pending_allocations.size(), 1u);
  mem.record_free(0x2000);
  EXPECT_EQ(mem.pending_frees.size(), 0u);
  mem.flush(containers);
  EXPECT_EQ(agg("b", 12), (Figures{8, 0, 8, 8, 1}));
  EXPECT_EQ(agg("a", 11), Figures{});
}

TEST_F(MemoryTrackingTest, SharedListIsCopiedBeforeChange) {
  set_targets({{0, 11}});
  mem.record_allocation(0x1000, 8);
  const TargetList* held = mem.alloc_map.at(0x1000).targets.get();
  EXPECT_EQ(held, &mem.current());        // shared, not copied
  mem.targets_for_change()[0].frame_key = 12;
  mem.targets_changed();
  EXPECT_NE(held, &mem.current());
  EXPECT_EQ((*held)[0].frame_key, 11u);
  EXPECT_EQ(mem.current()[0].frame_key, 12u);
  // Unshared, the list changes in place.
  mem.record_free(0x1000);
  mem.flush(containers);
  const TargetList* cur = &mem.current();
  mem.targets_for_change()[0].frame_key = 13;
  EXPECT_EQ(cur, &mem.current());
}

// Call starts and ends switch between lists made once per set of frame keys;
// a block keeps the list of its allocation instant, which never changes.
TEST_F(MemoryTrackingTest, FrameKeyListsAreMadeOnceAndNeverChanged) {
  set_targets({{0, 0}, {1, 0}});
  SymbolAgg* a11 = &containers.find("a")->second->aggregates.at(11);
  SymbolAgg* b12 = &containers.find("b")->second->aggregates.at(12);
  const uint64_t outer[2] = {11, 0};
  SymbolAgg* const outer_aggs[2] = {a11, nullptr};
  const uint64_t inner[2] = {11, 12};
  SymbolAgg* const inner_aggs[2] = {a11, b12};
  mem.set_frame_keys(outer, outer_aggs, 2);
  const TargetList* outer_list = &mem.current();
  mem.record_allocation(0x1000, 10);   // "b" has no frame: left out of the block's targets
  mem.set_frame_keys(inner, inner_aggs, 2);
  const TargetList* inner_list = &mem.current();
  mem.record_allocation(0x2000, 20);
  mem.set_frame_keys(outer, outer_aggs, 2);
  EXPECT_EQ(&mem.current(), outer_list);
  mem.set_frame_keys(inner, inner_aggs, 2);
  EXPECT_EQ(&mem.current(), inner_list);
  EXPECT_EQ(mem.alloc_map.at(0x2000).targets.get(), inner_list);
  EXPECT_EQ(mem.alloc_map.at(0x1000).targets->size(), 1u);
  EXPECT_EQ((*outer_list)[0].frame_key, 11u);
  EXPECT_EQ((*outer_list)[1].frame_key, 0u);
  mem.record_free(0x1000);
  mem.record_free(0x2000);
  mem.flush(containers);
  EXPECT_EQ(agg("a", 11), (Figures{30, 30, 0, 30, 2}));
  EXPECT_EQ(agg("b", 12), (Figures{20, 20, 0, 20, 1}));
}

TEST_F(MemoryTrackingTest, LiveBlockTableIsCapped) {
  set_targets({{0, 11}});
  for (uintptr_t i = 0; i < kMaxTrackedBlocks; ++i) mem.record_allocation(0x10000 + i * 16, 16);
  EXPECT_EQ(mem.alloc_map.size(), kMaxTrackedBlocks);
  const uintptr_t over = 0x10000 + kMaxTrackedBlocks * 16;
  mem.record_allocation(over, 1000);      // neither kept nor charged
  EXPECT_EQ(mem.alloc_map.count(over), 0u);
  mem.record_free(over);                  // changes nothing
  mem.record_free(0x10000);               // room again
  mem.record_allocation(over, 1000);
  EXPECT_EQ(mem.alloc_map.count(over), 1u);
  mem.flush(containers);
  EXPECT_EQ(agg("a", 11), (Figures{kMaxTrackedBlocks * 16 + 1000, 16, kMaxTrackedBlocks * 16 - 16 + 1000,
                                   kMaxTrackedBlocks * 16 + 1000, kMaxTrackedBlocks + 1}));
  // One merged record per distinct target list, however many events.
  EXPECT_EQ(mem.pending_allocations.size(), 0u);
}

// Merging records by target list gives exactly the figures of one record per
// event, saturation included, while the queues hold one record per distinct
// list (lists with equal targets made at different times count once).
TEST_F(MemoryTrackingTest, MergedRecordsGiveTheFiguresOfOneRecordPerEvent) {
  const std::vector<std::vector<std::pair<int, uint64_t>>> lists = {
      {{0, 11}}, {{0, 11}, {1, 12}}, {{1, 12}}, {{0, 12}}, {{0, 0}, {1, 13}}, {{0, 13}, {1, 11}}};
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    // Reference: per-event application, in the same order rule.
    std::map<std::pair<int, uint64_t>, Figures> ref;
    for (auto& kv : containers)
      for (auto& a : kv.second->aggregates) {
        const int span = kv.first == "a" ? 0 : 1;
        ref[{span, a.first}] = figures_of(a.second);
      }
    std::vector<std::pair<std::vector<std::pair<int, uint64_t>>, uint64_t>> allocs, frees;
    std::map<uintptr_t, std::pair<std::vector<std::pair<int, uint64_t>>, uint64_t>> live;
    uintptr_t next = 0x100000 * (round + 1);
    for (int ev = 0; ev < 300; ++ev) {
      if (rng() % 3 != 0 || live.empty()) {
        auto targets = lists[rng() % lists.size()];
        set_targets(targets);
        const uint64_t size = (rng() % 8 == 0) ? UINT64_MAX / 3 : rng() % 5000;
        mem.record_allocation(next, size);
        std::vector<std::pair<int, uint64_t>> kept;
        for (auto& t : targets)
          if (t.second != 0) kept.push_back(t);
        live[next] = {kept, size};
        if (!kept.empty()) allocs.push_back({kept, size});
        next += 64;
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        mem.record_free(it->first);
        if (!it->second.first.empty()) frees.push_back(it->second);
        live.erase(it);
      }
    }
    EXPECT_LE(mem.pending_allocations.size(), lists.size());
    EXPECT_LE(mem.pending_frees.size(), lists.size());
    for (auto& [targets, size] : allocs)
      for (auto& t : targets) {
        Figures& f = ref[t];
        f.alloc = sat_add(f.alloc, size);
        f.net = sat_add(f.net, size);
        f.peak = std::max(f.peak, f.net);
        f.count += 1;
      }
    for (auto& [targets, size] : frees)
      for (auto& t : targets) {
        Figures& f = ref[t];
        f.freed = sat_add(f.freed, size);
        f.net = size > f.net ? 0 : f.net - size;
      }
    mem.flush(containers);
    for (auto& [key, f] : ref) EXPECT_EQ(agg(key.first == 0 ? "a" : "b", key.second), f) << round;
  }
}

TEST_F(MemoryTrackingTest, ResetDropsEverythingUnapplied) {
  set_targets({{0, 11}});
  mem.record_allocation(0x1000, 8);
  mem.record_allocation(0x2000, 8);
  mem.record_free(0x2000);
  mem.reset();
  EXPECT_TRUE(mem.current().empty());
  EXPECT_EQ(mem.alloc_map.size(), 0u);
  mem.flush(containers);
  EXPECT_EQ(agg("a", 11), Figures{});
}

}  // namespace
