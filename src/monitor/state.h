// The process-wide state of the environment monitor, shared by the PHP
// request threads, the sampler threads and the retention threads.
//
// MONITOR_STATE is constant-initialised at load and never destroyed: the
// sampler threads may outlive module shutdown, and a static destructor must
// not pull the state away from under them (the module is linked with
// -z nodelete, so the storage itself stays mapped).
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "monitor/utils.h"
#include "structs/system.h"
#include "util/alloc.h"

namespace zv::monitor {

// The history ring of host samples, oldest first: at most 22 samples, and
// none more than 500 ms older than the newest. Fixed storage, so pushing
// never allocates and the fork handler can empty it with plain stores.
class HistoryRing {
 public:
  static constexpr size_t kMaxSamples = 22;
  static constexpr int32_t kMaxAgeMs = 500;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // i = 0 is the oldest sample.
  const SystemStatSnapshot& at(size_t i) const { return slots_[(head_ + i) % kSlots]; }
  const SystemStatSnapshot& front() const { return at(0); }
  const SystemStatSnapshot& back() const { return at(count_ - 1); }

  // Appends s, then drops front samples older than s.t - 500 ms (signed,
  // saturating), then front samples while more than 22 remain.
  void push_and_trim(const SystemStatSnapshot& s);
  void clear() { head_ = count_ = 0; }

 private:
  static constexpr size_t kSlots = kMaxSamples + 1;  // one push past the cap before the trim
  void pop_front() {
    head_ = (head_ + 1) % kSlots;
    --count_;
  }
  std::array<SystemStatSnapshot, kSlots> slots_{};
  size_t head_ = 0;
  size_t count_ = 0;
};

// Shared by a worker and its sampler threads.
struct WorkerShared {
  // Set once by the stop; the samplers wait on it between cycles, so the
  // stop wakes them at once.
  StopFlag stop_flag;
  // Set when a sampler thread's body has returned.
  std::atomic<bool> system_sampler_done{false};
  std::atomic<bool> process_sampler_done{false};
};

// Marks a sampler thread's body as returned when it goes out of scope.
struct DoneMark {
  std::atomic<bool>& flag;
  ~DoneMark() { flag.store(true, std::memory_order_release); }
};

// The running sampler pair.
struct Worker {
  std::shared_ptr<WorkerShared> shared;
  std::optional<pthread_t> system_sampler;
  // Absent while the process sampler does not exist (see worker.cpp).
  std::optional<pthread_t> process_sampler;

  // Alive while none of its threads has ended.
  bool alive() const;
};

struct MonitorState {
  std::mutex worker_mutex;
  std::optional<Worker> worker;  // guarded by worker_mutex
  uint32_t worker_pid = 0;       // written under worker_mutex; 0 at load and in a fork child

  std::mutex process_list_mutex;
  Vec<ProcessSnapshot> process_list;  // guarded by process_list_mutex

  // Whether the process list is wanted (see want_process_list): threads
  // whose spans since their last reset asked for it, and when the last of
  // them let it go. The process sampler waits on process_wake while idle.
  std::atomic<int32_t> process_list_wanters{0};
  std::atomic<int64_t> process_list_released_ns{0};
  std::atomic<bool> process_sampler_idle{false};
  WakeWord process_wake;

  std::mutex history_mutex;
  HistoryRing system_history;  // guarded by history_mutex

  std::mutex clock_origin_mutex;
  std::optional<int64_t> clock_origin_ns;  // CLOCK_MONOTONIC; guarded by clock_origin_mutex

  // Once-only cell: set at most once (compare-exchange from null), read
  // without a lock; the fork handler abandons it in the child (the record
  // is never freed, so a reader holding it is never left dangling).
  std::atomic<const SystemStats*> system_stats{nullptr};

  std::atomic<uint64_t> stats_iters{0};
  std::atomic<uint64_t> process_iters{0};
  std::atomic<uint64_t> worker_starts{0};
  std::atomic<uint64_t> recursion_guard_fires{0};

  std::once_flag atfork_once;
  std::atomic<bool> static_info_started{false};
};

// The one instance (MONITOR_STATE).
MonitorState& monitor_state() noexcept;

}  // namespace zv::monitor
