// The calling process.
#pragma once

#include <unistd.h>

#include <cstdint>

namespace zv {

inline uint32_t current_pid() { return static_cast<uint32_t>(getpid()); }

}  // namespace zv
