#include "monitor/worker.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "monitor/processes.h"
#include "monitor/utils.h"
#include "util/alloc.h"
#include "util/process.h"

namespace zv::monitor {

namespace detail {
std::atomic<uint64_t> sampler_pause_ms{0};
}  // namespace detail

namespace {

// Reuses an object's storage for a fresh default value without running the
// old value's destructor: whatever it owned is abandoned, not released.
template <class T>
void overwrite_fresh(T& slot) noexcept {
  ::new (static_cast<void*>(&slot)) T();
}

// The system sampler's pause between cycles: three 10 ms parts, waited as
// one (a stop ends it at once, so the flag is honoured between the parts
// and within them) and woken once per cycle.
constexpr uint64_t kSystemPauseMs = 3 * 10;


}  // namespace

uint64_t pause_ms(uint64_t normal) {
  const uint64_t o = detail::sampler_pause_ms.load(std::memory_order_relaxed);
  return o != 0 ? o : normal;
}

// ---------------------------------------------------------------- lifecycle

void register_atfork_handler() {
  // The result is ignored: without the handler, a child's first start
  // recognises the inherited worker by its process id.
  (void)pthread_atfork(nullptr, nullptr, child_after_fork);
}

void child_after_fork() noexcept {
  MonitorState& st = monitor_state();
  // The locks may have been held by threads that do not exist here.
  overwrite_fresh(st.worker_mutex);
  overwrite_fresh(st.process_list_mutex);
  overwrite_fresh(st.history_mutex);
  overwrite_fresh(st.clock_origin_mutex);
  // The worker's threads do not exist in the child: forget it.
  overwrite_fresh(st.worker);
  overwrite_fresh(st.process_list);
  st.system_history.clear();
  overwrite_fresh(st.clock_origin_ns);
  st.system_stats.store(nullptr, std::memory_order_relaxed);
  st.static_info_started.store(false, std::memory_order_relaxed);
  st.worker_pid = 0;
  st.process_sampler_idle.store(false, std::memory_order_relaxed);
  // The parent's samplers' descriptors (files under /proc/<parent pid>
  // among them) must not live on in the child.
  close_kept_files_in_child();
}

void start_monitor_thread() {
  MonitorState& st = monitor_state();
  std::call_once(st.atfork_once, register_atfork_handler);

  std::lock_guard<std::mutex> lock(st.worker_mutex);
  const uint32_t pid = current_pid();
  if (st.worker) {
    if (st.worker_pid != pid) {
      // Inherited through a fork whose handler did not run: its threads
      // exist only in the parent, so nothing of it may be touched.
      overwrite_fresh(st.worker);
    } else if (st.worker->alive()) {
      return;
    } else {
      // A sampler thread of this process has ended: let both go.
      Worker& w = *st.worker;
      if (w.system_sampler) pthread_detach(*w.system_sampler);
      if (w.process_sampler) pthread_detach(*w.process_sampler);
      st.worker.reset();
    }
  }

  {
    std::lock_guard<std::mutex> clock(st.clock_origin_mutex);
    st.clock_origin_ns = static_cast<int64_t>(monotonic_ns());
  }

  std::shared_ptr<WorkerShared> shared = zv::make_shared<WorkerShared>();
  const pthread_t system_sampler = spawn_monitor_thread([shared] { system_sampler_main(shared); });
  const pthread_t process_sampler = spawn_monitor_thread([shared] { process_sampler_main(shared); });
  if (!st.static_info_started.exchange(true)) spawn_host_information_threads();

  st.worker_pid = pid;
  st.worker.emplace(Worker{std::move(shared), system_sampler, process_sampler});
  st.worker_starts.fetch_add(1);
}

void stop_monitor() {
  MonitorState& st = monitor_state();
  std::lock_guard<std::mutex> lock(st.worker_mutex);
  if (!st.worker) return;
  if (st.worker_pid != current_pid()) {
    // A worker inherited through a fork whose handler did not run: its
    // threads cannot be joined from here.
    overwrite_fresh(st.worker);
    return;
  }
  Worker& w = *st.worker;
  w.shared->stop_flag.set();
  st.process_wake.ring();  // an idle process sampler waits on this word
  if (w.system_sampler) {
    pthread_join(*w.system_sampler, nullptr);
    w.system_sampler.reset();
  }
  if (w.process_sampler) {
    pthread_join(*w.process_sampler, nullptr);
    w.process_sampler.reset();
  }
  st.worker.reset();
}

// ---------------------------------------------------------------- clock

uint32_t elapsed_ms_since_origin() {
  const int64_t now = static_cast<int64_t>(monotonic_ns());
  MonitorState& st = monitor_state();
  int64_t origin;
  {
    std::lock_guard<std::mutex> lock(st.clock_origin_mutex);
    if (!st.clock_origin_ns) st.clock_origin_ns = now;
    origin = *st.clock_origin_ns;
  }
  if (now <= origin) return 0;
  const uint64_t ms = static_cast<uint64_t>(now - origin) / 1000000u;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

uint32_t elapsed_ms_capped() { return static_cast<uint32_t>(cap_ms(elapsed_ms_since_origin())); }

// ---------------------------------------------------------------- figures

void add_recursion_guard_fire() { monitor_state().recursion_guard_fires.fetch_add(1); }

MonitorDebug debug_figures() {
  MonitorState& st = monitor_state();
  MonitorDebug d;
  {
    std::lock_guard<std::mutex> lock(st.history_mutex);
    d.buffer_size = static_cast<uint32_t>(st.system_history.size());
  }
  d.stats_iters = st.stats_iters.load();
  d.process_iters = st.process_iters.load();
  d.worker_starts = st.worker_starts.load();
  d.uptime_ms = elapsed_ms_capped();
  d.recursion_guard_fires = st.recursion_guard_fires.load();
  return d;
}

std::optional<SystemStatSnapshot> newest_sample() {
  MonitorState& st = monitor_state();
  std::lock_guard<std::mutex> lock(st.history_mutex);
  if (st.system_history.empty()) return std::nullopt;
  return st.system_history.back();
}

SampleList copy_history() { return copy_history_since(INT32_MIN); }

SampleList copy_history_since(int32_t lo) {
  MonitorState& st = monitor_state();
  SampleList out;
  out.reserve(HistoryRing::kMaxSamples);  // allocated before the lock is taken
  std::lock_guard<std::mutex> lock(st.history_mutex);
  const HistoryRing& ring = st.system_history;
  for (size_t i = 0; i < ring.size(); ++i)
    if (ring.at(i).t >= lo) out.push_back(ring.at(i));
  return out;
}

// ---------------------------------------------------------------- system sampler

SystemStatSnapshot sample_from(const HostReader& reader, const NetworkList& nets) {
  SystemStatSnapshot s;
  const uint64_t total = reader.total_memory(), available = reader.available_memory();
  s.sys_mem = static_cast<uint32_t>((total > available ? total - available : 0) >> 20);
  s.sys_cpu = saturating_f32_to_u32(reader.cpu_usage() * 100.0f);
  if (const HostReader::Process* p = reader.process()) {
    s.proc_mem = static_cast<uint32_t>(p->rss_bytes >> 20);
    s.proc_cpu = saturating_f32_to_u32(p->cpu_usage * 100.0f);
    s.disk_read = p->read_total > p->read_prev ? p->read_total - p->read_prev : 0;
    s.disk_write = p->write_total > p->write_prev ? p->write_total - p->write_prev : 0;
  }
  s.net_rx = nets.received_since_refresh();
  s.net_tx = nets.transmitted_since_refresh();
  return s;
}

void system_sampler_main(const std::shared_ptr<WorkerShared>& shared) {
  const DoneMark done{shared->system_sampler_done};

  MonitorState& st = monitor_state();
  // A stop that came before the thread got going (a short run that ends at
  // once) ends it before the first reads, or between its first two rounds
  // of reads, so the exit waits for one round at the most.
  StopFlag& stop = shared->stop_flag;
  if (stop.is_set()) return;
  HostReader reader(static_cast<pid_t>(current_pid()));  // creation refreshes CPU and memory once
  NetworkList nets;             // creation refreshes the interfaces once
  if (stop.is_set()) return;

  auto refresh = [&] {
    reader.refresh_cpu();
    reader.refresh_memory();
    reader.refresh_process();
    nets.refresh();
  };
  refresh();

  // Baseline: memory figures only, at time 0; not counted.
  {
    SystemStatSnapshot base = sample_from(reader, nets);
    SystemStatSnapshot s;
    s.sys_mem = base.sys_mem;
    s.proc_mem = base.proc_mem;
    std::lock_guard<std::mutex> lock(st.history_mutex);
    st.system_history.push_and_trim(s);
  }

  if (stop.is_set()) return;
  for (;;) {
    refresh();
    SystemStatSnapshot s = sample_from(reader, nets);
    {
      std::lock_guard<std::mutex> lock(st.history_mutex);
      s.t = cap_ms(elapsed_ms_since_origin());  // ring, then clock origin
      st.system_history.push_and_trim(s);
      st.stats_iters.fetch_add(1);
    }
    if (stop.wait_for_ms(pause_ms(kSystemPauseMs))) return;
  }
}

}  // namespace zv::monitor
