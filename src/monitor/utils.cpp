#include "monitor/utils.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/clock.h"
#include "util/process.h"

namespace zv::monitor {

// ---------------------------------------------------------------- conversions

uint32_t saturating_f32_to_u32(float v) noexcept {
  if (!(v > 0.0f)) return 0;  // NaN, zero and negative values
  if (v > 4294967040.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

uint32_t saturating_f64_to_u32(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// ---------------------------------------------------------------- waiting

namespace {
long futex_call(std::atomic<uint32_t>* addr, int op, uint32_t val, const timespec* ts, uint32_t mask) noexcept {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(addr), op, val, ts, nullptr, mask);
}

// Waits while word still holds `seen`, until the deadline (-1: none); true
// when the word changed.
bool wait_while_equal(std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_ns) noexcept {
  for (;;) {
    if (word.load(std::memory_order_acquire) != seen) return true;
    if (deadline_ns >= 0 && static_cast<int64_t>(monotonic_ns()) >= deadline_ns) return false;
    const timespec abs{static_cast<time_t>(deadline_ns / 1000000000), static_cast<long>(deadline_ns % 1000000000)};
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline; it
    // returns at once when the word no longer holds `seen`.
    long rc = futex_call(&word, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline_ns >= 0 ? &abs : nullptr,
                         FUTEX_BITSET_MATCH_ANY);
    if (rc != 0 && errno == ETIMEDOUT) return word.load(std::memory_order_acquire) != seen;
  }
}
}  // namespace

void StopFlag::set() noexcept {
  word_.store(1, std::memory_order_release);
  futex_call(&word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, 0);
}

bool StopFlag::wait_until(int64_t deadline_ns) noexcept { return wait_while_equal(word_, 0, deadline_ns < 0 ? 0 : deadline_ns); }

bool StopFlag::wait_for_ms(uint64_t ms) noexcept {
  return wait_until(static_cast<int64_t>(monotonic_ns()) + static_cast<int64_t>(ms) * 1000000);
}

void WakeWord::ring() noexcept {
  word_.fetch_add(1, std::memory_order_acq_rel);
  futex_call(&word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, 0);
}

bool WakeWord::wait_change(uint32_t seen, int64_t deadline_ns) noexcept {
  return wait_while_equal(word_, seen, deadline_ns);
}

// ---------------------------------------------------------------- files

namespace {

// Descriptors kept open by the samplers, stored as fd + 1 (0: free slot) so
// that the table is zero-initialised. A slot is filled after its open and
// emptied before its close, so whatever a fork copies names a descriptor
// that was open at that moment.
constexpr int kKeptSlots = 64;
constinit std::atomic<int> KEPT_FDS[kKeptSlots] = {};

int register_kept_fd(int fd) noexcept {
  for (int i = 0; i < kKeptSlots; ++i) {
    int expected = 0;
    if (KEPT_FDS[i].compare_exchange_strong(expected, fd + 1)) return i;
  }
  return -1;
}

void release_kept_fd(int& fd, int& slot) noexcept {
  if (fd < 0) return;
  if (slot >= 0) KEPT_FDS[slot].store(0);
  ::close(fd);
  fd = -1;
  slot = -1;
}

}  // namespace

// A read at offset 0 makes procfs generate the file afresh. A file of many
// records (/proc/net/dev, /proc/cpuinfo) comes at most a page at a time, so
// the reads go on at the following offsets until one returns nothing.
std::optional<std::string_view> read_whole(int fd, Vec<char>& buf) {
  size_t len = 0;
  for (;;) {
    if (buf.size() - len < 4096) buf.resize(std::max<size_t>(8192, buf.size() * 2));
    ssize_t n = ::pread(fd, buf.data() + len, buf.size() - len, static_cast<off_t>(len));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return std::string_view(buf.data(), len);
    len += static_cast<size_t>(n);
  }
}

void close_kept_files_in_child() noexcept {
  for (auto& slot : KEPT_FDS) {
    const int v = slot.load(std::memory_order_relaxed);
    if (v != 0) {
      ::close(v - 1);
      slot.store(0, std::memory_order_relaxed);
    }
  }
}

int kept_file_count() noexcept {
  int n = 0;
  for (auto& slot : KEPT_FDS) n += slot.load() != 0;
  return n;
}

void KeptFd::set_path(const char* path, int flags) noexcept {
  close();
  std::snprintf(path_, sizeof path_, "%s", path);
  flags_ = flags;
}

int KeptFd::get(bool reopen) noexcept {
  if (fd_ >= 0 && (reopen || opener_ != current_pid())) close();
  if (fd_ < 0 && has_path()) {
    fd_ = ::open(path_, flags_ | O_CLOEXEC);
    if (fd_ < 0) return -1;
    opener_ = current_pid();
    slot_ = register_kept_fd(fd_);
  }
  return fd_;
}

void KeptFd::close() noexcept {
  // A descriptor opened before a fork belongs to the parent's copy of this
  // object; the child's fork handler closed it, and its number may be in
  // use for something else by now: forget it, never close it here.
  if (fd_ >= 0 && opener_ != current_pid()) {
    fd_ = -1;
    slot_ = -1;
    return;
  }
  release_kept_fd(fd_, slot_);
}

void KeptProcFile::set_path(const char* path) noexcept { fd_.set_path(path, O_RDONLY); }

std::optional<std::string_view> KeptProcFile::read(Vec<char>& buf) {
  const bool fresh = !fd_.is_open();
  int fd = fd_.get();
  if (fd < 0) return std::nullopt;
  if (std::optional<std::string_view> text = read_text(fd, buf, one_record_)) return text;
  // A descriptor that stopped working (not one just opened) gets one retry.
  fd = fresh ? -1 : fd_.get(true);
  std::optional<std::string_view> text;
  if (fd >= 0) text = read_text(fd, buf, one_record_);
  if (!text) fd_.close();
  return text;
}

std::optional<std::string_view> read_record(int fd, Vec<char>& buf) {
  if (buf.size() < 4096) buf.resize(4096);
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (static_cast<size_t>(n) < buf.size()) return std::string_view(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (size_t{1} << 24)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string_view> read_text(int fd, Vec<char>& buf, bool one_record) {
  return one_record ? read_record(fd, buf) : read_whole(fd, buf);
}

std::optional<std::string_view> read_file_once(int dirfd, const char* path, Vec<char>& buf, bool one_record) {
  int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string_view> text = read_text(fd, buf, one_record);
  const int err = errno;
  ::close(fd);
  errno = err;
  return text;
}

// ---------------------------------------------------------------- parsing

namespace {

// Skips blanks, then reads an unsigned decimal; false when none is there.
bool next_u64(std::string_view& s, uint64_t& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size() || s[i] < '0' || s[i] > '9') return false;
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    ++i;
  }
  s.remove_prefix(i);
  out = v;
  return true;
}

std::string_view first_line(std::string_view s) { return s.substr(0, s.find('\n')); }

// Walks "Key:   value [kB]" lines, calling f(key, value).
template <class F>
void for_each_key_value(std::string_view text, F&& f) {
  detail::for_each_line(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view rest = line.substr(colon + 1);
    uint64_t v;
    if (next_u64(rest, v)) f(line.substr(0, colon), v);
  });
}

uint64_t kib_to_bytes(uint64_t kib) { return kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024; }

}  // namespace

bool parse_proc_stat_cpu(std::string_view text, CpuTicks& out) {
  std::string_view line = first_line(text);
  if (line.substr(0, 4) != "cpu ") return false;
  line.remove_prefix(4);
  // user nice system idle iowait irq softirq steal [guest guest_nice]
  uint64_t f[8] = {};
  int n = 0;
  while (n < 8 && next_u64(line, f[n])) ++n;
  if (n < 4) return false;
  out.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
  out.idle = f[3] + f[4];
  return true;
}

bool parse_meminfo(std::string_view text, MemInfo& out) {
  MemInfo m;
  bool have_total = false, have_available = false;
  uint64_t free_kib = 0, buffers_kib = 0, cached_kib = 0;
  for_each_key_value(text, [&](std::string_view key, uint64_t kib) {
    if (key == "MemTotal") {
      m.total_bytes = kib_to_bytes(kib);
      have_total = true;
    } else if (key == "MemAvailable") {
      m.available_bytes = kib_to_bytes(kib);
      have_available = true;
    } else if (key == "MemFree") {
      free_kib = kib;
    } else if (key == "Buffers") {
      buffers_kib = kib;
    } else if (key == "Cached") {
      cached_kib = kib;
    } else if (key == "SwapTotal") {
      m.swap_total_bytes = kib_to_bytes(kib);
    } else if (key == "SwapFree") {
      m.swap_free_bytes = kib_to_bytes(kib);
    }
  });
  if (!have_total) return false;
  if (!have_available) m.available_bytes = kib_to_bytes(free_kib + buffers_kib + cached_kib);
  if (m.available_bytes > m.total_bytes) m.available_bytes = m.total_bytes;
  out = m;
  return true;
}

bool parse_statm_resident(std::string_view text, uint64_t& resident_pages) {
  uint64_t size;
  return next_u64(text, size) && next_u64(text, resident_pages);
}

bool parse_process_io(std::string_view text, ProcessIo& out) {
  ProcessIo io;
  int found = 0;
  for_each_key_value(text, [&](std::string_view key, uint64_t v) {
    if (key == "read_bytes") {
      io.read_bytes = v;
      found |= 1;
    } else if (key == "write_bytes") {
      io.write_bytes = v;
      found |= 2;
    }
  });
  if (found != 3) return false;
  out = io;
  return true;
}

namespace detail {

bool split_net_dev_line(std::string_view line, std::string_view& name, uint64_t& rx, uint64_t& tx) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view n = line.substr(0, colon);
  while (!n.empty() && (n.front() == ' ' || n.front() == '\t')) n.remove_prefix(1);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.remove_suffix(1);
  if (n.empty() || n.find('|') != std::string_view::npos) return false;
  std::string_view rest = line.substr(colon + 1);
  // receive: bytes packets errs drop fifo frame compressed multicast; then transmit bytes
  uint64_t f[9];
  for (int i = 0; i < 9; ++i)
    if (!next_u64(rest, f[i])) return false;
  name = n;
  rx = f[0];
  tx = f[8];
  return true;
}

}  // namespace detail

// ---------------------------------------------------------------- HostReader

HostReader::HostReader(pid_t pid) : pid_(pid), page_size_(sysconf(_SC_PAGESIZE)) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  statm_file_.set_path(path);
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  io_file_.set_path(path);
  cpu_clock_ok_ = clock_getcpuclockid(pid, &cpu_clock_) == 0;
  if (page_size_ <= 0) page_size_ = 4096;
  // The object starts with fresh CPU and memory figures.
  refresh_cpu();
  refresh_memory();
}

void HostReader::refresh_cpu() {
  std::optional<std::string_view> text = stat_file_.read(buf_);
  CpuTicks now;
  if (!text || !parse_proc_stat_cpu(*text, now)) {
    // Unreadable: no usage for this refresh; the next readable one covers
    // the time since the last ticks that were read.
    cpu_usage_ = 0;
    return;
  }
  if (cpu_seen_) {
    uint64_t busy = now.busy >= cpu_prev_.busy ? now.busy - cpu_prev_.busy : 0;
    uint64_t total = now.total() >= cpu_prev_.total() ? now.total() - cpu_prev_.total() : 0;
    cpu_usage_ = total == 0 ? 0.0f : static_cast<float>(static_cast<double>(busy) * 100.0 / static_cast<double>(total));
    if (cpu_usage_ > 100.0f) cpu_usage_ = 100.0f;
  }
  cpu_prev_ = now;
  cpu_seen_ = true;
}

void HostReader::refresh_memory() {
  std::optional<std::string_view> text = meminfo_file_.read(buf_);
  MemInfo m;
  if (!text || !parse_meminfo(*text, m)) m = MemInfo{};
  mem_ = m;
}

void HostReader::refresh_process() {
  std::optional<std::string_view> statm = statm_file_.read(buf_);
  uint64_t pages;
  if (!statm || !parse_statm_resident(*statm, pages)) {
    // Ended, or unreadable: not found for this refresh (its four figures are
    // 0). The totals stay, so a later refresh counts traffic from them.
    process_found_ = false;
    proc_.read_prev = proc_.read_total;
    proc_.write_prev = proc_.write_total;
    proc_.cpu_usage = 0;
    return;
  }
  process_found_ = true;
  proc_.rss_bytes = pages * static_cast<uint64_t>(page_size_);

  std::optional<std::string_view> io_text = io_file_.read(buf_);
  ProcessIo io;
  proc_.read_prev = proc_.read_total;
  proc_.write_prev = proc_.write_total;
  if (io_text && parse_process_io(*io_text, io)) {
    proc_.read_total = io.read_bytes;
    proc_.write_total = io.write_bytes;
  }

  const int64_t wall = static_cast<int64_t>(monotonic_ns());
  int64_t cpu = proc_cpu_ns_prev_;
  timespec ts;
  if (cpu_clock_ok_ && clock_gettime(cpu_clock_, &ts) == 0)
    cpu = static_cast<int64_t>(std::min<uint64_t>(ts_to_ns(ts), INT64_MAX));
  if (process_seen_) {
    const int64_t dwall = wall - proc_wall_ns_prev_;
    const int64_t dcpu = cpu - proc_cpu_ns_prev_;
    proc_.cpu_usage = dwall <= 0 || dcpu <= 0 ? 0.0f : static_cast<float>(static_cast<double>(dcpu) * 100.0 / static_cast<double>(dwall));
  } else {
    // First sight: the previous totals are the current ones.
    proc_.read_prev = proc_.read_total;
    proc_.write_prev = proc_.write_total;
    proc_.cpu_usage = 0;
  }
  proc_cpu_ns_prev_ = cpu;
  proc_wall_ns_prev_ = wall;
  process_seen_ = true;
}

// ---------------------------------------------------------------- NetworkList

void NetworkList::refresh() {
  ++gen_;
  std::optional<std::string_view> text = file_.read(buf_);
  if (text) {
    parse_net_dev(*text, [&](std::string_view name, uint64_t rx, uint64_t tx) {
      if (name.size() >= sizeof(Iface::name)) name = name.substr(0, sizeof(Iface::name) - 1);
      for (Iface& i : ifaces_) {
        if (std::string_view(i.name) == name) {
          i.rx_prev = i.rx;
          i.tx_prev = i.tx;
          i.rx = rx;
          i.tx = tx;
          i.seen_gen = gen_;
          return;
        }
      }
      Iface n;
      std::memcpy(n.name, name.data(), name.size());
      n.name[name.size()] = '\0';
      n.rx = n.rx_prev = rx;
      n.tx = n.tx_prev = tx;
      n.seen_gen = gen_;
      ifaces_.push_back(n);
    });
  }
  for (Iface& i : ifaces_) {
    if (i.seen_gen != gen_) {
      i.rx_prev = i.rx;
      i.tx_prev = i.tx;
    }
  }
}

uint64_t NetworkList::received_since_refresh() const {
  uint64_t sum = 0;
  for (const Iface& i : ifaces_) sum += i.rx > i.rx_prev ? i.rx - i.rx_prev : 0;
  return sum;
}

uint64_t NetworkList::transmitted_since_refresh() const {
  uint64_t sum = 0;
  for (const Iface& i : ifaces_) sum += i.tx > i.tx_prev ? i.tx - i.tx_prev : 0;
  return sum;
}

// ---------------------------------------------------------------- threads

int spawn_raw_thread(pthread_t* out, size_t stack_size, void* (*fn)(void*), void* arg) noexcept {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  if (stack_size != 0) {
    rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return rc;
    }
  }
  // The new thread starts with every signal blocked (it inherits the mask of
  // its creator): process-directed signals such as PHP's timeout timer or
  // pcntl's handlers must reach a PHP thread, never a helper thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  rc = pthread_create(out, &attr, fn, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace zv::monitor
