// Display names and source locations of engine functions.
#pragma once

#include "php.h"

#include <optional>

#include "interning/shared_text.h"
#include "thread_state.h"
#include "util/alloc.h"

namespace zv {

struct ZendFunctionExt {
  // "Class::name" for functions with a scope (unless both closure bits are
  // set: a closure made from an existing function), else the bare name.
  static String get_name(ThreadState& ts, const zend_function* fn);
};

struct SourceLocation {
  SharedText file;  // null when absent
  std::optional<uint32_t> line;
};
SourceLocation resolve_source_location(ThreadState& ts, const zend_execute_data* ex);
// The same rule for a function.
SourceLocation function_source_location(ThreadState& ts, const zend_function* fn);

// The function id of an engine function (per-thread caches in front of the
// function-name pool).
uint32_t get_or_intern_func_id_slow(ThreadState& ts, const zend_function* fn);

constexpr uint32_t kClosureBits = ZEND_ACC_CLOSURE | ZEND_ACC_FAKE_CLOSURE;

// Whether a cached id was made from the same display-name inputs as `fn` has.
inline bool cached_for(const FuncIdEntry& e, const zend_function* fn) {
  return e.same_inputs(fn->common.function_name, fn->common.scope, fn->common.fn_flags & kClosureBits);
}

// An entry holding `value` for `fn`, with the inputs cached_for checks.
inline FuncIdEntry func_entry_for(const zend_function* fn, uint32_t value) {
  FuncIdEntry entry;
  entry.id = value;
  entry.closure_bits = fn->common.fn_flags & kClosureBits;
  entry.name = fn->common.function_name;
  entry.scope = fn->common.scope;
  return entry;
}

inline uint32_t get_or_intern_func_id(ThreadState& ts, const zend_function* fn) {
  // The one-entry cache, checked with the inputs of the display name (a
  // freed closure's address is reused by the next closure). Only read: a
  // checked peek, no borrow to release.
  const FuncIdCache& peek = ts.func_id_cache.peek();
  if (peek.last_func == fn && cached_for(peek.last, fn)) return peek.last.id;
  return get_or_intern_func_id_slow(ts, fn);
}

}  // namespace zv
