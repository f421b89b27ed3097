// The process list's record. The process sampler that fills the monitor's
// process list (and the "p" writer) build on it.
#pragma once

#include <cstdint>
#include <optional>

#include "util/alloc.h"

namespace zv {

struct ProcessSnapshot {
  uint32_t pid = 0;
  String name;                      // UTF-8, invalid sequences replaced by U+FFFD
  std::optional<String> user;       // absent when the user id is unknown
  uint32_t cpu_usage = 0;           // hundredths of a percent of one CPU
  uint64_t memory_rss_bytes = 0;
  uint32_t memory_percent = 0;      // hundredths of a percent of host memory
  uint64_t run_time_s = 0;
};

}  // namespace zv
