#include "monitor/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "monitor/state.h"
#include "monitor/worker.h"
#include "util/process.h"
#include "util/utf8.h"

namespace zv::monitor {

// ---------------------------------------------------------------- parsing

namespace {

bool parse_u64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  out = v;
  return true;
}

constexpr uint32_t kPfKthread = 0x00200000;  // PF_KTHREAD in the stat flags

}  // namespace

bool parse_pid_stat(std::string_view text, PidStat& out) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  PidStat ps;
  ps.name = text.substr(open + 1, close - open - 1);
  // Fields after the name, numbered from 1 (the state): 7 flags, 8 minflt,
  // 10 majflt, 12 utime, 13 stime, 20 starttime, 22 rss.
  std::string_view rest = text.substr(close + 1);
  uint64_t v[23] = {};
  int field = 0;
  while (field < 22) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    size_t end = rest.find_first_of(" \n");
    std::string_view tok = rest.substr(0, end);
    ++field;
    switch (field) {
      case 1:
        ps.state = tok.empty() ? 0 : tok[0];
        break;
      case 7: case 8: case 10: case 12: case 13: case 20: case 22:
        if (!parse_u64(tok, v[field])) return false;
        break;
      default:
        break;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (field < 22) return false;
  ps.flags = static_cast<uint32_t>(v[7]);
  ps.faults = v[8] + v[10];
  ps.cpu_ticks = v[12] + v[13];
  ps.start_ticks = v[20];
  ps.rss_pages = v[22];
  out = ps;
  return true;
}

std::optional<uint32_t> parse_status_euid(std::string_view text) {
  size_t at = text.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(at + 5);
  line = line.substr(0, line.find('\n'));
  // Real, effective, saved and filesystem ids: the second one.
  uint64_t ids[2];
  for (uint64_t& id : ids) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t end = line.find_first_of(" \t");
    if (!parse_u64(line.substr(0, end), id) || id > UINT32_MAX) return std::nullopt;
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  }
  return static_cast<uint32_t>(ids[1]);
}

std::optional<TaskCounts> parse_loadavg_tasks(std::string_view text) {
  // "0.00 0.01 0.05 running/tasks last_pid"
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(slash + 1);
  const size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view last = rest.substr(space + 1);
  last = last.substr(0, last.find_first_of(" \n"));
  TaskCounts c;
  if (!parse_u64(rest.substr(0, space), c.tasks) || !parse_u64(last, c.last_pid)) return std::nullopt;
  return c;
}

// ---------------------------------------------------------------- process table

namespace {

// A process younger than this has its user id read at every refresh:
// daemons and pool workers start as root and drop privileges within
// milliseconds, often before or just after the first refresh sees them.
constexpr uint64_t kYoungS = 10;

uint64_t boot_ticks(long ticks_per_s) {
  timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * static_cast<uint64_t>(ticks_per_s) +
         static_cast<uint64_t>(ts.tv_nsec) / (1000000000u / static_cast<uint64_t>(ticks_per_s));
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// The numeric entries of the kept /proc directory, ascending; false when the
// directory cannot be listed.
bool list_pids(int fd, Vec<char>& dents, Vec<uint32_t>& pids) {
  pids.clear();
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  if (dents.size() < 32768) dents.resize(32768);
  for (;;) {
    long n = syscall(SYS_getdents64, fd, dents.data(), dents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(dents.data() + off);
      off += d->d_reclen;
      uint64_t pid;
      if (d->d_name[0] >= '1' && d->d_name[0] <= '9' && parse_u64(d->d_name, pid) && pid <= UINT32_MAX)
        pids.push_back(static_cast<uint32_t>(pid));
    }
  }
  std::sort(pids.begin(), pids.end());
  return true;
}

// A process that ended between the listing and the read.
bool vanished(int err) { return err == ENOENT || err == ESRCH; }


}  // namespace

ProcessTable::ProcessTable() : ticks_per_s_(sysconf(_SC_CLK_TCK)), page_size_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) {
  if (ticks_per_s_ <= 0) ticks_per_s_ = 100;
  if (page_size_ == 0 || page_size_ > (1u << 30)) page_size_ = 4096;
}

bool ProcessTable::read_one(int procfd, uint32_t pid, ProcessEntry& e, bool known, int64_t now_ns, uint64_t boot) {
  char path[32];
  std::snprintf(path, sizeof path, "%u/stat", pid);
  const int fd = ::openat(procfd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // ended, or cannot be read now: not listed
  struct stat sb;
  const bool have_owner = fstat(fd, &sb) == 0;
  std::optional<std::string_view> text = read_record(fd, buf_);
  ::close(fd);
  PidStat ps;
  if (!text || !parse_pid_stat(*text, ps)) return false;
  // A zombie (or a dead task) has ended and only waits for its parent to
  // collect it: skipped like a process that vanished, not listed with zeros.
  if (ps.state == 'Z' || ps.state == 'X') return false;
  if (known && ps.start_ticks != e.start_ticks) known = false;  // the pid was reused

  const bool kernel_thread = (ps.flags & kPfKthread) != 0;
  const uint32_t owner = have_owner ? static_cast<uint32_t>(sb.st_uid) : e.owner;
  const uint64_t run_ticks = boot > ps.start_ticks ? boot - ps.start_ticks : 0;
  const uint64_t run_time_s = run_ticks / static_cast<uint64_t>(ticks_per_s_);

  // The user id: read when first seen and whenever it may have changed. A
  // dumpable process's /proc files belong to its effective user, so a
  // change of owner shows a change of id; a process whose files belong to
  // root (root's own, and those that dropped privileges and became
  // non-dumpable) can change its id unseen, so its id is read again when it
  // has done anything since the last refresh (at most every
  // kActiveRootRereadRefreshes refreshes once it is past its first seconds:
  // busy pool workers that dropped privileges stay active and root-owned)
  // and at every refresh while it is young; and
  // every id is read again once it is kUserRereadRefreshes refreshes old
  // (kUserRereadRefreshes readings for a quiet process, which is read at
  // every kQuietEvery-th refresh only: it cannot have used a clock tick
  // since, and its id is read again as soon as it does anything).
  std::optional<uint32_t> uid = known ? e.uid : std::nullopt;
  if (kernel_thread) {
    uid = 0;
  } else {
    const bool active = !known || ps.cpu_ticks != e.cpu_ticks || ps.faults != e.faults;
    const uint32_t reread_after = e.quiet_refreshes >= 2 ? kUserRereadRefreshes * kQuietEvery : kUserRereadRefreshes;
    const bool reread = !uid || cycle_ - e.user_cycle >= reread_after || owner != e.owner ||
                        run_time_s < kYoungS || (owner == 0 && active && cycle_ - e.user_cycle >= kActiveRootRereadRefreshes);
    if (reread) {
      ++user_reads_;
      e.user_cycle = cycle_;
      char spath[32];
      std::snprintf(spath, sizeof spath, "%u/status", pid);
      std::optional<std::string_view> status = read_file_once(procfd, spath, status_buf_, true);  // ps.name views buf_
      if (!status && vanished(errno)) return false;
      uid = status ? parse_status_euid(*status) : std::nullopt;
    }
  }

  float usage = 0;
  if (known && now_ns > e.read_ns) {
    const uint64_t dticks = ps.cpu_ticks > e.cpu_ticks ? ps.cpu_ticks - e.cpu_ticks : 0;
    const double cpu_s = static_cast<double>(dticks) / static_cast<double>(ticks_per_s_);
    const double wall_s = static_cast<double>(now_ns - e.read_ns) / 1e9;
    usage = static_cast<float>(cpu_s / wall_s * 100.0);
  }

  const bool quiet = known && ps.cpu_ticks == e.cpu_ticks && ps.faults == e.faults;
  e.pid = pid;
  if (std::string_view(e.name) != ps.name) e.name.assign(ps.name.data(), ps.name.size());
  e.uid = uid;
  e.cpu_usage = usage;
  e.rss_bytes = ps.rss_pages > UINT64_MAX / page_size_ ? UINT64_MAX : ps.rss_pages * page_size_;
  e.run_time_s = run_time_s;
  e.start_ticks = ps.start_ticks;
  e.cpu_ticks = ps.cpu_ticks;
  e.faults = ps.faults;
  e.owner = owner;
  e.read_ns = now_ns;
  e.kernel_thread = kernel_thread;
  e.quiet_refreshes = quiet ? e.quiet_refreshes + 1 : 0;
  return true;
}

// The last pid in /proc/loadavg counts in the reading process's pid
// namespace; it tells about the listing of /proc only when /proc belongs to
// that namespace (it shows this process under its own pid).
std::optional<TaskCounts> ProcessTable::task_counts(int procfd) {
  const uint32_t me = current_pid();
  if (me != ns_checked_for_) {
    char link[32];
    const ssize_t n = readlinkat(procfd, "self", link, sizeof link);
    uint64_t self = 0;
    same_ns_ = n > 0 && parse_u64(std::string_view(link, static_cast<size_t>(n)), self) && self == me;
    ns_checked_for_ = me;
  }
  if (!same_ns_) return std::nullopt;
  std::optional<std::string_view> text = loadavg_.read(loadavg_buf_);
  return text ? parse_loadavg_tasks(*text) : std::nullopt;
}

bool ProcessTable::refresh(const StopFlag* stop) {
  // Listing /proc costs the kernel a dentry and a pid lookup per process:
  // on a host of thousands of processes, as much as reading the processes
  // a refresh reads. The listing changes only when a task is created (the
  // last pid moves) or reaped (the task count falls, unless a new one came
  // too, which moves the last pid), so it is taken again only then. The
  // counts are read before the listing: a change during it shows at the
  // next refresh.
  int procfd = proc_dir_.get();
  const std::optional<TaskCounts> counts = procfd >= 0 ? task_counts(procfd) : std::nullopt;
  listed_now_ = !counts || counts != listed_;
  if (listed_now_) {
    listed_.reset();
    if (procfd < 0 || !list_pids(procfd, dents_, pids_)) {
      procfd = proc_dir_.get(true);
      if (procfd < 0 || !list_pids(procfd, dents_, pids_)) {
        // Nothing can be listed: an empty table, never the last one.
        entries_.clear();
        ++cycle_;
        return true;
      }
    }
    listed_ = counts;
  }
  const uint64_t boot = boot_ticks(ticks_per_s_);
  reads_ = user_reads_ = 0;
  next_.clear();
  next_.reserve(pids_.size());
  size_t old = 0;
  for (size_t i = 0; i < pids_.size(); ++i) {
    // Tested before every process: a stop (a short run's exit) waits for
    // one process's reads at the most, not for a stretch of them.
    if (stop && stop->is_set()) return false;
    const uint32_t pid = pids_[i];
    while (old < entries_.size() && entries_[old].pid < pid) ++old;
    const bool known = old < entries_.size() && entries_[old].pid == pid;
    ProcessEntry e = known ? std::move(entries_[old]) : ProcessEntry{};
    // A quiet process (no CPU tick and no page fault at its last two
    // readings, past its first seconds) is read at every kQuietEvery-th
    // refresh only, spread over the refreshes by pid: on a host of
    // thousands of sleeping processes this is what keeps a refresh cheap.
    // In between it keeps its last reading with no CPU use; its next
    // reading's CPU figure covers the time since its previous one.
    if (known && e.quiet_refreshes >= 2 && e.run_time_s >= kYoungS && (pid + cycle_) % kQuietEvery != 0) {
      e.cpu_usage = 0;
      next_.push_back(std::move(e));
      continue;
    }
    ++reads_;
    if (read_one(procfd, pid, e, known, monotonic_ns(), boot)) next_.push_back(std::move(e));
  }
  entries_.swap(next_);
  ++cycle_;
  return true;
}

// ---------------------------------------------------------------- users

const String* UserTable::name(uint32_t uid) {
  if (auto it = cache_.find(uid); it != cache_.end()) return it->second ? &*it->second : nullptr;
  if (buf_.empty()) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    buf_.resize(hint > 0 && hint < (1 << 20) ? static_cast<size_t>(hint) : 4096);
  }
  passwd pw;
  passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(uid, &pw, buf_.data(), buf_.size(), &found)) == ERANGE && buf_.size() < (1u << 20))
    buf_.resize(buf_.size() * 2);
  if (rc != 0) return nullptr;  // a failed lookup (not "no such user") is tried again next time
  auto& slot = cache_[uid];
  if (found && found->pw_name) slot = String(found->pw_name);
  return slot ? &*slot : nullptr;
}

// ---------------------------------------------------------------- snapshots

ProcessSnapshot build_snapshot(const ProcessEntry& p, UserTable& users, uint64_t total_memory) {
  ProcessSnapshot s;
  if (p.uid)
    if (const String* name = users.name(*p.uid)) s.user = *name;
  s.memory_rss_bytes = p.rss_bytes;
  s.memory_percent = total_memory == 0 ? 0
                                       : saturating_f64_to_u32(static_cast<double>(p.rss_bytes) /
                                                               static_cast<double>(total_memory) * 10000.0);
  s.pid = p.pid;
  s.name = decode_lossy(p.name.data(), p.name.size());
  s.cpu_usage = saturating_f32_to_u32(p.cpu_usage * 100.0f);
  s.run_time_s = p.run_time_s;
  return s;
}

Vec<ProcessSnapshot> process_list_of(const ProcessTable& table, UserTable& users, uint64_t total_memory) {
  // The two figures the union sorts by, as build_snapshot computes them.
  struct Key {
    uint32_t pid;
    uint32_t cpu_usage;
    uint64_t memory_rss_bytes;
    uint32_t index;
  };
  const Vec<ProcessEntry>& entries = table.entries();
  Vec<Key> keys;
  keys.reserve(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i)
    keys.push_back(Key{entries[i].pid, saturating_f32_to_u32(entries[i].cpu_usage * 100.0f), entries[i].rss_bytes, i});
  Vec<ProcessSnapshot> list;
  for (const Key& k : capped_union_of(std::move(keys))) list.push_back(build_snapshot(entries[k.index], users, total_memory));
  return list;
}

Vec<ProcessSnapshot> copy_process_list() {
  MonitorState& st = monitor_state();
  std::lock_guard<std::mutex> lock(st.process_list_mutex);
  return st.process_list;
}

// ---------------------------------------------------------------- wanted

namespace {

// Whether this thread has asked for the process list since its last reset.
thread_local bool t_wants_process_list = false;

bool process_list_wanted(const MonitorState& st, int64_t now_ns) {
  if (st.process_list_wanters.load() > 0) return true;
  const int64_t released = st.process_list_released_ns.load();
  return released != 0 && now_ns - released < kWantedForMs * 1000000;
}

}  // namespace

void want_process_list() noexcept {
  MonitorState& st = monitor_state();
  if (!t_wants_process_list) {
    t_wants_process_list = true;
    st.process_list_wanters.fetch_add(1);
  }
  if (st.process_sampler_idle.load()) st.process_wake.ring();
}

void process_list_released() noexcept {
  if (!t_wants_process_list) return;
  t_wants_process_list = false;
  MonitorState& st = monitor_state();
  st.process_list_released_ns.store(monotonic_ns());
  st.process_list_wanters.fetch_sub(1);
}

// ---------------------------------------------------------------- sampler

namespace {

constexpr uint64_t kProcessPauseMs = 20 * 25;  // twenty 25 ms parts, waited as one
constexpr uint32_t kUserReloadCycles = 20;

void publish(MonitorState& st, Vec<ProcessSnapshot>& list) {
  std::lock_guard<std::mutex> lock(st.process_list_mutex);
  st.process_list.swap(list);
}

uint64_t host_total_memory() {
  Vec<char> buf;
  MemInfo m;
  std::optional<std::string_view> text = read_file_once(AT_FDCWD, "/proc/meminfo", buf);
  return text && parse_meminfo(*text, m) ? m.total_bytes : 0;
}

}  // namespace

void process_sampler_main(const std::shared_ptr<WorkerShared>& shared) {
  const DoneMark done{shared->process_sampler_done};

  MonitorState& st = monitor_state();
  StopFlag& stop = shared->stop_flag;
  if (stop.is_set()) return;
  ProcessTable table;
  UserTable users;
  const uint64_t total_memory = host_total_memory();
  Vec<ProcessSnapshot> list;
  uint32_t cycle = 0;

  for (;;) {
    if (!process_list_wanted(st, monotonic_ns())) {
      // Nobody asks for the list: publish an empty one (a list from before
      // the pause would be stale) and wait, without waking, until a span
      // asks for it or the monitor stops.
      list.clear();
      publish(st, list);
      st.process_sampler_idle.store(true);
      for (;;) {
        const uint32_t seen = st.process_wake.value();
        if (stop.is_set()) return;
        if (process_list_wanted(st, monotonic_ns())) break;
        st.process_wake.wait_change(seen, -1);
      }
      st.process_sampler_idle.store(false);
    }
    if (!table.refresh(&stop)) return;
    list = process_list_of(table, users, total_memory);
    publish(st, list);
    st.process_iters.fetch_add(1);
    if (++cycle % kUserReloadCycles == 0) users.reload();
    if (stop.wait_for_ms(pause_ms(kProcessPauseMs))) return;
  }
}

}  // namespace zv::monitor
