/*
 * Counts calls of magic methods, examining a function's name only when the thread's cache has no
 * matching entry. count_call looks the function up, lets cache_and_return store a missing or stale
 * answer, and then records the kind if there is one.
 */
#include "zend/magic_method_cache.h"

#include "zend/zend_function.h"
#include "zend/zend_string.h"

namespace zv::magic_method_cache {

std::optional<MagicMethodKind> cache_and_return(ThreadState& ts, const zend_function* fn,
                                                std::optional<MagicMethodKind> kind) {
  ts.magic_method_by_func.borrow()->insert_or_assign(fn, func_entry_for(fn, MagicMethodByte(kind).raw()));
  return kind;
}

void count_call(ThreadState& ts, const zend_function* fn) {
  std::optional<MagicMethodKind> kind;
  bool hit = false;
  {
    auto cache = ts.magic_method_by_func.borrow();
    if (!cache->empty()) {
      auto it = cache->find(fn);
      if (it != cache->end() && cached_for(it->second, fn)) {
        kind = MagicMethodByte::from_raw(static_cast<uint8_t>(it->second.id)).kind();
        hit = true;
      }
    }
  }
  // A cached "none" is also a hit, so ordinary functions skip the name test too.
  if (!hit) {
    const zend_string* name = fn->common.function_name;
    kind = cache_and_return(ts, fn, name ? MagicMethodKind::from_name(ZendStringExt::get_string(name)) : std::nullopt);
  }
  if (kind) ts.profiler.events.record_magic_method(*kind);
}

}  // namespace zv::magic_method_cache
