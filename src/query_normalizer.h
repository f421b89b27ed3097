// SQL query typing and normalisation, and the array collapse and length cap
// that the JSON texts of query arguments share with it. Pure text functions:
// no engine, no state. Inputs are UTF-8 (engine strings that are not have
// already become empty); positions are byte positions.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/alloc.h"

namespace zv::query_normalizer {

// Texts longer than TEXT_CAP bytes are cut at a character boundary not above
// TEXT_CUT_POINT and marked; a capped text is never longer than TEXT_CAP.
inline constexpr size_t TEXT_CAP = 16384;
inline constexpr size_t TEXT_CUT_POINT = 16320;

// The statement's query-type word ("SELECT", ..., "OTHER"), from the raw
// SQL text; the result refers to static storage.
std::string_view extract_query_type(std::string_view sql);

// The word for an uppercased text that starts at the keyword.
std::string_view extract_query_type_from_start(std::string_view upper) noexcept;

// Every array with six or more items at its own top level keeps its first
// three items and ends in `, "…+N more"]`. Gives the input itself when
// nothing changes.
String collapse_json_arrays(String json);

// The text, or its first bytes up to the largest character boundary not
// above TEXT_CUT_POINT followed by "…[truncated, N more bytes]" when it is
// longer than TEXT_CAP bytes.
String truncate_long_text(String text);

// The four passes of the normaliser, in the order process_captured_query
// runs them; each gives its input itself when it changes nothing.
String replace_literals_comments_numbers(String sql);  // pass 1
String shorten_placeholder_lists(String sql);          // pass 2
String shorten_values_rows(String sql);                // pass 3

}  // namespace zv::query_normalizer

namespace zv::trace_callbacks {

// The normalised SQL text: literals and numbers become "?", comments go,
// long placeholder lists and multi-row VALUES lists are shortened, and the
// result is capped (query_normalizer::truncate_long_text).
String process_captured_query(String sql);

}  // namespace zv::trace_callbacks
