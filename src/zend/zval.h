// Owned copies of engine values.
#pragma once

#include "php.h"

#include "structs/zval_value.h"

namespace zv {

// Arrays nested deeper than this convert to an empty Array, which keeps the
// conversion within the request thread's stack.
constexpr int kMaxZvalDepth = 64;

ZvalValue zval_to_value(const zval* v);

struct ZvalExt {
  static std::string_view get_string(const zval* v);  // null pointer gives ""
  static ZvalValue as_value(const zval* v);           // null pointer gives Undef
  static uint8_t get_type(const zval* v);             // null pointer gives 0
};

}  // namespace zv
