// Records of the traced-call metadata: the per-thread relevance of each
// function id, the prepared-statement registry and the builder that stores
// the text form of engine values on a frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "structs/symbol.h"
#include "structs/zval_value.h"
#include "util/alloc.h"

struct _zval_struct;

namespace zv {

// The relevance of one function id, as the call-start path reads it.
// `byte` holds kKnown once the id was looked up, plus kTraced when its name is
// one of the traced functions and kCaptured when its arguments are captured.
// `row` is the traced function's entry in the table of traced names (valid
// with kTraced), so that a traced call does not compare names again.
struct TraceRelevance {
  static constexpr uint8_t kTraced = 1;
  static constexpr uint8_t kCaptured = 2;
  static constexpr uint8_t kKnown = 0x80;
  uint8_t byte = 0;
  uint8_t row = 0;
};

// Function id -> relevance. Function ids are small dense numbers handed out
// by the function-name pool (never beyond its size), so the table is indexed
// by id directly: the check on every call of a capture span is two loads and
// a compare. An id keeps its name until reset, which empties this table, so
// an entry never goes stale.
class TraceRelevanceCache {
 public:
  // The entry of `id`, or null when `id` was not looked up yet.
  const TraceRelevance* find(uint32_t id) const {
    if (id < by_id_.size() && (by_id_[id].byte & TraceRelevance::kKnown)) return &by_id_[id];
    return nullptr;
  }
  // True unless `id` is known to need nothing: the inline test of call start.
  bool may_matter(uint32_t id) const { return id >= by_id_.size() || by_id_[id].byte != TraceRelevance::kKnown; }
  void insert(uint32_t id, uint8_t bits, uint8_t row) {
    if (id >= by_id_.size()) by_id_.resize(static_cast<size_t>(id) + 64);
    by_id_[id] = TraceRelevance{static_cast<uint8_t>(bits | TraceRelevance::kKnown), row};
  }
  size_t size() const {
    size_t n = 0;
    for (const auto& e : by_id_) n += (e.byte & TraceRelevance::kKnown) ? 1 : 0;
    return n;
  }
  // Empties the table, keeping its room.
  void clear() { by_id_.assign(by_id_.size(), TraceRelevance{}); }

 private:
  Vec<TraceRelevance> by_id_;
};

// The registry entry of a prepared PDO statement.
struct PreparedPdoStatementMeta {
  String query;                 // normalised SQL
  std::string_view query_type;  // static word
  bool active = false;
  // The statement's own SQL text as registered (hash and length), checked
  // against the object's queryString before the entry is used: an address
  // reused by another statement must not inherit this query.
  uint64_t raw_hash = 0;
  size_t raw_len = 0;
};

// Statement object address -> entry.
using PreparedPdoStatements = FlatMap<uint64_t, PreparedPdoStatementMeta>;

// Short-lived writer of one frame's metadata. The functions below that read
// engine values are defined with the trace callbacks (src/zend).
struct TraceMetadataBuilder {
  Symbol& frame;

  TraceMetadataBuilder& set(std::string_view key, String value) {
    frame.insert_meta(key, std::move(value));
    return *this;
  }
  TraceMetadataBuilder& set(std::string_view key, std::string_view value) {
    return set(key, String(value.data(), value.size()));
  }
  // Stores the text form of an engine value (nothing for a null pointer).
  TraceMetadataBuilder& set_from_zval(std::string_view key, const _zval_struct* value);
};

// The text form of an engine value: "Reference" for a reference (never
// followed), "undefined", "null", "true", "false", decimal numbers, the
// string itself (empty when it is not valid UTF-8), "Array", "Object",
// "Resource".
String zval_text_form(const _zval_struct* value);

// The owned value of an engine value as far as the metadata texts need it:
// scalars and strings as they are, an array as an empty Array (its kind
// only, never a copy of its contents), a reference not followed.
ZvalValue shallow_value(const _zval_struct* value);

}  // namespace zv
