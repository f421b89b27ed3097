// Host samples: one reading of the system sampler, and the column form in
// which the document publishes a list of them.
#pragma once

#include <cstdint>

#include "util/alloc.h"

namespace zv {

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

class MsgpackWriter;
// Key "h", then a map of "t" and of each other column that is not all zero.
bool write_histogram_field(MsgpackWriter& w, const HistogramColumns& h);

}  // namespace zv
