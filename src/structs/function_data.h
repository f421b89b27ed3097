// The figures of one call record of a call tree, in whole microseconds.
#pragma once

#include <cstdint>
#include <optional>

#include "util/alloc.h"

namespace zv {

using TextMap = KeyedMap<String, String>;

struct FunctionData {
  std::optional<uint32_t> file_id;  // position in the document's file list
  std::optional<uint32_t> line;
  TextMap metadata;
  uint64_t wall_total_us = 0;
  uint64_t wall_avg_us = 0;  // kept, never written
  uint64_t wall_min_us = 0;
  uint64_t wall_max_us = 0;
  uint64_t cpu_total_us = 0;
  uint64_t cpu_avg_us = 0;  // kept, never written
  uint64_t cpu_min_us = 0;
  uint64_t cpu_max_us = 0;
  uint64_t allocated_bytes = 0;
  uint64_t net_bytes = 0;
  uint64_t allocation_count = 0;
  uint64_t peak_net_bytes = 0;
  uint64_t freed_bytes = 0;
  uint64_t frame_hash = 0;  // kept, never written
  uint32_t count = 0;
  uint32_t func_flags = 0;

  bool is_empty_hashmap() const { return metadata.empty(); }
};

}  // namespace zv
