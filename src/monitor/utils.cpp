#include "monitor/utils.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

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

// ---------------------------------------------------------------- files

std::optional<std::string_view> ProcFileReader::read(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (buf_.size() < 4096) buf_.resize(4096);
  size_t len = 0;
  for (;;) {
    if (len == buf_.size()) buf_.resize(buf_.size() * 2);
    ssize_t n = ::read(fd, buf_.data() + len, buf_.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  return std::string_view(buf_.data(), len);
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
  std::snprintf(statm_path_, sizeof statm_path_, "/proc/%d/statm", static_cast<int>(pid));
  std::snprintf(io_path_, sizeof io_path_, "/proc/%d/io", static_cast<int>(pid));
  cpu_clock_ok_ = clock_getcpuclockid(pid, &cpu_clock_) == 0;
  if (page_size_ <= 0) page_size_ = 4096;
  // The object starts with fresh CPU and memory figures.
  refresh_cpu();
  refresh_memory();
}

void HostReader::refresh_cpu() {
  std::optional<std::string_view> text = files_.read("/proc/stat");
  CpuTicks now;
  if (!text || !parse_proc_stat_cpu(*text, now)) return;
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
  std::optional<std::string_view> text = files_.read("/proc/meminfo");
  MemInfo m;
  if (text && parse_meminfo(*text, m)) mem_ = m;
}

void HostReader::refresh_process() {
  std::optional<std::string_view> statm = files_.read(statm_path_);
  uint64_t pages;
  if (!statm || !parse_statm_resident(*statm, pages)) {
    // Ended (or never there): the last figures stay as they were.
    if (process_found_) {
      proc_.read_prev = proc_.read_total;
      proc_.write_prev = proc_.write_total;
      proc_.cpu_usage = 0;
    }
    return;
  }
  process_found_ = true;
  proc_.rss_bytes = pages * static_cast<uint64_t>(page_size_);

  std::optional<std::string_view> io_text = files_.read(io_path_);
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
  if (cpu_clock_ok_ && clock_gettime(cpu_clock_, &ts) == 0) cpu = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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
  std::optional<std::string_view> text = files_.read("/proc/net/dev");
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
