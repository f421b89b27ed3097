#include "zend/utils.h"

#include <cstring>

#include "ext/json/php_json.h"

#include "util/alloc.h"

namespace zv {

zval call_php_function(std::string_view name, zval* argument) {
  zval result;
  std::memset(&result, 0, sizeof result);  // undefined
  if (name.find('\0') != std::string_view::npos) return result;
  String copy(name.data(), name.size());
  return zorvanta_call_php_function(copy.c_str(), nullptr, argument);
}

zval call_json_encode(zval* value) {
  const php_json_error_code saved = JSON_G(error_code);
  zval result = call_php_function("json_encode", value);
  JSON_G(error_code) = saved;
  return result;
}

}  // namespace zv
