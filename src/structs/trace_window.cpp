#include "structs/trace_window.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "monitor/utils.h"
#include "monitor/worker.h"
#include "util/fatal.h"
#include "util/process.h"

namespace zv {

namespace detail {
std::atomic<void (*)()> retention_hold_hook{nullptr};
}  // namespace detail

uint64_t sample_interval_ms(int32_t age_ms) {
  const double d = age_ms > 0 ? static_cast<double>(age_ms) : 0.0;
  double x;
  if (age_ms <= 120000) {
    x = std::fma(std::expm1(d / 104081.51), 4602.076761, 25.0);
  } else {
    x = 10000.0 * std::exp2((d - 120000.0) / 600000.0);
  }
  x = std::min(x, 300000.0);
  x = std::max(x, 25.0);
  return static_cast<uint64_t>(std::round(x));
}

namespace {

// ---------------------------------------------------------------- fork safety
//
// A fork child has only the forking thread. Had a retention thread held a
// window histogram's lock at that moment, the child's copy of the lock
// would stay held for ever, and the child's next enable, disable or reset
// would hang. Retention threads therefore touch a histogram only while they
// hold FORK_GATE, and a fork takes the gate first (prepare handler): no
// retention thread holds a histogram lock while the process is copied.
constinit std::mutex FORK_GATE;
std::once_flag FORK_GATE_ONCE;

void gate_prepare() { FORK_GATE.lock(); }
void gate_parent() { FORK_GATE.unlock(); }
void gate_child() { ::new (static_cast<void*>(&FORK_GATE)) std::mutex(); }


void append_if_newer(TraceHistogram& h, const SystemStatSnapshot& s) {
  if (h.samples.empty() || h.samples.back().t < s.t) h.samples.push_back(s);
}

void retention_pass(TraceHistogramRetentionWorker::Shared& sh) {
  std::optional<SystemStatSnapshot> s = monitor::newest_sample();
  if (s && s->t >= sh.start_ms) {
    std::lock_guard<std::mutex> gate(FORK_GATE);
    std::lock_guard<std::mutex> lock(sh.histogram->mutex);
    append_if_newer(*sh.histogram, *s);
    if (void (*hook)() = detail::retention_hold_hook.load()) hook();
  }
}

void* retention_main(void* arg) {
  auto& sh = *static_cast<TraceHistogramRetentionWorker::Shared*>(arg);
  guard_entry("zorvanta-trace-retention", [&] {
    for (;;) {
      retention_pass(sh);
      const int32_t now = monitor::cap_ms(monitor::elapsed_ms_since_origin());
      const int32_t age = monitor::saturating_sub_i32(now, sh.start_ms);
      if (sh.stop.wait_for_ms(sample_interval_ms(age))) break;
    }
  });
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- boundary samples

void push_boundary_sample(TraceHistogram& histogram, int32_t t) {
  std::optional<SystemStatSnapshot> s = monitor::newest_sample();
  if (!s) return;
  s->t = t;
  std::lock_guard<std::mutex> lock(histogram.mutex);
  append_if_newer(histogram, *s);
}

// ---------------------------------------------------------------- retention worker

TraceHistogramRetentionWorker::TraceHistogramRetentionWorker(std::shared_ptr<TraceHistogram> histogram,
                                                             int32_t start_ms) {
  std::call_once(FORK_GATE_ONCE, [] { (void)pthread_atfork(gate_prepare, gate_parent, gate_child); });
  shared_ = make_box<Shared>();
  shared_->histogram = std::move(histogram);
  shared_->start_ms = start_ms;
  pthread_t tid;
  const int rc = monitor::spawn_raw_thread(&tid, 0, retention_main, shared_.get());
  if (rc != 0) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "spawn zorvanta-trace-retention thread: %s", std::strerror(rc));
    internal_failure(msg);
  }
  // Named by the spawner, so the name is there once the window is open.
  // Linux thread names hold 15 bytes: "zorvanta-trace-retention" shortened.
  // A naming failure changes nothing.
  (void)pthread_setname_np(tid, "zorvanta-trace-");
  join_handle_ = tid;
  spawner_pid_ = current_pid();
}

void TraceHistogramRetentionWorker::stop() {
  if (shared_) shared_->stop.set();
  if (!join_handle_) return;
  const pthread_t tid = *join_handle_;
  join_handle_.reset();
  // In a forked child the thread does not exist: nothing to wait for, and
  // the handle is simply forgotten.
  if (current_pid() == spawner_pid_) pthread_join(tid, nullptr);
  // The thread has returned (or never existed here): its share of the
  // histogram goes with the shared block.
  shared_.reset();
}

// ---------------------------------------------------------------- window

TraceWindow::TraceWindow() : histogram_(zv::make_shared<TraceHistogram>()) {}

TraceWindow::~TraceWindow() { stop_worker(); }

void TraceWindow::stop_worker() {
  if (worker_) {
    worker_->stop();
    worker_.reset();
  }
}

void TraceWindow::fresh_histogram() {
  // Nobody else holds the list once the retention thread is stopped, so the
  // old list can be emptied in place (keeping its storage).
  if (histogram_.use_count() == 1) {
    std::lock_guard<std::mutex> lock(histogram_->mutex);
    histogram_->samples.clear();
  } else {
    histogram_ = zv::make_shared<TraceHistogram>();
  }
}

void TraceWindow::on_enable() {
  if (end_) {
    stop_worker();
    fresh_histogram();
    start_.reset();
  }
  if (!start_) {
    const int32_t start = monitor::cap_ms(monitor::elapsed_ms_since_origin());
    start_ = start;
    stop_worker();
    {
      // Histogram, then ring: the only place where the two are held together.
      std::lock_guard<std::mutex> lock(histogram_->mutex);
      histogram_->samples = monitor::copy_history();
    }
    push_boundary_sample(*histogram_, start);
    worker_.emplace(histogram_, start);
  }
  end_.reset();
}

void TraceWindow::on_last_disable() {
  const int32_t end = monitor::cap_ms(monitor::elapsed_ms_since_origin());
  end_ = end;
  stop_worker();
  if (start_ && end >= *start_) push_boundary_sample(*histogram_, end);
}

void TraceWindow::reset() {
  stop_worker();
  fresh_histogram();
  start_.reset();
  end_.reset();
}

void TraceWindow::capture_boundary_sample(bool has_end, int32_t end) {
  if (has_end && start_ && end >= *start_) push_boundary_sample(*histogram_, end);
}

SampleList TraceWindow::histogram_copy() const {
  std::lock_guard<std::mutex> lock(histogram_->mutex);
  return histogram_->samples;
}

}  // namespace zv
