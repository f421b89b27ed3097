#include "fiber_tracking.h"

#include <atomic>

#include "zorvanta_core.h"

namespace zv::fiber_tracking {

namespace {
// Process-wide and never reset: a fiber id is never handed out twice.
std::atomic<uint64_t> FIBER_COUNTER{1};
}  // namespace

uint64_t activate_fiber_context(ThreadState& ts, const void* ctx, const void* main_ctx) {
  uint64_t id = 0;
  if (ctx != nullptr && ctx != main_ctx) {
    auto map = ts.fiber_pointer_map.borrow();
    auto [it, fresh] = map->try_emplace(reinterpret_cast<uintptr_t>(ctx), 0);
    if (fresh) it->second = FIBER_COUNTER.fetch_add(1);
    id = it->second;
  }
  ts.current_fiber_id = id;
  zorvanta_fiber_resync = 0;
  return id;
}

}  // namespace zv::fiber_tracking
