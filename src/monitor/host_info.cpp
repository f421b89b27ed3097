// Host information: the system's names, memory and swap totals, the CPUs by
// brand and the mounted disks, collected once per process by a detached
// thread; the disks by a second detached thread that may hang (a dead
// network mount), waited for at most 5 seconds.
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "monitor/state.h"
#include "monitor/utils.h"
#include "util/utf8.h"

namespace zv::monitor {

// ---------------------------------------------------------------- pieces

void record_disk(DiskTable& table, std::string_view mount, uint64_t total, uint64_t available) {
  if (total == 0 || !valid_utf8(mount)) return;
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const DiskRecord& r) { return r.disk.total_space == total && r.disk.available_space == available; });
  if (it == table.end()) {
    table.push_back(DiskRecord{String(mount), Disk{total, available}});
    return;
  }
  String& kept = it->mount;
  if (kept == "/") return;
  const bool better = mount == "/" || mount.size() < kept.size() ||
                      (mount.size() == kept.size() && std::string_view(mount) < std::string_view(kept));
  if (better) kept.assign(mount.data(), mount.size());
}

KeyedMap<String, Disk> disks_from(const DiskTable& table) {
  KeyedMap<String, Disk> out;
  out.reserve(table.size());
  for (const DiskRecord& r : table) out.insert_or_assign(r.mount, r.disk);
  return out;
}

KeyedMap<String, Cpu> group_cpus(std::string_view cpuinfo) {
  KeyedMap<String, Cpu> cpus;
  // One block per logical CPU, blocks separated by an empty line; the brand
  // is "model name" and the vendor "vendor_id" (x86). Architectures without
  // them leave the texts empty.
  String brand, vendor;
  bool in_block = false;
  auto flush = [&] {
    if (!in_block) return;
    auto it = cpus.find(brand);
    if (it == cpus.end()) it = cpus.emplace(brand, Cpu{vendor, 0}).first;
    ++it->second.count;
    brand.clear();
    vendor.clear();
    in_block = false;
  };
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
  };
  detail::for_each_line(cpuinfo, [&](std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (trim(line).empty()) flush();
      return;
    }
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "processor") {
      flush();
      in_block = true;
    } else if (key == "model name") {
      brand = decode_lossy(value.data(), value.size());
    } else if (key == "vendor_id") {
      vendor = decode_lossy(value.data(), value.size());
    }
  });
  flush();
  return cpus;
}

String os_release_value(std::string_view text, std::string_view key) {
  String out;
  detail::for_each_line(text, [&](std::string_view line) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') return;
    std::string_view v = line.substr(key.size() + 1);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    // Shell-style escapes of the value (\" \\ \$ \`).
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
  });
  return decode_lossy(out.data(), out.size());
}

// ---------------------------------------------------------------- disk scan

String mount_point_of(std::string_view line) {
  // "device mount-point type options dump pass": the second field, in which
  // the kernel writes space, tab, newline and backslash as \ooo octal.
  size_t at = line.find(' ');
  if (at == std::string_view::npos) return String();
  std::string_view field = line.substr(at + 1);
  field = field.substr(0, field.find(' '));
  String out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    auto octal = [&](size_t k, char hi) { return k < field.size() && field[k] >= '0' && field[k] <= hi; };
    if (c == '\\' && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The one-slot channel between the host-information thread and the disk
// scan: shared by both, freed by whichever lets go last.
struct DiskChannel {
  std::mutex mutex;
  std::condition_variable cv;
  bool receiver_closed = false;
  bool sender_done = false;
  std::optional<KeyedMap<String, Disk>> message;
};

std::pair<DiskSender, DiskReceiver> make_disk_channel() {
  auto channel = zv::make_shared<DiskChannel>();
  return {DiskSender{channel}, DiskReceiver{channel}};
}

void scan_disks_with_timeout(DiskSender sender) {
  // The mount table is read and parsed here rather than through the C
  // library's stdio-based mount-table reader, so that this thread never
  // uses the C library's allocator (which would give it an arena of its
  // own; see spawn_host_information_threads).
  DiskTable table;
  Vec<char> buf;
  if (std::optional<std::string_view> text = read_file_once(AT_FDCWD, "/proc/self/mounts", buf)) {
    detail::for_each_line(*text, [&](std::string_view line) {
      const String mount = mount_point_of(line);
      if (mount.empty()) return;
      struct statvfs vfs;
      if (statvfs(mount.c_str(), &vfs) != 0) return;
      const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
      record_disk(table, mount, static_cast<uint64_t>(vfs.f_blocks) * unit, static_cast<uint64_t>(vfs.f_bavail) * unit);
    });
  }
  KeyedMap<String, Disk> disks = disks_from(table);
  DiskChannel& ch = *sender.channel;
  std::lock_guard<std::mutex> lock(ch.mutex);
  ch.sender_done = true;
  // A receiver that stopped waiting has closed its end: the map is dropped.
  if (!ch.receiver_closed) ch.message = std::move(disks);
  ch.cv.notify_all();
}

// ---------------------------------------------------------------- host information

namespace {

String text_of(const char* s) { return decode_lossy(s, std::strlen(s)); }

String read_os_release(std::string_view key) {
  Vec<char> buf;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    if (std::optional<std::string_view> text = read_file_once(AT_FDCWD, path, buf)) return os_release_value(*text, key);
  return String();
}

int32_t mib_i32(uint64_t bytes) {
  const uint64_t mib = bytes >> 20;
  return mib > INT32_MAX ? INT32_MAX : static_cast<int32_t>(mib);
}

}  // namespace

namespace {

DiskReceiver start_disk_scan() {
  auto [sender, receiver] = make_disk_channel();
  pthread_detach(spawn_monitor_thread([sender = std::move(sender)]() mutable { scan_disks_with_timeout(std::move(sender)); }));
  return std::move(receiver);
}

}  // namespace

SystemStats collect_system_stats(DiskReceiver disks, std::chrono::milliseconds disk_wait) {
  SystemStats s;
  Vec<char> buf;
  {
    MemInfo m;
    std::optional<std::string_view> text = read_file_once(AT_FDCWD, "/proc/meminfo", buf);
    if (text && parse_meminfo(*text, m)) {
      s.total_memory = mib_i32(m.total_bytes);
      s.total_swap = mib_i32(m.swap_total_bytes);
    }
  }
  utsname u;
  const bool have_uname = uname(&u) == 0;
  s.system_name = read_os_release("NAME");
  if (s.system_name.empty() && have_uname) s.system_name = text_of(u.sysname);
  if (have_uname) s.kernel_version = text_of(u.release);
  s.os_version = read_os_release("PRETTY_NAME");
  if (have_uname) s.host_name = text_of(u.nodename);
  if (have_uname) s.cpu_arch = text_of(u.machine);

  std::optional<std::string_view> cpuinfo = read_file_once(AT_FDCWD, "/proc/cpuinfo", buf);
  if (cpuinfo) s.cpus = group_cpus(*cpuinfo);

  DiskChannel& ch = *disks.channel;
  {
    std::unique_lock<std::mutex> lock(ch.mutex);
    ch.cv.wait_for(lock, disk_wait, [&] { return ch.sender_done; });
    if (ch.message) s.disks = std::move(*ch.message);
    ch.receiver_closed = true;
  }
  return s;
}

SystemStats collect_system_stats(std::chrono::milliseconds disk_wait) {
  return collect_system_stats(start_disk_scan(), disk_wait);
}

void init_system_stats(DiskReceiver disks) {
  Box<SystemStats> record = make_box<SystemStats>(collect_system_stats(std::move(disks), std::chrono::seconds(5)));
  const SystemStats* expected = nullptr;
  // Set meanwhile: the new record is discarded.
  if (monitor_state().system_stats.compare_exchange_strong(expected, record.get())) (void)record.release();
}

void spawn_host_information_threads() {
  // Both threads are created here, by the thread that starts the monitor,
  // not the disk scan by the host-information thread: creating a thread
  // allocates its thread block with the C library's allocator in the
  // creating thread, and a monitor thread that did so would get an arena of
  // its own (64 MiB of address space, mapped at a moment that races with
  // PHP's own start-up, so that the layout PHP's large allocations find
  // would differ from run to run).
  DiskReceiver disks = start_disk_scan();
  pthread_detach(spawn_monitor_thread([disks = std::move(disks)]() mutable { init_system_stats(std::move(disks)); }));
}

std::optional<SystemStats> copy_system_stats() {
  const SystemStats* s = monitor_state().system_stats.load(std::memory_order_acquire);
  if (!s) return std::nullopt;
  return *s;
}

}  // namespace zv::monitor
