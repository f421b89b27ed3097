// Small records shared by the core and the document writer.
#pragma once

#include <cstdint>

namespace zv {

// The monitor's figures written into every document as "d".
struct MonitorDebug {
  uint64_t stats_iters = 0;
  uint64_t process_iters = 0;
  uint64_t worker_starts = 0;
  uint32_t buffer_size = 0;
  uint32_t uptime_ms = 0;
  uint64_t recursion_guard_fires = 0;
};

}  // namespace zv
