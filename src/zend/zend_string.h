// Reading engine strings as text: valid UTF-8 gives the text, anything else
// (and a null string) the empty text.
#pragma once

#include "php.h"

#include <string_view>

#include "thread_state.h"
#include "util/alloc.h"
#include "util/utf8.h"

namespace zv {

struct ZendStringExt {
  static std::string_view get_string(const zend_string* s) {
    return s ? text_or_empty(ZSTR_VAL(s), ZSTR_LEN(s)) : std::string_view();
  }
  // The decoded text cached by the string's address (per thread).
  static String get_string_interned(ThreadState& ts, const zend_string* s) {
    auto cache = ts.interned_strings.borrow();
    auto it = cache->find(s);
    if (it != cache->end()) return it->second;
    String text = to_string(get_string(s));
    cache->emplace(s, text);
    return text;
  }
};

struct ZendStringPtrExt {
  static String get_string_owned(const zend_string* s) { return to_string(ZendStringExt::get_string(s)); }
  static String get_string_interned(ThreadState& ts, const zend_string* s) {
    return s ? ZendStringExt::get_string_interned(ts, s) : String();
  }
};

}  // namespace zv
