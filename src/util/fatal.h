// Internal consistency failures end the PHP process: one report on standard
// error, then abort. Nothing unwinds through the engine.
#pragma once

#include <exception>

namespace zv {

[[noreturn]] void internal_failure(const char* what) noexcept;

// Runs f; any C++ exception that reaches here is an internal failure. Every
// function with C linkage that the module layer calls goes through this, so
// no exception ever crosses into C code.
template <class F>
inline auto guard_entry(const char* where, F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    internal_failure(e.what());
  } catch (...) {
    internal_failure(where);
  }
}

}  // namespace zv
