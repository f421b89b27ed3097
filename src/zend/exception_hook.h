// The engine's throw hook: counts and samples thrown exceptions while the
// active spans ask for EXCEPTIONS, and always passes the object on.
#pragma once

#include "php.h"
#include "zend_exceptions.h"

#include <optional>
#include <string_view>

#include "util/alloc.h"

extern "C" {
using zorvanta_throw_hook_t = void (*)(zend_object* ex);
// What zend_throw_exception_hook held before the module installed its own.
extern zorvanta_throw_hook_t ORIGINAL_THROW_HOOK;

void zorvanta_exception_hook(zend_object* ex);
}

namespace zv {

// A property of `object` read silently with the object's own class as
// scope: its text when it holds a string, absent for anything else (also a
// reference, which is not followed) and when the object has no class.
std::optional<String> read_property_string(zend_object* object, std::string_view name);

}  // namespace zv
