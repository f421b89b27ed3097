// Host samples: one reading of the system sampler, and the column form in
// which the document publishes a list of them; the process list's record
// and the host information, with their document writers.
#pragma once

#include <cstdint>
#include <optional>

#include "util/alloc.h"

namespace zv {

class MsgpackWriter;

struct SystemStatSnapshot {
  int32_t t = 0;            // ms since the monitor clock origin, at most 2147483647
  uint32_t sys_mem = 0;     // MiB, host memory in use (total - available)
  uint32_t proc_mem = 0;    // MiB, own resident memory
  uint32_t sys_cpu = 0;     // hundredths of a percent, host CPU
  uint32_t proc_cpu = 0;    // hundredths of a percent, own process CPU
  uint64_t disk_read = 0;   // bytes since the previous sample
  uint64_t disk_write = 0;  // bytes since the previous sample
  uint64_t net_rx = 0;      // bytes since the previous sample, all interfaces
  uint64_t net_tx = 0;      // bytes since the previous sample, all interfaces

  bool operator==(const SystemStatSnapshot&) const = default;
};

using SampleList = Vec<SystemStatSnapshot>;

struct HistogramColumns {
  Vec<int32_t> t;
  Vec<uint32_t> sm, pm, sc, pc;
  Vec<uint64_t> dr, dw, nr, nt;

  bool is_empty() const { return t.empty(); }
  void reserve(size_t n);
  void push(const SystemStatSnapshot& s);
};

bool all_zero_u32(const Vec<uint32_t>& v);
bool all_zero_u64(const Vec<uint64_t>& v);

// Key "h", then a map of "t" and of each other column that is not all zero.
bool write_histogram_field(MsgpackWriter& w, const HistogramColumns& h);

// One process of the process list ("p").
struct ProcessSnapshot {
  uint32_t pid = 0;
  String name;                 // UTF-8, invalid sequences replaced by U+FFFD
  std::optional<String> user;  // absent when the user id is unknown
  uint32_t cpu_usage = 0;      // hundredths of a percent of one CPU
  uint64_t memory_rss_bytes = 0;
  uint32_t memory_percent = 0;  // hundredths of a percent of host memory
  uint64_t run_time_s = 0;

  // A map of exactly 7 entries; an absent user is nil.
  bool serialize(MsgpackWriter& w) const;
};

// Key "p" and the list.
bool write_process_list_field(MsgpackWriter& w, const Vec<ProcessSnapshot>& list);

// Host information ("s"), collected once per process.
struct Disk {
  uint64_t total_space = 0;      // bytes
  uint64_t available_space = 0;  // bytes
};
struct Cpu {
  String vendor_id;  // of the first CPU of the brand
  int32_t count = 0;
};
struct SystemStats {
  int32_t total_memory = 0;  // MiB
  int32_t total_swap = 0;    // MiB
  String system_name;
  String kernel_version;
  String os_version;
  String host_name;
  String cpu_arch;
  KeyedMap<String, Disk> disks;  // by mount point
  KeyedMap<String, Cpu> cpus;    // by brand
};

// "disks" and "cpus" with their maps (callers write them only when not empty).
bool write_disks_field(MsgpackWriter& w, const KeyedMap<String, Disk>& disks);
bool write_cpus_field(MsgpackWriter& w, const KeyedMap<String, Cpu>& cpus);
// Key "s" and the record.
bool write_system_stats_field(MsgpackWriter& w, const SystemStats& s);

}  // namespace zv
