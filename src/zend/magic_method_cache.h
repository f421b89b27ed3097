// Magic-method counting: the per-thread answer of each engine function
// (which magic method it is, or none), and the count of one call.
#pragma once

#include "php.h"

#include <optional>

#include "structs/runtime_events.h"
#include "thread_state.h"

namespace zv::magic_method_cache {

// Stores the answer for `fn` (replacing an older one) and returns it.
std::optional<MagicMethodKind> cache_and_return(ThreadState& ts, const zend_function* fn,
                                                std::optional<MagicMethodKind> kind);

// Counts a call of `fn` when its own name is one of the 17 magic methods.
// The name is examined on the function's first call after a reset; later
// calls cost one lookup by address. The cached answer is checked against
// the function's name, scope and closure bits, as a cached function id is:
// a freed closure's address is reused by later functions.
void count_call(ThreadState& ts, const zend_function* fn);

}  // namespace zv::magic_method_cache
