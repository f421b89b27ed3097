// A small fake of the engine for the unit tests of the per-call work: engine
// functions (internal, or user with a file and first line) and the frames of
// their calls, built from the engine's own structures. The engine's
// functions and globals the core uses come from the embedded engine
// (engine_main.cpp); the calls these tests make run no PHP code.
#pragma once

#include "php.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace zv::test {

class FakeEngine {
 public:
  // An internal function `name`, or a user function with a file and first line.
  const zend_function* internal(std::string_view name);
  const zend_function* user(std::string_view name, std::string_view file, uint32_t line);
  // The frame of a call of `fn`.
  zend_execute_data* frame(const zend_function* fn);

 private:
  zend_string* text(std::string_view s);
  std::deque<std::unique_ptr<char[]>> strings_;
  std::deque<zend_function> functions_;
  std::deque<zend_execute_data> frames_;
};

}  // namespace zv::test
