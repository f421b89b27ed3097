// The core's exported C entry points and its per-thread state.
#include "php.h"

#include <atomic>
#include <cstring>

#include "fiber_tracking.h"
#include "flags.h"
#include "monitor/processes.h"
#include "monitor/state.h"
#include "monitor/worker.h"
#include "serialization/histogram_selection.h"
#include "serialization/trie_compressor.h"
#include "structs/profiler_calls.h"
#include "thread_state.h"
#include "util/fatal.h"
#include "util/utf8.h"
#include "zend/compile_hook.h"
#include "zend/error_hook.h"
#include "zend/exception_hook.h"
#include "zend/magic_method_cache.h"
#include "zend/memory_tracking.h"
#include "zend/opcache/opcache.h"
#include "zorvanta_core.h"

namespace zv {

namespace {

// One pointer per thread. The sentinel marks a thread whose state was
// already destroyed (thread exit): any later access is a failure.
ThreadState* const kDestroyed = reinterpret_cast<ThreadState*>(uintptr_t{1});
thread_local ThreadState* TLS_STATE = nullptr;

struct ThreadStateOwner {
  ~ThreadStateOwner() {
    ThreadState* s = TLS_STATE;
    TLS_STATE = kDestroyed;
    if (OWNER_THREAD_STATE.load(std::memory_order_relaxed) == s) {
      OWNER_THREAD_POINTER.store(nullptr, std::memory_order_relaxed);
      OWNER_THREAD_STATE.store(nullptr, std::memory_order_relaxed);
    }
    if (s && s != kDestroyed) {
      s->~ThreadState();
      heap::free(s);
    }
  }
};
thread_local ThreadStateOwner TLS_OWNER;

[[gnu::noinline]] ThreadState& create_thread_state() noexcept {
  if (TLS_STATE == kDestroyed) internal_failure("per-thread state used after its thread's tables were destroyed");
  void* mem = heap::zalloc(sizeof(ThreadState), alignof(ThreadState));
  if (!mem) internal_failure("out of memory creating the per-thread state");
  ThreadState* s = nullptr;
  try {
    s = new (mem) ThreadState();
  } catch (...) {
    internal_failure("out of memory creating the per-thread state");
  }
  (void)&TLS_OWNER;  // registers the destructor for this thread
  TLS_STATE = s;
  void* expected = nullptr;
  if (OWNER_THREAD_POINTER.compare_exchange_strong(expected, __builtin_thread_pointer())) {
    OWNER_THREAD_STATE.store(s, std::memory_order_relaxed);
  }
  return *s;
}

}  // namespace

std::atomic<void*> OWNER_THREAD_POINTER{nullptr};
std::atomic<ThreadState*> OWNER_THREAD_STATE{nullptr};

ThreadState& thread_state_slow() noexcept {
  ThreadState* s = TLS_STATE;
  if (__builtin_expect(reinterpret_cast<uintptr_t>(s) > 1, 1)) return *s;
  return create_thread_state();
}

namespace {

// The per-call work of the observer entries. Flattened: everything the
// headers define inline (the frame-stack pushes and pops among it) is
// compiled into the two, while the cold parts live in other files.
[[gnu::flatten]] void symbol_begin_work(ThreadState& ts, zend_execute_data* execute_data) {
  if (!ts.profiler.active_names.empty()) {
    ts.profiler.record_symbol_start(ts, execute_data);
    if (__builtin_expect((ts.combined_feature_flags & flag::MAGIC_METHODS) != 0, 0) && execute_data->func)
      magic_method_cache::count_call(ts, execute_data->func);
  }
}

[[gnu::flatten]] void symbol_end_work(ThreadState& ts, zend_execute_data* execute_data, zval* return_value) {
  ThreadProfiler& p = ts.profiler;
  if (!p.active_names.empty() || !p.draining_names.empty()) {
    // With only draining memory-tracking spans left, the records wait for
    // the next span disable or data export.
    if (p.combined_flags.contains(flag::MEMORY)) memory_tracking::flush_pending_to_profiler(ts);
    p.record_symbol_end(ts, execute_data, return_value);
  }
}

}  // namespace

}  // namespace zv

using namespace zv;

extern "C" {

void zorvanta_enable_span(const char* name, uint64_t flags) {
  if (!name) return;
  guard_entry("zorvanta_enable_span", [&] {
    monitor::start_monitor_thread();
    if (ZorvantaFeatureFlags::from_enable(flags).contains(flag::PROCESS_LIST)) monitor::want_process_list();
    String text = decode_c_string(name);
    ThreadState& ts = thread_state();
    // The opcode cache's start figures: at the first enable since the reset
    // (the one that starts the first trace window), when its flags ask for
    // the cache. No span is active yet, so nothing observes these calls.
    if (!ts.profiler.window.has_start() && (flags == 0 || (flags & flag::OPCACHE) != 0)) {
      const std::optional<opcache::RawOpcacheStatus> status = opcache::call_opcache_get_status();
      std::optional<opcache::StartSnapshot> start;
      if (status) start = opcache::start_snapshot_of(*status);
      *ts.opcache_start_snapshot.borrow() = start;
    }
    ts.profiler.enable_span(ts, text, flags);
  });
}

void zorvanta_disable_span(const char* name) {
  if (!name) return;
  guard_entry("zorvanta_disable_span", [&] {
    String text = decode_c_string(name);
    ThreadState& ts = thread_state();
    ts.profiler.disable_span(ts, text);
  });
}

zval* zorvanta_get_data_internal(void) {
  return guard_entry("zorvanta_get_data_internal", [&]() -> zval* {
    ThreadState& ts = thread_state();
    ThreadProfiler& p = ts.profiler;
    memory_tracking::flush_pending_to_profiler(ts);

    TrieCompressor builder;
    {
      auto names = ts.func_name_pool.borrow();
      for (const auto& kv : p.containers) builder.add_to_trie(kv.first, kv.second->aggregates, *names);
    }
    builder.optimize_glossary_by_frequency();

    DocumentInputs in;
    in.flags = p.all_span_flags();
    // The process list first (its lock is never held with another).
    if (ZorvantaFeatureFlags(in.flags).contains(flag::PROCESS_LIST)) in.processes = monitor::copy_process_list();
    in.trace_start_ms = p.window.start_ms();
    if (in.trace_start_ms) {
      in.trace_end_ms = p.window.end_ms();
      if (!in.trace_end_ms) in.trace_end_ms = static_cast<int32_t>(std::min<uint32_t>(monitor::elapsed_ms_since_origin(), 2147483647u));
      p.window.capture_boundary_sample(true, *in.trace_end_ms);
    }
    SampleList histogram = p.window.histogram_copy();
    in.histogram = downsample_histogram(in.trace_start_ms, in.trace_end_ms, histogram);
    in.debug = monitor::debug_figures();
    // Copied before the opcode-cache reads, which run PHP code: errors and
    // exceptions they raise belong to the next document.
    if (!p.events.is_empty()) in.events = p.events;
    in.system_stats = monitor::copy_system_stats();
    {
      auto attrs = ts.attributes.borrow();
      in.attributes.reserve(attrs->size());
      for (const auto& kv : *attrs) in.attributes.emplace_back(kv.first, kv.second);
    }
    // The opcode cache is read through PHP: while spans are active the
    // observers record these calls like any other (the call trees above were
    // taken already, so they show in the next document), hence no per-thread
    // table may be borrowed here.
    if (in.flags & flag::OPCACHE) {
      const std::optional<opcache::StartSnapshot> start = ts.opcache_start_snapshot.peek();
      in.opcache = opcache::read_opcache_figures(start);
    }

    Vec<uint8_t> bytes = compress_to_bytes_with_histogram(builder, in);
    // Null when the string's allocation ends in a fatal error (the memory
    // limit): this frame unwinds normally and the module layer re-raises it.
    return zval_stringl(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
}

uint64_t zorvanta_get_flags_internal(void) {
  return guard_entry("zorvanta_get_flags_internal", [] { return thread_state().profiler.all_span_flags(); });
}

zval* zorvanta_version_internal(void) { return zval_stringl(ZORVANTA_VERSION, sizeof(ZORVANTA_VERSION) - 1); }

uint32_t zorvanta_wire_version_internal(void) { return 1; }

void zorvanta_symbol_begin(zend_execute_data* execute_data) {
  ThreadState& ts = thread_state();
  if (ts.recursion_guard) {
    monitor::add_recursion_guard_fire();
    return;
  }
  ts.recursion_guard = true;
  guard_entry("zorvanta_symbol_begin", [&] { symbol_begin_work(ts, execute_data); });
  ts.recursion_guard = false;
}

void zorvanta_symbol_end(zend_execute_data* execute_data, zval* return_value) {
  ThreadState& ts = thread_state();
  if (ts.recursion_guard) return;
  ts.recursion_guard = true;
  guard_entry("zorvanta_symbol_end", [&] { symbol_end_work(ts, execute_data, return_value); });
  ts.recursion_guard = false;
}

void zorvanta_sync_current_fiber(zend_fiber_context* current, zend_fiber_context* main_ctx) {
  guard_entry("zorvanta_sync_current_fiber",
              [&] { fiber_tracking::activate_fiber_context(thread_state(), current, main_ctx); });
}

void zorvanta_fiber_switch(zend_fiber_context* from, zend_fiber_context* to, zend_fiber_context* main_ctx) {
  guard_entry("zorvanta_fiber_switch", [&] { fiber_tracking::activate_fiber_context(thread_state(), to, main_ctx); });
}

void zorvanta_monitor_start(void) {
  guard_entry("zorvanta_monitor_start", [] { monitor::start_monitor_thread(); });
}

void zorvanta_monitor_stop(void) {
  guard_entry("zorvanta_monitor_stop", [] { monitor::stop_monitor(); });
}

void zorvanta_runtime_events_install(void) {
  ORIGINAL_ERROR_CB = zend_error_cb;
  zend_error_cb = zorvanta_error_cb;
  ORIGINAL_COMPILE_FILE = zend_compile_file;
  zend_compile_file = compile_hook::zorvanta_compile_file;
  ORIGINAL_THROW_HOOK = zend_throw_exception_hook;
  zend_throw_exception_hook = zorvanta_exception_hook;
}

// Puts the saved values back whatever the slots hold now.
void zorvanta_runtime_events_uninstall(void) {
  zend_error_cb = ORIGINAL_ERROR_CB;
  zend_compile_file = ORIGINAL_COMPILE_FILE;
  zend_throw_exception_hook = ORIGINAL_THROW_HOOK;
}

void zorvanta_request_boundary(void) { thread_state().recursion_guard = false; }

}  // extern "C"
