// Fiber contexts -> small fiber ids (0 = the main context).
#pragma once

#include <cstdint>

#include "thread_state.h"

namespace zv::fiber_tracking {

// Sets and returns the current fiber id for `ctx` (null or main gives 0).
uint64_t activate_fiber_context(ThreadState& ts, const void* ctx, const void* main_ctx);

}  // namespace zv::fiber_tracking
