#include "zend/zval.h"

#include <charconv>
#include <cstring>

#include "util/utf8.h"
#include "zend/zend_string.h"

namespace zv {

namespace {

ZvalValue::RawValue raw_copy(const zval* v) {
  ZvalValue::RawValue raw;
  static_assert(sizeof(zval) == sizeof(raw));
  std::memcpy(raw.data(), v, sizeof(zval));
  return raw;
}

String decimal_key(uint64_t k) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, k);
  return String(buf, res.ptr);
}

ZvalValue convert(const zval* v, int depth);

ZvalValue convert_array(const zend_array* arr, int depth) {
  ZvalValue::Map map;
  if (!arr || depth >= kMaxZvalDepth) return ZvalValue::array(std::move(map));
  const bool packed = (HT_FLAGS(arr) & HASH_FLAG_PACKED) != 0;
  for (uint32_t i = 0; i < arr->nNumUsed; ++i) {
    const zval* val;
    String key;
    if (packed) {
      val = &arr->arPacked[i];
      if (Z_TYPE_P(val) == IS_UNDEF) continue;
      key = decimal_key(i);
    } else {
      const Bucket* b = &arr->arData[i];
      val = &b->val;
      if (Z_TYPE_P(val) == IS_UNDEF) continue;
      key = b->key ? to_string(ZendStringExt::get_string(b->key)) : decimal_key(static_cast<uint64_t>(b->h));
    }
    ZvalValue elem = Z_TYPE_P(val) == IS_REFERENCE ? ZvalValue::reference(raw_copy(val)) : convert(val, depth + 1);
    map.insert_or_assign(std::move(key), std::move(elem));
  }
  return ZvalValue::array(std::move(map));
}

ZvalValue convert(const zval* v, int depth) {
  switch (Z_TYPE_P(v)) {
    case IS_UNDEF: return ZvalValue::undef();
    case IS_NULL: return ZvalValue::null();
    case IS_FALSE: return ZvalValue::boolean(false);
    case IS_TRUE: return ZvalValue::boolean(true);
    case IS_LONG: return ZvalValue::integer(Z_LVAL_P(v));
    case IS_DOUBLE: return ZvalValue::real(Z_DVAL_P(v));
    case IS_STRING: return ZvalValue::string(to_string(ZendStringExt::get_string(Z_STR_P(v))));
    case IS_ARRAY: return convert_array(Z_ARR_P(v), depth);
    case IS_OBJECT: return ZvalValue::object();
    case IS_RESOURCE: return ZvalValue::resource();
    case IS_REFERENCE: return ZvalValue::reference(raw_copy(v));
    default: return ZvalValue::undef();
  }
}

}  // namespace

ZvalValue zval_to_value(const zval* v) { return v ? convert(v, 0) : ZvalValue::undef(); }

std::string_view ZvalExt::get_string(const zval* v) { return v ? ZendStringExt::get_string(Z_STR_P(v)) : std::string_view(); }
ZvalValue ZvalExt::as_value(const zval* v) { return zval_to_value(v); }
uint8_t ZvalExt::get_type(const zval* v) { return v ? Z_TYPE_P(v) : 0; }

}  // namespace zv
