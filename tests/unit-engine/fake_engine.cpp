/*
 * Builds functions and call frames in storage the FakeEngine owns: a frame points at its function,
 * which points at its name and file strings. The pointers stay good while more are added, since a
 * deque's emplace_back moves no element, but they end with the object.
 */
#include "fake_engine.h"

#include <cstring>

namespace zv::test {

zend_string* FakeEngine::text(std::string_view s) {
  // A zend_string is a header and the bytes with a terminating NUL.
  auto block = std::make_unique<char[]>(_ZSTR_STRUCT_SIZE(s.size()) + 8);
  auto* z = reinterpret_cast<zend_string*>(block.get());
  // On a 64-bit build an empty string takes 24 + 1 = 25 bytes, but sizeof(zend_string) is padded
  // to 32; the 8 spare bytes keep this clear inside the block.
  std::memset(z, 0, sizeof(zend_string));
  GC_SET_REFCOUNT(z, 1);
  GC_TYPE_INFO(z) = GC_STRING;
  ZSTR_LEN(z) = s.size();
  std::memcpy(ZSTR_VAL(z), s.data(), s.size());
  ZSTR_VAL(z)[s.size()] = '\0';
  strings_.push_back(std::move(block));
  return z;
}

const zend_function* FakeEngine::internal(std::string_view name) {
  zend_function& fn = functions_.emplace_back();
  std::memset(&fn, 0, sizeof fn);
  fn.type = ZEND_INTERNAL_FUNCTION;
  fn.common.function_name = text(name);
  return &fn;
}

const zend_function* FakeEngine::user(std::string_view name, std::string_view file, uint32_t line) {
  zend_function& fn = functions_.emplace_back();
  std::memset(&fn, 0, sizeof fn);
  fn.type = ZEND_USER_FUNCTION;
  fn.common.fn_flags = ZEND_ACC_PUBLIC;
  fn.common.function_name = text(name);
  fn.op_array.filename = text(file);
  fn.op_array.line_start = line;
  return &fn;
}

zend_execute_data* FakeEngine::frame(const zend_function* fn) {
  zend_execute_data& ex = frames_.emplace_back();
  std::memset(&ex, 0, sizeof ex);
  ex.func = const_cast<zend_function*>(fn);
  return &ex;
}

}  // namespace zv::test
