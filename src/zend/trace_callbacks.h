// Traced calls: recognition of the traced functions by name, the metadata
// their calls carry, the prepared-statement registry and its call-end upkeep.
#pragma once

#include "php.h"

#include <cstdint>
#include <optional>

#include "structs/symbol.h"
#include "structs/trace_metadata.h"
#include "thread_state.h"
#include "util/alloc.h"

namespace zv {

namespace trace_callbacks {

// Whether the trace callbacks can have anything to do for `func_id`: false
// only once the id is known to be neither traced nor captured. This is the
// whole cost of an untraced call in a capture span.
inline bool may_matter(ThreadState& ts, uint32_t func_id) {
  return ts.trace_relevance_cache.peek().may_matter(func_id);
}

// Whether the argument-capture set names any function: the trace callbacks
// then run in every span.
inline bool arg_capture_active(ThreadState& ts) { return !ts.arg_capture_config.peek().empty(); }

// Call start, out of line: runs process_trace_callbacks on a frame made of
// the given fields, moves its metadata into `meta` and gives the frame hash.
uint64_t start_callbacks(ThreadState& ts, zend_execute_data* ex, uint32_t func_id, WallInstant start,
                         uint64_t path_hash, uint64_t cpu_start, SymbolMetaStorage& meta);

// Call start: recognition, the family's handler and argument capture on the
// just-made frame (Symbol::process_trace_callbacks).
void process_trace_callbacks(ThreadState& ts, Symbol& frame, zend_execute_data* ex, uint32_t func_id);

// Call end of a capture span, right after the frame was popped: the
// prepared-statement registry (Symbol::process_trace_callbacks_end).
void process_trace_callbacks_end(ThreadState& ts, uint32_t func_id, zend_execute_data* ex, zval* return_value);
// Whether the call end of `func_id` may need the upkeep (inline test).
inline bool end_may_matter(ThreadState& ts, uint32_t func_id) {
  const TraceRelevance* r = ts.trace_relevance_cache.peek().find(func_id);
  return !r || (r->byte & TraceRelevance::kTraced);
}

// Empties the relevance cache and the statement registry (reset).
void clear_trace_callback_cache(ThreadState& ts);

// Registry operations (a null object: nothing).
void register_prepared_pdo_statement(ThreadState& ts, const zend_object* obj, String text);
std::optional<PreparedPdoStatementMeta> get_prepared_pdo_statement(ThreadState& ts, const zend_object* obj);
enum class StatementChange { SetActive, ClearActive };
void update_prepared_pdo_statement(ThreadState& ts, const zend_object* obj, StatementChange change);

// Adds "arg1", "arg2", ... of the call to the frame (Symbol::capture_arguments).
void capture_arguments(ThreadState& ts, Symbol& frame, zend_execute_data* ex);

// Argument 1 as a string argument.
std::optional<String> get_query_arg(zend_execute_data* ex);

// The JSON text of a call argument, arrays of six or more items collapsed and
// the result capped; none when the value cannot be encoded without running
// PHP code of the application or the encoding fails.
std::optional<String> json_encode_arg(zval* arg);

// The number of traced names and whether `name` is one of them (exact).
size_t traced_function_count();
bool is_traced_function(std::string_view name);

}  // namespace trace_callbacks

}  // namespace zv
