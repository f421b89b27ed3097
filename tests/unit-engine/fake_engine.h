// A small fake of the engine for the unit tests of the per-call work: engine
// functions (internal or user, with a scope or without) and the frames of
// their calls, built from the engine's own structures without the engine.
// The core pieces these tests link (the profiler, the function-name cache,
// fiber tracking) only read such structures; an engine function that one of
// them comes to use (a function or a global) needs a stand-in in
// fake_engine.cpp.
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
