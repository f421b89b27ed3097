// The process sampler: the host's process table read from procfs, the user
// names of its user ids, the snapshots built from them and the capped union
// of the busiest and the largest that becomes the monitor's process list.
//
// Of other processes the table reads only /proc/<pid>/stat (name, times,
// resident size, start time) and, when the user id may have changed,
// /proc/<pid>/status (the Uid line): never command lines, environments,
// descriptors or memory maps.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "monitor/utils.h"
#include "structs/system.h"
#include "util/alloc.h"

namespace zv::monitor {

struct WorkerShared;

// One process of the host as the table last read it.
struct ProcessEntry {
  uint32_t pid = 0;
  String name;                 // the kernel's short name (comm), as bytes
  std::optional<uint32_t> uid;  // effective user id; absent while unknown
  float cpu_usage = 0;         // percent of one CPU since this process's previous refresh
  uint64_t rss_bytes = 0;
  uint64_t run_time_s = 0;

  // What the next refresh compares against.
  uint64_t start_ticks = 0;  // start time after boot, clock ticks (tells a reused pid)
  uint64_t cpu_ticks = 0;    // utime + stime
  uint64_t faults = 0;       // minor + major faults
  uint32_t owner = 0;        // owner of /proc/<pid>/stat (the effective uid while dumpable)
  int64_t read_ns = 0;       // monotonic time of the last reading
  bool kernel_thread = false;
  uint32_t quiet_refreshes = 0;  // refreshes in a row that found no CPU tick and no fault
  uint32_t user_cycle = 0;       // refresh that last read the user id
};

// Fields of /proc/<pid>/stat the table uses.
struct PidStat {
  std::string_view name;
  char state = 0;  // R, S, D, Z (ended, not yet reaped), ...
  uint32_t flags = 0;
  uint64_t faults = 0;
  uint64_t cpu_ticks = 0;
  uint64_t start_ticks = 0;
  uint64_t rss_pages = 0;
};
// Parses a stat line: the name is between the first "(" and the last ")",
// so names with spaces and parentheses parse.
bool parse_pid_stat(std::string_view text, PidStat& out);
// The effective user id from the "Uid:" line of /proc/<pid>/status.
std::optional<uint32_t> parse_status_euid(std::string_view text);

// The two figures of /proc/loadavg that move whenever the listing of /proc
// can change: the number of tasks of the host (it falls when one is
// reaped) and the last pid handed out (it moves with every new process or
// thread).
struct TaskCounts {
  uint64_t tasks = 0;
  uint64_t last_pid = 0;
  bool operator==(const TaskCounts&) const = default;
};
std::optional<TaskCounts> parse_loadavg_tasks(std::string_view text);

// The host's process table (thread-group leaders: /proc lists no other
// threads). Kept by the process sampler for its whole life, so that each
// process's CPU usage covers the time since its own previous refresh.
class ProcessTable {
 public:
  static constexpr uint32_t kQuietEvery = 12;
  // A user id read this many refreshes ago is read again at the next reading.
  static constexpr uint32_t kUserRereadRefreshes = 20;
  // An active process whose files belong to root has its user id read again
  // after this many refreshes (at every refresh while young).
  static constexpr uint32_t kActiveRootRereadRefreshes = 4;

  ProcessTable();
  // Lists every process of the host; processes that ended (or vanished
  // while being read) are removed. Each listed process is read, except a
  // quiet one (see processes.cpp), which is read at every kQuietEvery-th
  // refresh and keeps its last reading (with no CPU use) in between. A
  // process's user id is read when it is first seen and again whenever it
  // may have changed.
  // Returns false when the stop flag was set meanwhile (the refresh is
  // abandoned and the table keeps what it had read).
  bool refresh(const StopFlag* stop = nullptr);
  const Vec<ProcessEntry>& entries() const { return entries_; }
  // Processes read by the last refresh, and of those, user ids read.
  size_t last_reads() const { return reads_; }
  size_t last_user_reads() const { return user_reads_; }
  // Whether the last refresh listed /proc (it does when a task was created
  // or reaped since the listing before, or when that cannot be told).
  bool last_listed() const { return listed_now_; }

 private:
  bool read_one(int procfd, uint32_t pid, ProcessEntry& e, bool known, int64_t now_ns, uint64_t boot_ticks);
  std::optional<TaskCounts> task_counts(int procfd);

  KeptFd proc_dir_{"/proc", O_RDONLY | O_DIRECTORY};
  KeptProcFile loadavg_{"/proc/loadavg", true};
  Vec<char> loadavg_buf_;
  std::optional<TaskCounts> listed_;  // the counts when pids_ was listed
  bool listed_now_ = false;
  uint32_t ns_checked_for_ = 0;       // process that compared the namespaces
  bool same_ns_ = false;              // /proc shows this process under its own pid
  Vec<ProcessEntry> entries_;          // sorted by pid
  Vec<ProcessEntry> next_;             // the refresh's result, swapped in
  Vec<uint32_t> pids_;
  Vec<char> buf_;
  Vec<char> status_buf_;
  Vec<char> dents_;
  uint32_t cycle_ = 0;
  size_t reads_ = 0, user_reads_ = 0;
  long ticks_per_s_;
  uint64_t page_size_;
};

// User names by user id, looked up with getpwuid_r (the request thread may
// use the C library's password functions at the same time) and cached
// until the next reload.
class UserTable {
 public:
  // The user's name, or null when the id has no user.
  const String* name(uint32_t uid);
  void reload() { cache_.clear(); }

 private:
  FlatMap<uint32_t, std::optional<String>> cache_;
  Vec<char> buf_;
};

ProcessSnapshot build_snapshot(const ProcessEntry& process, UserTable& users, uint64_t total_memory);

// The union of the 50 busiest and the 50 largest, busiest first (then
// largest); at most 100. Works on any record with pid, cpu_usage and
// memory_rss_bytes, so that the sampler can choose on small records and
// build snapshots of the chosen only.
template <class T>
Vec<T> capped_union_of(Vec<T> list) {
  constexpr size_t kTop = 50;
  auto by_cpu = [](const T& a, const T& b) { return a.cpu_usage > b.cpu_usage; };
  auto by_mem = [](const T& a, const T& b) { return a.memory_rss_bytes > b.memory_rss_bytes; };
  // The first kTop of the list stably sorted by one order (ties in list
  // order), found by a partial sort of positions: a refresh of thousands of
  // processes keeps 50 of each order and sorts no more than it keeps.
  auto top = [&](auto before) {
    Vec<uint32_t> at(list.size());
    for (uint32_t i = 0; i < at.size(); ++i) at[i] = i;
    const size_t k = std::min(kTop, at.size());
    std::partial_sort(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(k), at.end(), [&](uint32_t a, uint32_t b) {
      if (before(list[a], list[b])) return true;
      if (before(list[b], list[a])) return false;
      return a < b;
    });
    at.resize(k);
    return at;
  };
  const Vec<uint32_t> busiest = top(by_cpu);
  const Vec<uint32_t> largest = top(by_mem);
  Vec<T> kept;
  kept.reserve(2 * kTop);
  // One record per pid; each record is read before it is moved, never after.
  Vec<bool> taken(list.size());
  FlatSet<uint32_t> pids;
  for (const Vec<uint32_t>* from : {&busiest, &largest})
    for (uint32_t i : *from) {
      if (taken[i]) continue;
      taken[i] = true;
      if (pids.insert(list[i].pid).second) kept.push_back(std::move(list[i]));
    }
  std::stable_sort(kept.begin(), kept.end(), [](const T& a, const T& b) {
    if (a.cpu_usage != b.cpu_usage) return a.cpu_usage > b.cpu_usage;
    return a.memory_rss_bytes > b.memory_rss_bytes;
  });
  if (kept.size() > 2 * kTop) kept.resize(2 * kTop);
  return kept;
}
inline Vec<ProcessSnapshot> capped_union(Vec<ProcessSnapshot> list) { return capped_union_of(std::move(list)); }

// One refresh's list: the capped union of the table's snapshots, built for
// the chosen processes only (the same list as building every snapshot and
// reducing them).
Vec<ProcessSnapshot> process_list_of(const ProcessTable& table, UserTable& users, uint64_t total_memory);

// A copy of the monitor's latest process list (empty when its lock is
// poisoned).
Vec<ProcessSnapshot> copy_process_list();

// The process sampler refreshes only while the process list is wanted: a
// span that asks for it was enabled within the last kWantedForMs (this
// wakes a sampler that went idle); idle, it publishes an empty list and
// waits without waking until it is wanted again or stopped.
inline constexpr int64_t kWantedForMs = 10000;
void want_process_list() noexcept;
// The calling thread's reset: its spans no longer ask for the list.
void process_list_released() noexcept;

// Body of the process sampler thread.
void process_sampler_main(const std::shared_ptr<WorkerShared>& shared);

}  // namespace zv::monitor
