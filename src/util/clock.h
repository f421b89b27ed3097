// The clocks: CLOCK_MONOTONIC in nanoseconds, CLOCK_MONOTONIC_COARSE, and the
// thread CPU clock. Every reading of them in the core goes through here.
#pragma once

#include <time.h>

#include <cstdint>

namespace zv {

// seconds × 10^9 + nanoseconds, saturating at UINT64_MAX when either step
// overflows.
inline uint64_t ts_to_ns(const timespec& ts) {
  uint64_t s = static_cast<uint64_t>(ts.tv_sec), r;
  if (__builtin_mul_overflow(s, 1000000000ULL, &r)) return UINT64_MAX;
  if (__builtin_add_overflow(r, static_cast<uint64_t>(ts.tv_nsec), &r)) return UINT64_MAX;
  return r;
}

// CLOCK_MONOTONIC in nanoseconds.
inline uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts_to_ns(ts);
}

inline timespec coarse_monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts;
}

// Thread CPU time in nanoseconds; 0 when the clock cannot be read.
inline uint64_t thread_cpu_ns() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return ts_to_ns(ts);
}

}  // namespace zv
