// Argument capture settings: the functions whose first arguments are
// recorded as "arg1", "arg2", ... and the limits, one record per thread
// (ThreadState::arg_capture_config). The set starts empty and only reset
// changes it (emptying it), so capture never takes place as things stand;
// the call-start path tests its emptiness. The texts of captured arguments
// are made here too; reading the call's arguments is the engine side's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "structs/zval_value.h"
#include "util/alloc.h"

namespace zv {

struct ArgumentCaptureConfig {
  // Full function names, as the function-name pool holds them.
  FlatSet<String> functions;
  // Longest string value kept whole, in bytes.
  uint64_t max_string_length = 100;
  // Most arguments captured per call.
  uint64_t max_args = 5;

  static ArgumentCaptureConfig defaults() { return ArgumentCaptureConfig(); }
  bool empty() const noexcept { return functions.empty(); }
  size_t size() const noexcept { return functions.size(); }
  bool captures(std::string_view name) const { return !functions.empty() && functions.contains(name); }
  // Reset empties the set; the limits stay as they are.
  void reset() { functions.clear(); }
};

namespace argument_capture {

// Never more than this many arguments, whatever max_args says.
inline constexpr size_t MAX_KEYS = 10;

// The number of arguments to capture of a call with `passed` arguments.
size_t captured_count(const ArgumentCaptureConfig& config, size_t passed) noexcept;

// "arg1" .. "arg10" (static texts) for i = 1 .. 10; "" otherwise.
std::string_view key(size_t i) noexcept;

// True when the lowercased string (full Unicode lower-case mapping)
// contains a word that marks a credential ("password", "token", "bearer",
// ...).
bool looks_like_credential(std::string_view s);

// The text of a string argument: "[REDACTED]" for a credential, else the
// string, cut to at most `max_length` bytes at a character boundary and
// followed by "..." when it is longer.
String string_text(std::string_view s, uint64_t max_length);

// The text of any argument: "[reference]", "undefined", "null",
// "true"/"false", decimal integers, doubles with six decimals, strings as
// string_text, "[array]", "[object]", "[resource]".
String value_text(const ZvalValue& v, const ArgumentCaptureConfig& config);

}  // namespace argument_capture
}  // namespace zv
