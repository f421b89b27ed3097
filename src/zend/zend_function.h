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
uint32_t get_or_intern_func_id(ThreadState& ts, const zend_function* fn);

}  // namespace zv
