#include "zend/opcache/opcache.h"

#include "php.h"

#include "zend/utils.h"
#include "zend/zval.h"
#include "zorvanta_core.h"

namespace zv::opcache {

namespace {

// The array that `name` returns, as the JSON text of json_encode; nothing
// when it gives no array or json_encode gives no string. No engine value
// outlives the call: the text is an owned copy.
std::optional<String> array_as_json(const char* name, zval* argument) {
  zval array = call_php_function(name, argument);
  if (Z_TYPE(array) != IS_ARRAY) {
    cleanup_zval(&array);
    return std::nullopt;
  }
  zval encoded = call_json_encode(&array);
  cleanup_zval(&array);
  ZvalValue text = zval_to_value(&encoded);
  cleanup_zval(&encoded);
  if (text.tag() != ZvalValue::Tag::String) return std::nullopt;
  return text.as_string();
}

}  // namespace

bool is_opcache_loaded() {
  zval* name = zval_string("Zend OPcache");
  if (!name) return false;
  zval result = call_php_function("extension_loaded", name);
  const ZvalValue answer = zval_to_value(&result);
  cleanup_zval(&result);
  free_zval(name);
  return answer.tag() == ZvalValue::Tag::Bool && answer.as_bool();
}

std::optional<RawOpcacheStatus> call_opcache_get_status() {
  if (!is_opcache_loaded()) return std::nullopt;
  zval* without_scripts = zval_bool(0);
  if (!without_scripts) return std::nullopt;
  const std::optional<String> text = array_as_json("opcache_get_status", without_scripts);
  free_zval(without_scripts);
  if (!text) return std::nullopt;
  return read_status(*text);
}

std::optional<OpcacheConfig> call_opcache_get_configuration() {
  if (!is_opcache_loaded()) return std::nullopt;
  const std::optional<String> text = array_as_json("opcache_get_configuration", nullptr);
  if (!text) return std::nullopt;
  return read_configuration(*text);
}

std::optional<OpcacheStats> read_opcache_figures(const std::optional<StartSnapshot>& start) {
  const std::optional<RawOpcacheStatus> status = call_opcache_get_status();
  if (!status) return std::nullopt;
  OpcacheStats stats = derive_opcache_stats(*status, start);
  stats.cfg = call_opcache_get_configuration();
  return stats;
}

}  // namespace zv::opcache
