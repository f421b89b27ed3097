// The full reset of the thread's profiling state.
#include "php.h"

#include "monitor/processes.h"
#include "thread_state.h"
#include "util/fatal.h"
#include "zend/memory_tracking.h"
#include "zend/trace_callbacks.h"
#include "zorvanta_core.h"

using namespace zv;

extern "C" void zorvanta_reset(void) {
  guard_entry("zorvanta_reset", [] {
    ThreadState& ts = thread_state();
    ts.profiler.reset();
    monitor::process_list_released();
    ts.combined_feature_flags = 0;
    trace_callbacks::clear_trace_callback_cache(ts);
    ts.interned_strings.borrow()->clear();
    ts.string_pool.borrow()->clear();
    ts.attributes.borrow()->clear();
    *ts.opcache_start_snapshot.borrow() = std::nullopt;
    ts.func_id_cache.borrow()->clear();
    ts.func_name_pool.borrow()->clear();
    ts.magic_method_by_func.borrow()->clear();
    // Handlers off first, then the tracking state dropped unapplied.
    memory_tracking::reset_depth();
    ts.memory.borrow()->reset();
    ts.current_fiber_id = 0;
    // The fiber that runs now gets its id at the next observed call.
    zorvanta_fiber_resync = 1;
    ts.fiber_pointer_map.borrow()->clear();
    ts.arg_capture_config.borrow()->reset();
    // Last, once more: nothing above may have left an entry behind.
    trace_callbacks::clear_trace_callback_cache(ts);
  });
}
