// Reads JSON text (as PHP's json_encode writes it) into typed records.
//
// A record type declares its fields once, as a table of (JSON key, member);
// the reader fills a value-initialised record from a JSON object, or from an
// array holding the fields in declared order:
// - keys are compared byte for byte after unescaping; a key the record does
//   not declare is skipped with its value, whatever it holds; a declared key
//   that is missing keeps the member's default; a declared key given twice
//   in one object fails the read; an array with more elements than the record
//   has fields fails it;
// - bool takes true/false only; uint32_t/uint64_t only an integer without
//   sign, fraction or exponent that fits; float any number, rounded to single
//   precision; String only a string; a nested record an object or array;
//   std::optional<record> also null (absent);
// - the text is one value: empty text, anything after it but JSON whitespace,
//   invalid UTF-8 or a syntax error fails the read.
// Numbers are converted without the C library's locale (PHP code may call
// setlocale). The parsing itself is RapidJSON's, through its event interface
// and iteratively, so deeply nested skipped values cost no stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "util/alloc.h"

namespace zv::json {

enum class FieldKind : uint8_t { Bool, U32, U64, F32, Text, Record, OptionalRecord };

struct RecordSchema;

struct FieldSchema {
  std::string_view key;
  FieldKind kind;
  void* (*locate)(void* record);                 // the member in a record
  const RecordSchema* (*record)() = nullptr;     // Record, OptionalRecord
  void* (*open_optional)(void* member) = nullptr;  // OptionalRecord: emplace, give the record
  void (*clear_optional)(void* member) = nullptr;  // OptionalRecord: make absent
};

struct RecordSchema {
  std::span<const FieldSchema> fields;
};

// Fills `record` (already holding its defaults) from `text`; false when the
// text breaks a rule above. The record may be partly written on failure.
bool read_record(std::string_view text, const RecordSchema& schema, void* record);

namespace detail {

template <class T>
struct Member;
template <class C, class F>
struct Member<F C::*> {
  using Owner = C;
  using Field = F;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class F>
constexpr FieldKind kind_of() {
  if constexpr (std::is_same_v<F, bool>) return FieldKind::Bool;
  else if constexpr (std::is_same_v<F, uint32_t>) return FieldKind::U32;
  else if constexpr (std::is_same_v<F, uint64_t>) return FieldKind::U64;
  else if constexpr (std::is_same_v<F, float>) return FieldKind::F32;
  else if constexpr (std::is_same_v<F, String>) return FieldKind::Text;
  else if constexpr (IsOptional<F>::value) return FieldKind::OptionalRecord;
  else return FieldKind::Record;
}

}  // namespace detail

// One entry of a record's table: field<&Record::member>("json key"). Nested
// record types (plain or optional) provide `static const RecordSchema&
// schema()`.
template <auto M>
constexpr FieldSchema field(std::string_view key) {
  using Owner = typename detail::Member<decltype(M)>::Owner;
  using F = typename detail::Member<decltype(M)>::Field;
  FieldSchema f{key, detail::kind_of<F>(), [](void* r) -> void* { return &(static_cast<Owner*>(r)->*M); }};
  if constexpr (detail::IsOptional<F>::value) {
    using Inner = typename detail::IsOptional<F>::Inner;
    f.record = [] { return &Inner::schema(); };
    f.open_optional = [](void* m) -> void* { return &static_cast<F*>(m)->emplace(); };
    f.clear_optional = [](void* m) { static_cast<F*>(m)->reset(); };
  } else if constexpr (detail::kind_of<F>() == FieldKind::Record) {
    f.record = [] { return &F::schema(); };
  }
  return f;
}

// The record of type T read from `text`, or nothing when the read fails.
template <class T>
std::optional<T> read(std::string_view text) {
  T record{};
  if (!read_record(text, T::schema(), &record)) return std::nullopt;
  return record;
}

}  // namespace zv::json
