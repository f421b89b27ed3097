#include "zend/opcache/json_reader.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "util/heap.h"
#include "util/utf8.h"

// RapidJSON's own checks of its internal state must never abort PHP.
#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) ((void)0)
#endif
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace zv::json {

namespace {

// RapidJSON's parse stack on the extension's heap.
class HeapAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(size_t size) { return size ? heap::alloc(size, alignof(std::max_align_t)) : nullptr; }
  void* Realloc(void* old, size_t old_size, size_t new_size) {
    if (new_size == 0) {
      heap::free(old);
      return nullptr;
    }
    void* p = heap::alloc(new_size, alignof(std::max_align_t));
    if (p && old) std::memcpy(p, old, old_size < new_size ? old_size : new_size);
    heap::free(old);
    return p;
  }
  static void Free(void* p) { heap::free(p); }
};

// The number text has passed RapidJSON's JSON number grammar.
template <class U>
bool parse_unsigned(std::string_view raw, U& out) {
  for (char c : raw) {
    if (c < '0' || c > '9') return false;  // sign, fraction or exponent
  }
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), out);
  return ec == std::errc() && end == raw.data() + raw.size();
}

// Locale-free in both paths: from_chars never looks at the locale, and the
// rare text it reports out of range (below the smallest subnormal, or just
// above the largest double) is read with strtod_l in the C locale, which
// gives the rounded zero or infinity.
bool parse_float(std::string_view raw, float& out) {
  double d = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  if (ec == std::errc::result_out_of_range) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!c_locale) return false;
    String copy(raw.data(), raw.size());
    char* stop = nullptr;
    d = strtod_l(copy.c_str(), &stop, c_locale);
    if (stop != copy.c_str() + copy.size()) return false;
  } else if (ec != std::errc() || end != raw.data() + raw.size()) {
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

class RecordHandler {
 public:
  RecordHandler(const RecordSchema& schema, void* record) : root_schema_(&schema), root_(record) {}

  bool Null() {
    return scalar([](const FieldSchema& f, void* m) {
      if (f.kind != FieldKind::OptionalRecord) return false;
      f.clear_optional(m);
      return true;
    });
  }

  bool Bool(bool b) {
    return scalar([b](const FieldSchema& f, void* m) {
      if (f.kind != FieldKind::Bool) return false;
      *static_cast<bool*>(m) = b;
      return true;
    });
  }

  // Only RawNumber is called (numbers as text); these never are.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }

  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    return scalar([raw = std::string_view(s, len)](const FieldSchema& f, void* m) {
      switch (f.kind) {
        case FieldKind::U32: return parse_unsigned(raw, *static_cast<uint32_t*>(m));
        case FieldKind::U64: return parse_unsigned(raw, *static_cast<uint64_t*>(m));
        case FieldKind::F32: return parse_float(raw, *static_cast<float*>(m));
        default: return false;
      }
    });
  }

  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (!valid_utf8(s, len)) return false;  // see Key
    return scalar([s, len](const FieldSchema& f, void* m) {
      if (f.kind != FieldKind::Text) return false;
      static_cast<zv::String*>(m)->assign(s, len);
      return true;
    });
  }

  bool StartObject() { return start(false); }
  bool StartArray() { return start(true); }
  bool EndObject(rapidjson::SizeType) { return end(); }
  bool EndArray(rapidjson::SizeType) { return end(); }

  bool Key(const char* s, rapidjson::SizeType len, bool) {
    // The input bytes are checked as UTF-8 by the parser, but it turns an
    // escaped lone low surrogate (\udc00 to \udfff) into an encoded
    // surrogate: a text that is no UTF-8 fails the read like one with a lone
    // high surrogate does.
    if (!valid_utf8(s, len)) return false;
    if (skip_depth_ > 0) return true;
    Frame& top = stack_.back();
    const std::string_view key(s, len);
    top.pending = nullptr;
    const auto fields = top.schema->fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      const uint64_t bit = uint64_t{1} << i;
      if (top.seen & bit) return false;  // the same declared key twice
      top.seen |= bit;
      top.pending = &fields[i];
      break;
    }
    return true;
  }

 private:
  enum class Target { Field, Skip, Fail };

  struct Frame {
    const RecordSchema* schema;
    void* record;
    bool array;
    uint32_t index = 0;              // array form: the next field
    uint64_t seen = 0;               // object form: declared keys met
    const FieldSchema* pending = nullptr;  // object form: the field of the last key, null for unknown keys
  };

  // Where the value that starts now goes. The top-level value is handled by
  // start(); a scalar there fails.
  Target begin_value(const FieldSchema*& f, void*& member) {
    if (skip_depth_ > 0) return Target::Skip;
    if (stack_.empty()) return Target::Fail;
    Frame& top = stack_.back();
    if (top.array) {
      if (top.index >= top.schema->fields.size()) return Target::Fail;
      f = &top.schema->fields[top.index++];
    } else {
      f = top.pending;
      top.pending = nullptr;
      if (!f) return Target::Skip;  // the value of an undeclared key
    }
    member = f->locate(top.record);
    return Target::Field;
  }

  // A scalar value: put(field, member) stores it when its field takes it.
  template <class Put>
  bool scalar(Put&& put) {
    const FieldSchema* f;
    void* m;
    switch (begin_value(f, m)) {
      case Target::Skip: return true;
      case Target::Fail: return false;
      case Target::Field: break;
    }
    return put(*f, m);
  }

  bool start(bool array) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (stack_.empty()) {
      if (root_done_) return false;
      stack_.push_back(Frame{root_schema_, root_, array});
      return true;
    }
    const FieldSchema* f;
    void* m;
    switch (begin_value(f, m)) {
      case Target::Skip:
        skip_depth_ = 1;
        return true;
      case Target::Fail: return false;
      case Target::Field: break;
    }
    if (f->kind == FieldKind::Record) {
      stack_.push_back(Frame{f->record(), m, array});
    } else if (f->kind == FieldKind::OptionalRecord) {
      stack_.push_back(Frame{f->record(), f->open_optional(m), array});
    } else {
      return false;
    }
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  const RecordSchema* root_schema_;
  void* root_;
  Vec<Frame> stack_;
  size_t skip_depth_ = 0;
  bool root_done_ = false;
};

}  // namespace

bool read_record(std::string_view text, const RecordSchema& schema, void* record) {
  if (schema.fields.size() > 64) return false;  // the duplicate-key mask holds 64 fields
  RecordHandler handler(schema, record);
  rapidjson::MemoryStream bytes(text.data(), text.size());
  HeapAllocator stack_allocator;
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, HeapAllocator> reader(&stack_allocator);
  constexpr unsigned flags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<flags>(bytes, handler).IsError()) return false;
  // The reader takes a NUL byte for the end of the text: one after the value
  // is trailing text like any other.
  return bytes.Tell() == text.size();
}

}  // namespace zv::json
