// All per-thread state of the core, reached through one thread-local
// pointer so that every observed call costs one thread-local lookup.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "argument_capture.h"
#include "interning/func_name_pool.h"
#include "interning/string_pool.h"
#include "structs/profiler.h"
#include "structs/trace_metadata.h"
#include "util/alloc.h"
#include "util/fatal.h"
#include "zend/memory_tracking.h"

namespace zv {

// A per-thread table behind a borrow flag that is tested on every access:
// entering a table that is already in use is an internal consistency failure.
template <class T>
class Checked {
 public:
  class Ref {
   public:
    explicit Ref(Checked& c) : c_(&c) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { c_->busy_ = false; }
    T* operator->() const { return &c_->value_; }
    T& operator*() const { return c_->value_; }

   private:
    Checked* c_;
  };
  // Read-only access that tests the flag without taking the table.
  const T& peek() const {
    if (__builtin_expect(busy_, 0)) internal_failure("a per-thread table was entered while already in use");
    return value_;
  }
  Ref borrow() {
    if (__builtin_expect(busy_, 0)) internal_failure("a per-thread table was entered while already in use");
    busy_ = true;
    return Ref(*this);
  }

 private:
  T value_{};
  bool busy_ = false;
};

// The cached id of an engine function, with the inputs of its display name:
// the engine reuses a freed closure's address for the next closure, so a hit
// whose inputs differ is a miss.
struct FuncIdEntry {
  uint32_t id = 0;
  uint32_t closure_bits = 0;
  const void* name = nullptr;
  const void* scope = nullptr;

  bool same_inputs(const void* name_, const void* scope_, uint32_t closure_bits_) const {
    return name == name_ && scope == scope_ && closure_bits == closure_bits_;
  }
};

struct FuncIdCache {
  FlatMap<const void*, FuncIdEntry> by_func;
  const void* last_func = nullptr;
  FuncIdEntry last;
  void clear() {
    by_func.clear();
    last_func = nullptr;
    last = FuncIdEntry{};
  }
};

struct ThreadState {
  // Reached directly (no borrow check); the recursion guard keeps the
  // observer entries from entering it twice.
  ThreadProfiler profiler;
  bool recursion_guard = false;
  uint64_t current_fiber_id = 0;
  uint64_t combined_feature_flags = 0;

  Checked<FlatMap<uintptr_t, uint64_t>> fiber_pointer_map;
  Checked<StringPool> string_pool;
  Checked<FuncNamePool> func_name_pool;
  Checked<FuncIdCache> func_id_cache;
  // The magic-method answer of each engine function seen while counting
  // (zend/magic_method_cache.h), checked like a cached function id.
  Checked<FlatMap<const void*, FuncIdEntry>> magic_method_by_func;
  Checked<FlatMap<const void*, String>> interned_strings;
  Checked<KeyedMap<String, String>> attributes;
  Checked<std::optional<std::pair<uint64_t, uint64_t>>> opcache_start_snapshot;
  // ARG_CAPTURE_CONFIG: the argument-capture settings (defaults on first use).
  Checked<ArgumentCaptureConfig> arg_capture_config;
  // Memory tracking: live blocks, pending records, current targets.
  Checked<MemoryTracking> memory;
  Checked<TraceRelevanceCache> trace_relevance_cache;
  Checked<PreparedPdoStatements> prepared_pdo_statements;
};

// A thread-local in a dlopen'ed module costs a call to __tls_get_addr per
// access. The first thread that profiles (the PHP request thread) is
// remembered by its thread pointer, so its state is found with one compare.
extern std::atomic<void*> OWNER_THREAD_POINTER;
extern std::atomic<ThreadState*> OWNER_THREAD_STATE;
ThreadState& thread_state_slow() noexcept;

// This thread's state, created on first use. After the thread's state was
// destroyed (thread exit) any access is an internal consistency failure.
inline ThreadState& thread_state() {
  if (__builtin_expect(OWNER_THREAD_POINTER.load(std::memory_order_relaxed) == __builtin_thread_pointer(), 1)) {
    if (ThreadState* owner = OWNER_THREAD_STATE.load(std::memory_order_relaxed)) return *owner;
  }
  return thread_state_slow();
}

}  // namespace zv
