// The trace window of a per-thread profiler: the time from the first span
// enable to the disable that leaves no active span, with its own histogram
// of host samples. The histogram is seeded from the monitor's history ring
// when the window opens, fed by a retention thread at an interval that grows
// with the window's age, and completed by boundary samples stamped at the
// window's start and end.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "monitor/utils.h"
#include "structs/system.h"
#include "util/alloc.h"

namespace zv {

// The sampling interval in whole milliseconds (25 to 300000) for a window
// age in milliseconds; also used to thin the histogram for the document.
uint64_t sample_interval_ms(int32_t age_ms);

// A window's histogram: shared between the profiler and its retention
// thread. Apart from the seeding, every append adds a sample strictly newer
// than the last one.
struct TraceHistogram {
  std::mutex mutex;
  SampleList samples;
};

// Appends the monitor's newest sample re-stamped at t, unless the ring is
// empty or the histogram's last sample is not older than t.
void push_boundary_sample(TraceHistogram& histogram, int32_t t);

// The handle of one retention thread.
class TraceHistogramRetentionWorker {
 public:
  // Starts the retention thread of a window that opened at start_ms. A
  // thread that cannot be started ends the process.
  TraceHistogramRetentionWorker(std::shared_ptr<TraceHistogram> histogram, int32_t start_ms);
  TraceHistogramRetentionWorker(const TraceHistogramRetentionWorker&) = delete;
  TraceHistogramRetentionWorker& operator=(const TraceHistogramRetentionWorker&) = delete;
  ~TraceHistogramRetentionWorker() { stop(); }

  // Signals the thread and joins it; in a forked child, where the thread
  // does not exist, only forgets it. A second stop does nothing.
  void stop();
  bool stopped() const { return !join_handle_.has_value(); }

  // What the thread works with; owned by the worker, so the stop can signal
  // it after the thread has returned, and a forked child can release it.
  struct Shared {
    monitor::StopFlag stop;
    std::shared_ptr<TraceHistogram> histogram;
    int32_t start_ms = 0;
  };

 private:
  Box<Shared> shared_;
  std::optional<pthread_t> join_handle_;
  uint32_t spawner_pid_ = 0;
};

class TraceWindow {
 public:
  TraceWindow();
  TraceWindow(const TraceWindow&) = delete;
  TraceWindow& operator=(const TraceWindow&) = delete;
  ~TraceWindow();

  // The enable step: closes an ended window, starts a new one when none is
  // open, and clears the end.
  void on_enable();
  // The disable that leaves no active span: records the end, stops the
  // retention thread and appends the boundary sample at the end.
  void on_last_disable();
  // Stops the thread; new empty histogram; start and end absent.
  void reset();

  std::optional<int32_t> start_ms() const { return start_; }
  std::optional<int32_t> end_ms() const { return end_; }
  bool has_start() const { return start_.has_value(); }
  bool retention_running() const { return worker_ && !worker_->stopped(); }

  // The end-of-window boundary rule of the document export.
  void capture_boundary_sample(bool has_end, int32_t end);
  // A copy of the histogram's samples, in order.
  SampleList histogram_copy() const;

 private:
  void stop_worker();
  void fresh_histogram();

  std::optional<int32_t> start_;
  std::optional<int32_t> end_;
  std::shared_ptr<TraceHistogram> histogram_;
  std::optional<TraceHistogramRetentionWorker> worker_;
};

namespace detail {
// Test seam: when set, the retention thread calls it while it holds a
// histogram's lock (to widen the window in which a fork finds it held).
extern std::atomic<void (*)()> retention_hold_hook;
}  // namespace detail

}  // namespace zv
