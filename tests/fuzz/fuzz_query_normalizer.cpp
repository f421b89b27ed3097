// The SQL normaliser, the query type and the JSON collapse and cap: no
// crash, no hang, valid UTF-8 within the text cap; the collapse the same as
// its rule-by-rule form.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "json_collapse_reference.h"
#include "query_normalizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zv;
  const String text = fuzz::text_of(data, size);

  const std::string_view word = query_normalizer::extract_query_type(text);
  bool known = false;
  for (std::string_view w : {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "TRUNCATE", "REPLACE",
                             "CALL", "TRANSACTION", "COMMIT", "ROLLBACK", "SET", "SHOW", "DESCRIBE", "EXPLAIN", "OTHER"})
    known |= word == w;
  fuzz::require(known, "query type is one of the words");

  const String query = trace_callbacks::process_captured_query(text);
  fuzz::check_text(query, query_normalizer::TEXT_CAP, "normalised query");

  const String collapsed = query_normalizer::collapse_json_arrays(text);
  // The rule-by-rule scan rescans arrays that stay whole: compare on inputs
  // short enough for it.
  if (size <= 4096) fuzz::require(std::string_view(collapsed) == reference::collapse_json_arrays(text), "collapse as the rules read");
  const String json = query_normalizer::truncate_long_text(String(collapsed));
  fuzz::check_text(json, query_normalizer::TEXT_CAP, "collapsed JSON");

  // Each pass alone keeps the text valid.
  fuzz::check_text(query_normalizer::shorten_values_rows(text), SIZE_MAX, "rows pass");
  fuzz::check_text(query_normalizer::shorten_placeholder_lists(text), SIZE_MAX, "list pass");
  return 0;
}
