// Clocks of the frames: the precise monotonic clock in nanoseconds, or the
// coarse monotonic clock in 32.32 fixed-point seconds, and the thread CPU clock.
#pragma once

#include <time.h>

#include <cstdint>

#include "util/clock.h"

namespace zv {

struct WallInstant {
  enum class Kind : uint8_t { Precise = 0, Coarse = 1 };
  Kind kind = Kind::Coarse;
  uint64_t value = 0;

  static WallInstant now(bool precise) {
    return precise ? WallInstant{Kind::Precise, precise_now_ns()} : WallInstant{Kind::Coarse, coarse_now_fixed()};
  }
  // Nanoseconds from this instant to now on the same clock (0 when negative).
  uint64_t elapsed_ns() const { return elapsed_ns(kind == Kind::Precise, value); }
  // The same for the value of an instant of the precise or the coarse clock.
  static uint64_t elapsed_ns(bool precise, uint64_t value) {
    if (precise) {
      uint64_t n = precise_now_ns();
      return n > value ? n - value : 0;
    }
    uint64_t n = coarse_now_fixed();
    uint64_t d = n > value ? n - value : 0;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(d) * 125000000u) >> 29);
  }

  static uint64_t precise_now_ns() { return monotonic_ns(); }
  static uint64_t coarse_now_fixed() { return coarse_from_ts(coarse_monotonic()); }
  static uint64_t coarse_from_ts(const timespec& ts) {
    uint64_t s = static_cast<uint64_t>(ts.tv_sec);
    if (s > UINT32_MAX) return UINT64_MAX;
    uint64_t frac = (static_cast<uint64_t>(ts.tv_nsec) * 9223372037ULL) >> 31;
    return (s << 32) + frac;
  }
};

}  // namespace zv
