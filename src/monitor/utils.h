// Host-statistics readers of the environment monitor (procfs), the
// saturating conversions its samples need, and the thread spawner shared by
// the monitor threads and the retention thread.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "structs/system.h"
#include "util/alloc.h"
#include "util/clock.h"
#include "util/fatal.h"

namespace zv::monitor {

// ---------------------------------------------------------------- conversions

// Truncates toward zero; NaN and negative values give 0, values above
// 4294967040.0 (the largest float below 2^32) give 4294967295.
uint32_t saturating_f32_to_u32(float v) noexcept;
// The same for a double (used for ratios computed in double precision).
uint32_t saturating_f64_to_u32(double v) noexcept;

inline int32_t saturating_add_i32(int32_t a, int32_t b) noexcept {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT32_MAX : INT32_MIN;
  return r;
}
inline int32_t saturating_sub_i32(int32_t a, int32_t b) noexcept {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT32_MAX : INT32_MIN;
  return r;
}
// A monitor-clock reading limited to 2147483647, as stored in sample and
// window times.
inline int32_t cap_ms(uint32_t ms) noexcept { return ms > 2147483647u ? 2147483647 : static_cast<int32_t>(ms); }

// ---------------------------------------------------------------- procfs parsing

// A descriptor kept open by a sampler. It is reopened after a fork (a file
// under /proc/<pid> names the process that opened it) and when its user
// asks; a fork child closes the inherited descriptors in its fork handler
// (close_kept_files_in_child), so nothing of the parent's leaks into it.
class KeptFd {
 public:
  KeptFd() = default;
  KeptFd(const char* path, int flags) { set_path(path, flags); }
  KeptFd(const KeptFd&) = delete;
  KeptFd& operator=(const KeptFd&) = delete;
  ~KeptFd() { close(); }

  void set_path(const char* path, int flags) noexcept;
  bool has_path() const { return path_[0] != '\0'; }
  // The open descriptor (opened now when needed, or anew when reopen is
  // true), or -1 when it cannot be opened.
  int get(bool reopen = false) noexcept;
  bool is_open() const { return fd_ >= 0; }
  void close() noexcept;

 private:
  char path_[64] = {};
  int flags_ = 0;
  int fd_ = -1;
  int slot_ = -1;     // place in the table the fork handler closes
  uint32_t opener_ = 0;  // process that opened fd_
};

// A procfs file kept open between reads and read whole with pread at offset
// 0: a sampler pays no open and close per file per cycle, and keeps reading
// when the process has run out of descriptors. A failed read reopens the
// file once. A file of one record (one_record: /proc/stat, meminfo,
// <pid>/statm, <pid>/io) is read with read_record, one pread per read.
class KeptProcFile {
 public:
  KeptProcFile() = default;
  explicit KeptProcFile(const char* path, bool one_record = false) : one_record_(one_record) { set_path(path); }
  void set_path(const char* path) noexcept;
  // The file's contents (in buf), or nullopt when it cannot be opened or
  // read. The view is valid until buf changes.
  std::optional<std::string_view> read(Vec<char>& buf);
  bool is_open() const { return fd_.is_open(); }

 private:
  KeptFd fd_;
  bool one_record_ = false;
};

// Called by the monitor's fork handler in the child: closes every
// descriptor the samplers of the parent kept open (plain system calls, no
// lock and no allocation).
void close_kept_files_in_child() noexcept;
// Number of descriptors currently kept open by this process's samplers.
int kept_file_count() noexcept;

// Reads a whole file at offset 0 into buf, growing buf until it fits.
std::optional<std::string_view> read_whole(int fd, Vec<char>& buf);
// A procfs file of one record (/proc/<pid>/stat, status; also the files
// generated whole on each read, /proc/stat and meminfo) comes whole from
// one read at offset 0 when the buffer is larger than the record: a short
// read is the whole file, which saves the read that would return nothing
// (one system call per process and refresh). A full buffer is grown and
// read again.
std::optional<std::string_view> read_record(int fd, Vec<char>& buf);
// read_record when one_record, else read_whole.
std::optional<std::string_view> read_text(int fd, Vec<char>& buf, bool one_record);
// A whole-file read of a file opened for this one read (files read once, or
// per process of the host; one_record: with read_record); path is relative
// to dirfd (or AT_FDCWD). On failure errno tells why (ENOENT, ESRCH: the
// process ended).
std::optional<std::string_view> read_file_once(int dirfd, const char* path, Vec<char>& buf, bool one_record = false);

// ---------------------------------------------------------------- waiting

// A stop flag that a waiting thread notices at once: set() stores it and
// wakes every waiter (a futex on the flag word); wait_until sleeps with a
// deadline on the monotonic clock. One wake per wait, whatever its length.
class StopFlag {
 public:
  StopFlag() = default;
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;
  void set() noexcept;
  bool is_set() const noexcept { return word_.load(std::memory_order_acquire) != 0; }
  // True when the flag is (or becomes) set before the deadline
  // (CLOCK_MONOTONIC nanoseconds), false when the deadline passed.
  bool wait_until(int64_t deadline_ns) noexcept;
  bool wait_for_ms(uint64_t ms) noexcept;

 private:
  std::atomic<uint32_t> word_{0};
};

// A counter that waiters watch: ring() adds one and wakes them all.
class WakeWord {
 public:
  uint32_t value() const noexcept { return word_.load(std::memory_order_acquire); }
  void ring() noexcept;
  // Waits while the counter still reads `seen`, until the deadline
  // (CLOCK_MONOTONIC nanoseconds; -1: none). True when it changed.
  bool wait_change(uint32_t seen, int64_t deadline_ns) noexcept;

 private:
  std::atomic<uint32_t> word_{0};
};

// Aggregate CPU ticks from the first line of /proc/stat. busy counts user,
// nice, system, irq, softirq and steal; idle counts idle and iowait (guest
// time is already inside user and nice).
struct CpuTicks {
  uint64_t busy = 0;
  uint64_t idle = 0;
  uint64_t total() const { return busy + idle; }
};
bool parse_proc_stat_cpu(std::string_view text, CpuTicks& out);

struct MemInfo {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
  uint64_t swap_total_bytes = 0;
  uint64_t swap_free_bytes = 0;
};
// /proc/meminfo. Without a MemAvailable line (kernels before 3.14) the
// available memory is MemFree + Buffers + Cached.
bool parse_meminfo(std::string_view text, MemInfo& out);

// Resident pages: the second field of /proc/<pid>/statm.
bool parse_statm_resident(std::string_view text, uint64_t& resident_pages);

struct ProcessIo {
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
};
// /proc/<pid>/io: the storage figures read_bytes and write_bytes.
bool parse_process_io(std::string_view text, ProcessIo& out);

// /proc/net/dev: calls f(name, rx_bytes, tx_bytes) for every interface line.
template <class F>
void parse_net_dev(std::string_view text, F&& f);

// ---------------------------------------------------------------- stateful readers

// The system sampler's reader: each refresh keeps the previous totals so
// that usages and traffic cover the time since the previous refresh. A
// figure that a refresh cannot read is 0 (or the process absent) until a
// later refresh reads it again: never the last value read.
class HostReader {
 public:
  explicit HostReader(pid_t pid);

  // Host CPU usage in percent (0 to 100) since the previous refresh; 0 at
  // the first refresh, when no tick passed or when /proc/stat is unreadable.
  void refresh_cpu();
  float cpu_usage() const { return cpu_usage_; }

  // All 0 when /proc/meminfo is unreadable.
  void refresh_memory();
  uint64_t total_memory() const { return mem_.total_bytes; }
  uint64_t available_memory() const { return mem_.available_bytes; }
  uint64_t total_swap() const { return mem_.swap_total_bytes; }

  struct Process {
    uint64_t rss_bytes = 0;
    float cpu_usage = 0;  // percent of one CPU since the previous refresh
    uint64_t read_total = 0, read_prev = 0;
    uint64_t write_total = 0, write_prev = 0;
  };
  // Refreshes the sampled process. When its resident size cannot be read
  // (it ended, or the file is unreadable) the process counts as not found;
  // unreadable storage totals give no traffic for this refresh.
  void refresh_process();
  // The process's record, or null when the last refresh did not find it.
  const Process* process() const { return process_found_ ? &proc_ : nullptr; }

 private:
  pid_t pid_;
  Vec<char> buf_;
  KeptProcFile stat_file_{"/proc/stat", true};
  KeptProcFile meminfo_file_{"/proc/meminfo", true};
  KeptProcFile statm_file_{"", true};
  KeptProcFile io_file_{"", true};

  bool cpu_seen_ = false;
  CpuTicks cpu_prev_;
  float cpu_usage_ = 0;

  MemInfo mem_;

  bool process_found_ = false;
  bool process_seen_ = false;
  Process proc_;
  clockid_t cpu_clock_;
  bool cpu_clock_ok_ = false;
  int64_t proc_cpu_ns_prev_ = 0;
  int64_t proc_wall_ns_prev_ = 0;
  long page_size_;
};

// Network interfaces with their byte counters at the last two refreshes.
// Interfaces that disappear stay listed with both totals equal (so they add
// nothing); an interface seen for the first time also has both equal.
class NetworkList {
 public:
  NetworkList() { refresh(); }
  void refresh();
  // Sums over all interfaces of (current - previous), each term at least 0.
  uint64_t received_since_refresh() const;
  uint64_t transmitted_since_refresh() const;
  size_t size() const { return ifaces_.size(); }

 private:
  struct Iface {
    char name[32];
    uint64_t rx = 0, rx_prev = 0;
    uint64_t tx = 0, tx_prev = 0;
    uint64_t seen_gen = 0;
  };
  Vec<char> buf_;
  KeptProcFile file_{"/proc/net/dev"};
  Vec<Iface> ifaces_;
  uint64_t gen_ = 0;
};

// ---------------------------------------------------------------- host information

// The disk scan's table: one record per distinct (total, available) pair.
struct DiskRecord {
  String mount;
  Disk disk;
};
using DiskTable = Vec<DiskRecord>;
// Adds one mounted filesystem: left out when its mount point is not UTF-8
// or it has no space; a filesystem with the same two figures as a recorded
// one keeps the better mount point ("/", else the shorter, else the
// smaller byte by byte).
void record_disk(DiskTable& table, std::string_view mount, uint64_t total, uint64_t available);
// The recorded disks by mount point.
KeyedMap<String, Disk> disks_from(const DiskTable& table);
// The CPUs of /proc/cpuinfo grouped by brand ("model name"): the vendor id
// of the first of each brand and their count.
KeyedMap<String, Cpu> group_cpus(std::string_view cpuinfo);
// The value of KEY=value in an os-release text (quotes removed), or "".
String os_release_value(std::string_view text, std::string_view key);

// The mount point (second field) of a /proc/self/mounts line, with the
// kernel's octal escapes (\040 for a space, ...) decoded; "" when absent.
String mount_point_of(std::string_view line);

// The two ends of the disk scan's one-slot channel.
struct DiskChannel;
struct DiskSender {
  std::shared_ptr<DiskChannel> channel;
};
struct DiskReceiver {
  std::shared_ptr<DiskChannel> channel;
};
// A new channel: the scan sends into the first, the host-information
// thread receives from the second.
std::pair<DiskSender, DiskReceiver> make_disk_channel();
// Body of the disk-scan thread: lists the mounted filesystems and sends
// their map, unless the receiver has stopped waiting.
void scan_disks_with_timeout(DiskSender sender);
// Collects the host information, waiting at most disk_wait for the disks
// that the scan at the other end of `disks` sends.
SystemStats collect_system_stats(DiskReceiver disks, std::chrono::milliseconds disk_wait);
// The same with a disk scan started now, from the calling thread.
SystemStats collect_system_stats(std::chrono::milliseconds disk_wait);
// Body of the host-information thread: collects the record (waiting at
// most 5 s for the disks) and stores it in the monitor's once-only cell
// (unless that was set meanwhile).
void init_system_stats(DiskReceiver disks);
// Starts the detached disk-scan and host-information threads (the monitor
// start, once per process).
void spawn_host_information_threads();
// A copy of the host information once collected.
std::optional<SystemStats> copy_system_stats();

// ---------------------------------------------------------------- threads

// Starts a thread running fn(arg); stack_size 0 keeps the default. The
// result is pthread_create's error code (0 on success).
int spawn_raw_thread(pthread_t* out, size_t stack_size, void* (*fn)(void*), void* arg) noexcept;

// Starts a thread running f (moved onto the extension's heap); the thread
// frees it when f returns. An exception leaving f is an internal failure.
// Returns the thread, or nullopt with errno_out set when it could not start.
template <class F>
std::optional<pthread_t> spawn_thread(size_t stack_size, F&& f, int* errno_out = nullptr) {
  using Fn = std::decay_t<F>;
  Box<Fn> box = make_box<Fn>(std::forward<F>(f));
  auto trampoline = [](void* p) -> void* {
    Box<Fn> own(static_cast<Fn*>(p));
    guard_entry("zorvanta thread", [&] { (*own)(); });
    return nullptr;
  };
  pthread_t tid;
  int rc = spawn_raw_thread(&tid, stack_size, trampoline, box.get());
  if (rc != 0) {
    if (errno_out) *errno_out = rc;
    return std::nullopt;
  }
  (void)box.release();
  return tid;
}

// The monitor threads: unnamed, 2 MiB stack; failure ends the process with
// "failed to spawn thread".
template <class F>
pthread_t spawn_monitor_thread(F&& f) {
  std::optional<pthread_t> t = spawn_thread(size_t{2} << 20, std::forward<F>(f));
  if (!t) internal_failure("failed to spawn thread");
  return *t;
}

// ---------------------------------------------------------------- inline parts

namespace detail {
// Splits "  name: 1 2 3 ..." into name and the unsigned fields after ':'.
bool split_net_dev_line(std::string_view line, std::string_view& name, uint64_t& rx, uint64_t& tx);

template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    f(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
}
}  // namespace detail

template <class F>
void parse_net_dev(std::string_view text, F&& f) {
  detail::for_each_line(text, [&](std::string_view line) {
    std::string_view name;
    uint64_t rx, tx;
    if (detail::split_net_dev_line(line, name, rx, tx)) f(name, rx, tx);
  });
}

}  // namespace zv::monitor
