// Calling PHP functions by name from the core, and other engine work the
// profiler does on its own behalf.
#pragma once

#include "php.h"

#include <string_view>
#include <type_traits>

#include "zorvanta_core.h"

namespace zv {

// Calls `name` with no argument (null) or one; the caller releases the
// result with cleanup_zval. The call leaves the user's error reporting, error
// handler, pending exception and error_get_last() as they were; its own
// warnings are silenced (the runtime-event hooks still see them). An
// undefined result means no result: a name with a NUL byte (no call made), a
// function that does not exist, a call that threw (the exception is cleared),
// exited or died of a fatal error (re-raised by the module layer once the
// core has returned).
zval call_php_function(std::string_view name, zval* argument);

// json_encode(value) through call_php_function. The encoder's last error is
// what json_last_error() tells the application: it is kept as it was.
zval call_json_encode(zval* value);

// Runs `work()` as engine work (see zorvanta_engine_work): for engine calls
// that must run as they are, without the quiet state, but may end in a fatal
// error (an allocation at the memory limit). Gives true when the work
// completed; a fatal error jumps out of `work`, with the same rules as below,
// and is re-raised by the module layer once the core has returned.
template <class F>
bool engine_work(F& work) {
  static_assert(std::is_lvalue_reference_v<F&>);
  return zorvanta_engine_work([](void* f) { (*static_cast<F*>(f))(); }, &work) == 0;
}

// Runs `work()` as quiet engine work (see zorvanta_quiet_engine_work): for
// engine operations other than calls by name that may warn, throw or run user
// code, such as reading an object's property. Gives true when the work
// completed without an exception, exit or fatal error. A fatal error jumps
// out of `work`: it must hold nothing with a destructor (engine calls and
// plain values only) and write its results into the caller's variables.
template <class F>
bool quiet_engine_work(F& work) {
  static_assert(std::is_lvalue_reference_v<F&>);
  return zorvanta_quiet_engine_work([](void* f) { (*static_cast<F*>(f))(); }, &work) == 0;
}

}  // namespace zv
