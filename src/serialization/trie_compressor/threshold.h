// The call-tree threshold: aggregates whose total wall time is below it are
// left out of the document and counted.
#pragma once

#include <cstdint>

namespace zv {

// The per-process call-tree threshold in microseconds: the environment
// variable ZORVANTA_CALLTREE_THRESHOLD_US, read on the first call only.
uint64_t calltree_threshold_us();

// The rule for one value of that variable (null = unset): an unsigned
// decimal integer with at most one leading "+" that fits in 64 bits, else 100.
uint64_t parse_calltree_threshold(const char* value);

}  // namespace zv
