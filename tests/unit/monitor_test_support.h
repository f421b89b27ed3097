// Helpers of the monitor, trace-window and histogram-selection tests: a
// quiet monitor with a ring and a clock under the test's control, forked
// children with a time limit, and a look at the process's threads.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

#include "monitor/state.h"
#include "monitor/utils.h"
#include "monitor/worker.h"

namespace zv::test {

inline SystemStatSnapshot sample_at(int32_t t, uint32_t marker = 0) {
  SystemStatSnapshot s;
  s.t = t;
  s.sys_mem = marker;
  return s;
}

// Stops the sampler and replaces the ring's contents (pushed in this order,
// through the ring's own trim).
inline void set_ring(std::initializer_list<int32_t> times) {
  monitor::stop_monitor();
  monitor::MonitorState& st = monitor::monitor_state();
  std::lock_guard<std::mutex> lock(st.history_mutex);
  st.system_history.clear();
  uint32_t marker = 1;
  for (int32_t t : times) st.system_history.push_and_trim(sample_at(t, marker++));
}

inline void push_ring(int32_t t, uint32_t marker = 0) {
  monitor::MonitorState& st = monitor::monitor_state();
  std::lock_guard<std::mutex> lock(st.history_mutex);
  st.system_history.push_and_trim(sample_at(t, marker));
}

// Places the clock origin offset_ms before now (negative: after now, so the
// clock reads 0 until then).
inline void set_clock_origin_ms_ago(int64_t offset_ms) {
  monitor::MonitorState& st = monitor::monitor_state();
  std::lock_guard<std::mutex> lock(st.clock_origin_mutex);
  st.clock_origin_ns = static_cast<int64_t>(monotonic_ns()) - offset_ms * 1000000;
}
// The clock reads 0 for the next minute.
inline void freeze_clock_at_zero() { set_clock_origin_ms_ago(-60000); }

inline void clear_clock_origin() {
  monitor::MonitorState& st = monitor::monitor_state();
  std::lock_guard<std::mutex> lock(st.clock_origin_mutex);
  st.clock_origin_ns.reset();
}

// Runs f in a forked child that is killed after timeout_s seconds. The
// result is f's return value as exit code, or minus the signal that ended
// the child (SIGALRM: it hung).
template <class F>
int run_in_child(F&& f, unsigned timeout_s = 10) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(timeout_s);
    int rc = 98;
    try {
      rc = f();
    } catch (...) {
      rc = 99;
    }
    _exit(rc);
  }
  if (pid < 0) return -1000;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -2000;
}

// Number of this process's threads whose name is exactly `name`.
inline int threads_named(const std::string& name) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  closedir(d);
  return n;
}

inline int thread_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Polls cond every millisecond for up to timeout_ms.
template <class C>
bool eventually(C&& cond, int timeout_ms = 10000) {
  for (int i = 0; i < timeout_ms; ++i) {
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

// count() once it gives `want`, or its last value after the timeout. For
// thread counts after a join: the kernel wakes the joining thread before it
// takes the exited thread off /proc/self/task, and on a loaded machine the
// exited thread can stay listed for a while.
template <class C>
int settles_to(int want, C&& count, int timeout_ms = 10000) {
  int n = count();
  eventually([&] { return (n = count()) == want; }, timeout_ms);
  return n;
}

}  // namespace zv::test
