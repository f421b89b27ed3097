// The environment monitor: conversions, the history ring's trim, the clock,
// start/stop/fork lifecycle and the system sampler's first samples.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor_test_support.h"
#include "structs/trace_window.h"

namespace zv::monitor {
namespace {

using test::run_in_child;

TEST(MonitorConversions, SaturatingFloatToU32) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    uint32_t out;
  } cases[] = {
      {nan, 0},          {-nan, 0},         {-inf, 0},         {-1.0f, 0},
      {-0.0f, 0},        {0.0f, 0},         {0.99f, 0},        {1.0f, 1},
      {12.75f, 12},      {10000.0f, 10000}, {4294967040.0f, 4294967040u},
      {4294967296.0f, UINT32_MAX},          {inf, UINT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_f32_to_u32(c.in), c.out) << c.in;
  EXPECT_EQ(saturating_f64_to_u32(std::nan("")), 0u);
  EXPECT_EQ(saturating_f64_to_u32(-3.5), 0u);
  EXPECT_EQ(saturating_f64_to_u32(1e12), UINT32_MAX);
  EXPECT_EQ(saturating_f64_to_u32(123.9), 123u);
}

TEST(MonitorConversions, SaturatingTimeArithmetic) {
  EXPECT_EQ(saturating_sub_i32(INT32_MIN + 10, 500), INT32_MIN);
  EXPECT_EQ(saturating_sub_i32(100, 500), -400);
  EXPECT_EQ(saturating_sub_i32(INT32_MAX, -1), INT32_MAX);
  EXPECT_EQ(saturating_add_i32(INT32_MAX - 10, 500), INT32_MAX);
  EXPECT_EQ(saturating_add_i32(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(cap_ms(2147483648u), 2147483647);
  EXPECT_EQ(cap_ms(UINT32_MAX), 2147483647);
  EXPECT_EQ(cap_ms(7), 7);
}

std::vector<int32_t> ring_times(const HistoryRing& r) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i).t);
  return out;
}

TEST(HistoryRing, TrimByCountAndAge) {
  HistoryRing r;
  for (int32_t t = 0; t < 22; ++t) r.push_and_trim(test::sample_at(t * 20));
  EXPECT_EQ(r.size(), 22u);
  r.push_and_trim(test::sample_at(22 * 20));  // the 23rd drops the oldest
  EXPECT_EQ(r.size(), 22u);
  EXPECT_EQ(r.front().t, 20);
  EXPECT_EQ(r.back().t, 440);

  r.clear();
  r.push_and_trim(test::sample_at(1000));
  r.push_and_trim(test::sample_at(1500));  // exactly 500 ms older: stays
  EXPECT_EQ(ring_times(r), (std::vector<int32_t>{1000, 1500}));
  r.push_and_trim(test::sample_at(1501));  // now 501 ms older: removed
  EXPECT_EQ(ring_times(r), (std::vector<int32_t>{1500, 1501}));

  // One sample every 30 ms: the age rule keeps the last 500 ms.
  r.clear();
  for (int32_t t = 0; t <= 3000; t += 30) r.push_and_trim(test::sample_at(t));
  EXPECT_EQ(r.size(), 17u);
  EXPECT_EQ(r.front().t, 2520);
}

TEST(HistoryRing, ClockRestartAndSaturatedTimes) {
  HistoryRing r;
  // Samples of an earlier worker carry larger times than the new ones: the
  // age rule keeps them, only the cap removes them.
  for (int32_t t : {9000, 9030, 9060}) r.push_and_trim(test::sample_at(t));
  r.push_and_trim(test::sample_at(0));
  EXPECT_EQ(ring_times(r), (std::vector<int32_t>{9000, 9030, 9060, 0}));
  for (int i = 0; i < 30; ++i) r.push_and_trim(test::sample_at(2147483647));
  EXPECT_EQ(r.size(), 22u);
  EXPECT_EQ(r.front().t, 2147483647);
  // The baseline's cutoff (0 - 500) removes nothing newer than -500.
  r.clear();
  r.push_and_trim(test::sample_at(-500));
  r.push_and_trim(test::sample_at(0));
  EXPECT_EQ(r.size(), 2u);
}

TEST(MonitorClock, OriginAndSaturation) {
  stop_monitor();
  test::clear_clock_origin();
  EXPECT_EQ(elapsed_ms_since_origin(), 0u);  // sets the origin
  usleep(20000);
  const uint32_t a = elapsed_ms_since_origin();
  EXPECT_GE(a, 20u);
  EXPECT_LT(a, 5000u);
  test::set_clock_origin_ms_ago(int64_t{50} * 24 * 3600 * 1000);  // 50 days
  EXPECT_EQ(elapsed_ms_since_origin(), UINT32_MAX);
  EXPECT_EQ(elapsed_ms_capped(), 2147483647u);
  EXPECT_EQ(debug_figures().uptime_ms, 2147483647u);
  test::set_clock_origin_ms_ago(int64_t{30} * 24 * 3600 * 1000);  // past 2^31 ms, below 2^32
  EXPECT_GT(elapsed_ms_since_origin(), 2147483647u);
  EXPECT_EQ(elapsed_ms_capped(), 2147483647u);
  test::freeze_clock_at_zero();  // an origin after now reads 0
  EXPECT_EQ(elapsed_ms_since_origin(), 0u);
  test::clear_clock_origin();
}

// The lifecycle runs in forked children: each starts from the state a
// fork leaves (no worker, empty ring) and may leave threads behind. The
// fork handler is registered by the first start of the process.
class MonitorLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    start_monitor_thread();
    stop_monitor();
  }
};

TEST_F(MonitorLifecycle, StartTwiceStartsOnce) {
  EXPECT_EQ(run_in_child([] {
              MonitorState& st = monitor_state();
              // No host-information threads (their own tests have them): they
              // end on their own, and a slow disk scan outlives its wait.
              st.static_info_started.store(true);
              const uint64_t starts = st.worker_starts.load();
              const int threads = test::thread_count();
              start_monitor_thread();
              // The two samplers.
              if (!test::eventually([&] { return test::thread_count() == threads + 2; })) return 3;
              start_monitor_thread();
              if (st.worker_starts.load() != starts + 1) return 2;
              if (test::thread_count() != threads + 2) return 8;
              {
                // A 2 MiB stack.
                std::lock_guard<std::mutex> lock(st.worker_mutex);
                pthread_attr_t attr;
                size_t stack = 0;
                if (pthread_getattr_np(*st.worker->system_sampler, &attr) != 0) return 6;
                pthread_attr_getstacksize(&attr, &stack);
                pthread_attr_destroy(&attr);
                if (stack != (size_t{2} << 20)) return 7;
              }
              stop_monitor();
              if (test::settles_to(threads, test::thread_count) != threads) return 4;
              stop_monitor();  // a second stop does nothing
              return st.worker_starts.load() == starts + 1 ? 0 : 5;
            }),
            0);
}

TEST_F(MonitorLifecycle, BaselineThenCyclesThenRestart) {
  EXPECT_EQ(run_in_child([] {
              MonitorState& st = monitor_state();
              if (newest_sample()) return 2;  // the child starts with an empty ring
              const uint64_t starts = st.worker_starts.load();
              const uint64_t iters = st.stats_iters.load();
              start_monitor_thread();
              if (!test::eventually([&] { return st.stats_iters.load() >= iters + 3; })) return 3;
              stop_monitor();
              SampleList h = copy_history();
              if (h.size() < 4) return 4;
              const SystemStatSnapshot& base = h.front();
              if (base.t != 0 || base.sys_mem == 0 || base.proc_mem == 0) return 5;
              if (base.sys_cpu || base.proc_cpu || base.disk_read || base.disk_write || base.net_rx || base.net_tx)
                return 6;
              for (size_t i = 1; i < h.size(); ++i)
                if (h[i].t < h[i - 1].t || h[i].sys_mem == 0 || h[i].sys_cpu > 10000) return 7;
              // Roughly 30 ms apart.
              if (h.back().t - h[1].t < 20 * static_cast<int32_t>(h.size() - 2)) return 8;
              const MonitorDebug d = debug_figures();
              if (d.buffer_size != h.size() || d.stats_iters != st.stats_iters.load()) return 9;

              // A stop keeps the ring; a new start restarts the clock and adds to it.
              // (far longer than a restart takes, even on a loaded machine)
              const uint32_t before_restart = elapsed_ms_since_origin();
              usleep(300000);
              start_monitor_thread();
              if (elapsed_ms_since_origin() >= before_restart) return 10;
              if (st.worker_starts.load() != starts + 2) return 11;
              if (!test::eventually([&] { return newest_sample() && newest_sample()->t < h.back().t; })) return 12;
              stop_monitor();
              return 0;
            }),
            0);
}

TEST_F(MonitorLifecycle, ForkKeepsCountersAndForgetsTheRest) {
  EXPECT_EQ(run_in_child([] {
              MonitorState& st = monitor_state();
              start_monitor_thread();
              if (!test::eventually([] { return copy_history().size() >= 3; })) return 2;
              st.recursion_guard_fires.fetch_add(1);
              const MonitorDebug parent = debug_figures();
              // Forks while the sampler runs (it may hold the ring lock):
              // every child must be able to use the monitor at once.
              for (int i = 0; i < 25; ++i) {
                usleep(700 * i);
                int rc = run_in_child(
                    [&] {
                      MonitorDebug d = debug_figures();
                      if (d.buffer_size != 0 || newest_sample()) return 20;
                      if (d.worker_starts < parent.worker_starts || d.stats_iters < parent.stats_iters ||
                          d.recursion_guard_fires != parent.recursion_guard_fires)
                        return 21;
                      if (st.worker || st.worker_pid != 0 || st.static_info_started.load()) return 22;
                      stop_monitor();  // nothing to stop here
                      start_monitor_thread();
                      if (st.worker_starts.load() != d.worker_starts + 1) return 23;
                      if (!test::eventually([] { return newest_sample().has_value(); })) return 24;
                      if (copy_history().front().t != 0) return 25;  // its own baseline
                      stop_monitor();
                      return 0;
                    },
                    5);
                if (rc != 0) return rc < 0 ? 100 + (-rc) : rc;
              }
              // The parent's sampler keeps running.
              const uint64_t iters = st.stats_iters.load();
              if (!test::eventually([&] { return st.stats_iters.load() > iters; })) return 3;
              stop_monitor();
              return 0;
            },
            60),
            0);
}

TEST_F(MonitorLifecycle, InheritedWorkerWithoutForkHandlerIsReplaced) {
  EXPECT_EQ(run_in_child([] {
              MonitorState& st = monitor_state();
              // No host-information threads: they end on their own, which
              // would change the thread count this test compares.
              st.static_info_started.store(true);
              start_monitor_thread();
              const uint64_t starts = st.worker_starts.load();
              {
                // What a child sees when its fork handler did not run.
                std::lock_guard<std::mutex> lock(st.worker_mutex);
                st.worker_pid = static_cast<uint32_t>(getpid()) + 1;
              }
              start_monitor_thread();
              if (st.worker_starts.load() != starts + 1) return 2;
              if (st.worker_pid != static_cast<uint32_t>(getpid())) return 3;
              // A stop of such a worker forgets it: joining threads of
              // another process would never return.
              const int threads = test::thread_count();
              {
                std::lock_guard<std::mutex> lock(st.worker_mutex);
                st.worker_pid = static_cast<uint32_t>(getpid()) + 1;
              }
              stop_monitor();
              if (st.worker) return 4;
              // Forgotten, not stopped: here (same process) its sampler still runs.
              if (test::thread_count() != threads) return 6;
              start_monitor_thread();
              stop_monitor();
              return st.worker ? 5 : 0;
            }),
            0);
}

// Process-directed signals (PHP's timeout timer, pcntl handlers) must reach
// a PHP thread: every helper thread starts with all signals blocked.
TEST_F(MonitorLifecycle, HelperThreadsBlockSignals) {
  EXPECT_EQ(run_in_child([] {
              // Without the host-information threads, which end on their own:
              // a thread caught while it exits can show a changed mask. They
              // are made by the same spawn as the threads checked here.
              monitor_state().static_info_started.store(true);
              start_monitor_thread();
              TraceWindow w;
              w.on_enable();
              const std::string self = std::to_string(gettid());
              int helpers = 0;
              DIR* d = opendir("/proc/self/task");
              while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.' || self == e->d_name) continue;
                std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
                std::string line;
                std::optional<uint64_t> blocked;
                while (std::getline(status, line))
                  if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
                // A thread that ended since the listing: nothing to check.
                if (!blocked) continue;
                for (int sig : {SIGINT, SIGALRM, SIGTERM, SIGCHLD, SIGPROF, SIGUSR1})
                  if (!(*blocked & (uint64_t{1} << (sig - 1)))) return 2;
                ++helpers;
              }
              closedir(d);
              w.reset();
              stop_monitor();
              // The two samplers and the retention thread.
              return helpers == 3 ? 0 : 3;
            }),
            0);
}

int64_t now_ns() { return static_cast<int64_t>(monotonic_ns()); }

TEST(StopFlag, SetWakesAWaiterAtOnce) {
  EXPECT_EQ(run_in_child(
                [] {
                  StopFlag flag;
                  // A deadline that has passed, and a short one, run out.
                  if (flag.wait_until(now_ns() - 1)) return 2;
                  const int64_t t0 = now_ns();
                  if (flag.wait_for_ms(20)) return 3;
                  if (now_ns() - t0 < 20000000) return 4;
                  // A waiter with a minute to go returns as soon as the flag is set.
                  std::atomic<int64_t> woke{0};
                  std::thread waiter([&] {
                    if (flag.wait_for_ms(60000)) woke = now_ns();
                  });
                  usleep(50000);
                  const int64_t set_at = now_ns();
                  flag.set();
                  waiter.join();
                  if (woke.load() == 0) return 5;
                  if (woke.load() - set_at > int64_t{5} * 1000000000) return 6;
                  return flag.wait_for_ms(60000) ? 0 : 7;  // stays set
                },
                20),
            0);
}

// The samplers wait on the stop flag: a stop during a pause returns at once
// instead of waiting for the pause to run out (here a minute long; the
// child is killed after 20 s if the stop waits for it).
TEST_F(MonitorLifecycle, StopWakesAPausedSampler) {
  EXPECT_EQ(run_in_child(
                [] {
                  MonitorState& st = monitor_state();
                  detail::sampler_pause_ms.store(60000);
                  const uint64_t iters = st.stats_iters.load();
                  start_monitor_thread();
                  // The first cycle follows the baseline at once; then the pause.
                  if (!test::eventually([&] { return st.stats_iters.load() == iters + 1; })) return 2;
                  usleep(100000);
                  if (st.stats_iters.load() != iters + 1) return 3;  // one cycle, then waiting
                  const int64_t t0 = now_ns();
                  stop_monitor();
                  if (now_ns() - t0 > int64_t{5} * 1000000000) return 4;
                  detail::sampler_pause_ms.store(0);
                  return st.worker ? 5 : 0;
                },
                20),
            0);
}

std::vector<std::string> fd_targets() {
  std::vector<std::string> out;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[256];
    ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    std::string t(target, static_cast<size_t>(n));
    if (t.size() < 3 || t.compare(t.size() - 3, 3, "/fd") != 0) out.push_back(t);  // not this listing
  }
  closedir(d);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Descriptors open on files only the system sampler of process `pid` reads;
// /proc/net/dev shows as /proc/<pid>/net/dev (through the /proc/net link).
// /proc/meminfo is left out: the detached host-information thread opens it
// for a moment, as it does /proc/cpuinfo and /proc/self/mounts, at any time
// in the first moments of a process, and a fork may copy such a descriptor.
int sampler_files(const std::vector<std::string>& v, pid_t pid) {
  const std::string own = "/proc/" + std::to_string(pid) + "/";
  int n = 0;
  for (const std::string& f : {std::string("/proc/stat"), own + "net/dev", own + "statm", own + "io"})
    n += static_cast<int>(std::count(v.begin(), v.end(), f));
  return n;
}

// The sampler reads its /proc files through descriptors it keeps open; a
// fork child closes the parent's and its own sampler opens its own.
TEST_F(MonitorLifecycle, SamplerKeepsItsProcFilesOpenAndForkChildrenCloseThem) {
  EXPECT_EQ(run_in_child(
                [] {
                  MonitorState& st = monitor_state();
                  const std::string mine = "/proc/" + std::to_string(getpid()) + "/";
                  start_monitor_thread();
                  const uint64_t iters = st.stats_iters.load();
                  if (!test::eventually([&] { return st.stats_iters.load() >= iters + 3; })) return 2;
                  const std::vector<std::string> fds = fd_targets();
                  if (!has(fds, mine + "statm") || !has(fds, mine + "io") || !has(fds, "/proc/stat") ||
                      !has(fds, "/proc/meminfo"))
                    return 3;
                  if (!has(fds, mine + "net/dev")) return 4;
                  if (kept_file_count() < 5) return 5;
                  const int rc = run_in_child(
                      [&] {
                        if (kept_file_count() != 0) return 10;
                        if (sampler_files(fd_targets(), getppid()) != 0) return 11;
                        start_monitor_thread();
                        if (!test::eventually([] { return copy_history().size() >= 2; })) return 13;
                        const std::string own = "/proc/" + std::to_string(getpid()) + "/";
                        if (!has(fd_targets(), own + "statm") || !has(fd_targets(), own + "io")) return 14;
                        stop_monitor();
                        // The stopped sampler closed what it kept open.
                        return sampler_files(fd_targets(), getpid()) == 0 && kept_file_count() == 0 ? 0 : 15;
                      },
                      10);
                  if (rc != 0) return rc < 0 ? 100 - rc : rc;
                  stop_monitor();
                  return 0;
                },
                30),
            0);
}

// With every descriptor of the process in use, the sampler keeps reading
// through the ones it holds: its samples follow the process's memory.
TEST_F(MonitorLifecycle, SamplerKeepsSamplingWhenDescriptorsRunOut) {
  EXPECT_EQ(run_in_child(
                [] {
                  MonitorState& st = monitor_state();
                  start_monitor_thread();
                  if (!test::eventually([&] { return copy_history().size() >= 3; })) return 2;
                  std::vector<int> hog;
                  for (;;) {
                    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                    if (fd < 0) break;
                    hog.push_back(fd);
                    if (hog.size() > 200000) return 3;
                  }
                  const uint32_t mem0 = newest_sample()->proc_mem;
                  std::vector<char> block(96u << 20, 1);  // 96 MiB resident
                  const uint64_t iters = st.stats_iters.load();
                  if (!test::eventually([&] { return st.stats_iters.load() >= iters + 3; })) return 4;
                  const SystemStatSnapshot s = *newest_sample();
                  for (int fd : hog) close(fd);
                  stop_monitor();
                  if (s.sys_mem == 0) return 5;
                  return s.proc_mem >= mem0 + 90 && block[4096] == 1 ? 0 : 6;
                },
                30),
            0);
}

TEST_F(MonitorLifecycle, RecursionGuardCounter) {
  const uint64_t before = debug_figures().recursion_guard_fires;
  add_recursion_guard_fire();
  add_recursion_guard_fire();
  EXPECT_EQ(debug_figures().recursion_guard_fires, before + 2);
}

}  // namespace
}  // namespace zv::monitor
