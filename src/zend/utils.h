// Calling PHP functions by name from the core.
#pragma once

#include "php.h"

#include <string_view>

namespace zv {

// Calls `name` with no argument (null) or one; the caller releases the
// result with cleanup_zval. A name with a NUL byte gives an undefined value
// without any call.
zval call_php_function(std::string_view name, zval* argument);

}  // namespace zv
