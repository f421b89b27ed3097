// The memory-manager handlers and their installation.
//
// The handlers replace the entry points of the engine's request heap. On a
// heap that already has custom handlers (PHP run with USE_ZEND_ALLOC=0, as
// under valgrind and sanitizers, or another extension's handlers) the plain
// heap functions must not be called: that heap has no chunks of its own. The
// handlers found there are saved, every call is passed on to them, and they
// are put back at removal; removing with three nulls would switch such a heap
// to an allocator it never set up and throw the other extension's handlers
// away.
#include "php.h"
#include "php_globals.h"

#include "zend/memory_tracking.h"

#include <atomic>

#include "thread_state.h"
#include "util/fatal.h"

namespace zv::memory_tracking {

std::atomic<uint64_t> MEMORY_TRACKING_DEPTH{0};

namespace {

using MallocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);
using ReallocFn = void* (*)(void*, size_t);

// The handlers that were on the heap when ours went in (all null for the
// engine's own allocator). Request-thread state of a non-thread-safe engine.
struct Chain {
  MallocFn malloc = nullptr;
  FreeFn free = nullptr;
  ReallocFn realloc = nullptr;
};
Chain CHAIN;
zend_mm_heap* INSTALLED_HEAP = nullptr;  // the heap ours are on, or null
// What our handlers do besides passing calls on: record (tracking), nothing
// (after a removal that found other handlers wrapped around ours, which
// still call us), or note that they were called (probing whether they are
// still on the heap's call path).
enum class Mode : uint8_t { Passing, Recording, Probing };
Mode MODE = Mode::Passing;
bool PROBE_SEEN = false;

bool ours(MallocFn m, FreeFn f, ReallocFn r) { return m == custom_malloc && f == custom_free && r == custom_realloc; }

// Close to the memory limit the engine's heap frees its cached chunks and
// empty pages (zend_mm_gc) before it reports exhaustion, but it skips that
// for a heap with custom handlers: with ours in place a script could run out
// of memory where it does not without the profiler. There, the heap call is
// made with ours stepped aside, so that the engine does what it always does;
// far from the limit (the common case) the call goes straight through.
constexpr size_t kChunk = size_t{2} << 20;  // the engine heap's chunk size

bool near_memory_limit(size_t size) {
  const zend_long limit = PG(memory_limit);
  if (limit < 0) return false;
  const size_t real = zend_memory_usage(true);
  const size_t need = (size > kChunk ? size : kChunk) + kChunk;
  return real >= static_cast<size_t>(limit) || static_cast<size_t>(limit) - real < need;
}

// Whether an allocation on the heap still reaches our handlers. Another
// extension whose handlers sat under ours may have put its own previous
// ones back while ours were on top: then ours are out of the heap's calls,
// though nothing says so. One small block is allocated and freed through
// whatever is on top to find out; close to the memory limit, where that
// block could end the request, ours are taken to be still called.
bool still_called(zend_mm_heap* heap) {
  MallocFn m = nullptr;
  FreeFn f = nullptr;
  ReallocFn r = nullptr;
  zend_mm_get_custom_handlers(heap, &m, &f, &r);
  if (ours(m, f, r)) return true;
  if (!m || !f) return false;  // the engine's own allocator calls no handler
#if ZEND_DEBUG
  return true;  // the handlers on top may have the debug form: not called from here
#else
  if (near_memory_limit(8)) return true;
  const Mode before = MODE;
  MODE = Mode::Probing;
  PROBE_SEEN = false;
  f(m(8));
  MODE = before;
  return PROBE_SEEN;
#endif
}

// Ours are no longer on the heap: forget them, so that the next start
// installs them afresh.
void forget_installed() {
  INSTALLED_HEAP = nullptr;
  CHAIN = Chain{};
}

void install_handlers() {
  if (INSTALLED_HEAP) {
    if (still_called(INSTALLED_HEAP)) {  // still in another extension's chain: record again
      MODE = Mode::Recording;
      return;
    }
    forget_installed();
  }
  zend_mm_heap* heap = zend_mm_get_heap();
  Chain chain;
  if (zend_mm_is_custom_heap(heap)) {
#if ZEND_DEBUG
    // Debug builds may carry the debug form of the handlers (other
    // signatures), which cannot be told apart from here: left untracked.
    return;
#else
    zend_mm_get_custom_handlers(heap, &chain.malloc, &chain.free, &chain.realloc);
    if (!chain.malloc || !chain.free || !chain.realloc) return;  // unknown shape: left untracked
#endif
  }
  CHAIN = chain;
  INSTALLED_HEAP = heap;
  MODE = Mode::Recording;
  zend_mm_set_custom_handlers(heap, custom_malloc, custom_free, custom_realloc);
}

void remove_handlers() {
  MODE = Mode::Passing;
  if (!INSTALLED_HEAP) return;
  MallocFn m = nullptr;
  FreeFn f = nullptr;
  ReallocFn r = nullptr;
  zend_mm_get_custom_handlers(INSTALLED_HEAP, &m, &f, &r);
  if (ours(m, f, r)) {
    zend_mm_set_custom_handlers(INSTALLED_HEAP, CHAIN.malloc, CHAIN.free, CHAIN.realloc);
    forget_installed();
    return;
  }
  // Handlers installed over ours that still call ours stay in place, ours
  // keep passing calls on; handlers that no longer call ours leave nothing
  // of ours on the heap.
  if (!still_called(INSTALLED_HEAP)) forget_installed();
}

[[gnu::noinline]] void record_allocation(void* block, size_t size) noexcept {
  try {
    thread_state().memory.borrow()->record_allocation(reinterpret_cast<uintptr_t>(block), size);
  } catch (...) {
    internal_failure("out of memory in memory tracking");
  }
}

[[gnu::noinline]] void record_free(void* block) noexcept {
  try {
    thread_state().memory.borrow()->record_free(reinterpret_cast<uintptr_t>(block));
  } catch (...) {
    internal_failure("out of memory in memory tracking");
  }
}

// `call` runs with the heap's custom handlers off; a bailout out of it (the
// limit's fatal error) puts ours back before it goes on.
// Handlers that another extension put over ours stay where they are.
template <class Call>
void* with_handlers_aside(zend_mm_heap* heap, Call call) {
  MallocFn m = nullptr;
  FreeFn f = nullptr;
  ReallocFn r = nullptr;
  zend_mm_get_custom_handlers(heap, &m, &f, &r);
  if (!ours(m, f, r)) return call();
  void* volatile p = nullptr;
  zend_mm_set_custom_handlers(heap, nullptr, nullptr, nullptr);
  zend_try {
    p = call();
  } zend_catch {
    zend_mm_set_custom_handlers(heap, custom_malloc, custom_free, custom_realloc);
    zend_bailout();
  } zend_end_try();
  zend_mm_set_custom_handlers(heap, custom_malloc, custom_free, custom_realloc);
  return p;
}

void* heap_alloc(size_t size) {
  zend_mm_heap* heap = zend_mm_get_heap();
  if (__builtin_expect(near_memory_limit(size), 0)) {
    return with_handlers_aside(heap, [&] { return zend_mm_alloc(heap, size); });
  }
  return zend_mm_alloc(heap, size);
}

void* heap_realloc(void* block, size_t size) {
  zend_mm_heap* heap = zend_mm_get_heap();
  if (__builtin_expect(near_memory_limit(size), 0)) {
    return with_handlers_aside(heap, [&] { return zend_mm_realloc(heap, block, size); });
  }
  return zend_mm_realloc(heap, block, size);
}

}  // namespace

// The engine call may end in a bailout (memory limit): nothing is held then.
void* custom_malloc(size_t size) noexcept {
  void* p = CHAIN.malloc ? CHAIN.malloc(size) : heap_alloc(size);
  if (p && MODE != Mode::Passing) {
    if (__builtin_expect(MODE == Mode::Recording, 1)) {
      record_allocation(p, size);
    } else {
      PROBE_SEEN = true;
    }
  }
  return p;
}

void custom_free(void* block) noexcept {
  if (MODE == Mode::Recording) record_free(block);
  if (CHAIN.free) {
    CHAIN.free(block);
  } else {
    zend_mm_free(zend_mm_get_heap(), block);
  }
}

// A reallocation counts as a free of the old block and an allocation of the
// new one, also when it stays in place; a failed one records nothing.
void* custom_realloc(void* block, size_t size) noexcept {
  void* p = CHAIN.realloc ? CHAIN.realloc(block, size) : heap_realloc(block, size);
  if (p && MODE == Mode::Recording) {
    record_free(block);
    record_allocation(p, size);
  }
  return p;
}

void acquire_depth() noexcept {
  if (MEMORY_TRACKING_DEPTH.fetch_add(1) == 0) install_handlers();
}

void release_depth() noexcept {
  const uint64_t before = MEMORY_TRACKING_DEPTH.fetch_sub(1);
  if (before == 1) {
    remove_handlers();
  } else if (before == 0) {
    MEMORY_TRACKING_DEPTH.store(0);  // never below 0
  }
}

void reset_depth() noexcept {
  // Also when handlers put over ours kept them in place at the last removal.
  if (MEMORY_TRACKING_DEPTH.load() != 0 || INSTALLED_HEAP) remove_handlers();
  MEMORY_TRACKING_DEPTH.exchange(0);
}

void flush_pending_to_profiler(ThreadState& ts) { ts.memory.borrow()->flush(ts.profiler.containers); }

}  // namespace zv::memory_tracking
