#include "zend/zend_function.h"

#include "zend/zend_string.h"

namespace zv {

String ZendFunctionExt::get_name(ThreadState& ts, const zend_function* fn) {
  std::string_view name = ZendStringExt::get_string(fn->common.function_name);
  const bool made_from_function = (fn->common.fn_flags & kClosureBits) == kClosureBits;
  if (!made_from_function && fn->common.scope) {
    String out = ZendStringPtrExt::get_string_interned(ts, fn->common.scope->name);
    out.append("::");
    out.append(name);
    return out;
  }
  return to_string(name);
}

SourceLocation function_source_location(ThreadState& ts, const zend_function* fn) {
  SourceLocation loc;
  if (!fn || fn->type != ZEND_USER_FUNCTION) return loc;
  const zend_string* file = fn->op_array.filename;
  std::string_view text = ZendStringExt::get_string(file);
  if (!text.empty()) loc.file = ts.string_pool.borrow()->intern(text);
  if (fn->op_array.line_start != 0) loc.line = fn->op_array.line_start;
  return loc;
}

SourceLocation resolve_source_location(ThreadState& ts, const zend_execute_data* ex) {
  return function_source_location(ts, ex ? ex->func : nullptr);
}

uint32_t get_or_intern_func_id_slow(ThreadState& ts, const zend_function* fn) {
  {
    auto cache = ts.func_id_cache.borrow();
    auto it = cache->by_func.find(fn);
    if (it != cache->by_func.end() && cached_for(it->second, fn)) {
      cache->last_func = fn;
      cache->last = it->second;
      return it->second.id;
    }
  }
  String name = ZendFunctionExt::get_name(ts, fn);
  const FuncIdEntry entry = func_entry_for(fn, ts.func_name_pool.borrow()->intern(name));
  auto cache = ts.func_id_cache.borrow();
  cache->by_func.insert_or_assign(fn, entry);
  cache->last_func = fn;
  cache->last = entry;
  return entry.id;
}

}  // namespace zv
