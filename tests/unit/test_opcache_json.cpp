// Reading the opcode cache's status and configuration from JSON text. Every
// case is also read by a second reader built on nlohmann-json's event parser
// (an independent tokenizer and number parser) that applies the same rules
// to the same field tables; both must agree on success and on every value.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zend/opcache/records.h"

using namespace zv;
using namespace zv::opcache;
using zv::json::FieldKind;
using zv::json::RecordSchema;

namespace {

// ---------------------------------------------------------------- second reader

struct Node {
  // Integers are split by sign because the integer fields accept only Unsigned, while a float
  // field accepts all three number kinds.
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Object, Array } kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  // Set for each of the number kinds, so a float field can read it without asking which one it
  // was.
  double d = 0;
  std::string s;
  std::vector<std::pair<std::string, Node>> members;  // duplicates kept, in order
  std::vector<Node> elements;
};

// Turns the parser's events into a tree of Nodes. A scalar is placed in the innermost open
// container; a container is placed and then stays on the stack until its end event.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.b = v;
    return put(std::move(n));
  }
  // nlohmann reports every number written with a minus sign here, -0 too.
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Negative;
    // v is an integer, so "-0" loses its sign here. "-0.0" arrives in number_float and keeps it.
    n.d = static_cast<double>(v);
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.u = v;
    n.d = static_cast<double>(v);
    return put(std::move(n));
  }
  // Integers too large for 64 bits also arrive here. 18446744073709551616 thus becomes a Float,
  // which a 64-bit field refuses.
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.d = v;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.s = v;
    return put(std::move(n));
  }
  // JSON text has no binary values; this event belongs to the library's binary formats.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    // Held until the value arrives. A nested object may overwrite it, because by then the object
    // itself has been stored under its own key.
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  // Returning false makes sax_parse fail, which oracle_read turns into an empty result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Stores n where it belongs and returns its address there. Only the innermost open container
  // grows, and its earlier children are closed, so growing its vector moves no node that is still
  // on the stack.
  Node* place(Node&& n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    Node* top = stack_.back();
    if (top->kind == Node::Kind::Object) {
      top->members.emplace_back(key_, std::move(n));
      return &top->members.back().second;
    }
    top->elements.push_back(std::move(n));
    return &top->elements.back();
  }
  bool put(Node&& n) {
    place(std::move(n));
    return true;
  }
  bool open(Node&& n) {
    // The container is stored while still empty and its address in the tree is pushed. Pushing the
    // address of n would send the children into a temporary.
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  // The open containers, outermost first. They point into root, so root must not be moved or
  // copied over during a parse.
  std::vector<Node*> stack_;
  std::string key_;
};

// Declared ahead because records and values call each other for nested records.
bool oracle_value(const json::FieldSchema& f, const Node& n, void* m);

// Fills rec from an object or an array by the field table. It stops at the first mismatch and may
// leave rec partly filled, so callers must drop rec on false.
bool oracle_record(const RecordSchema& schema, const Node& n, void* rec) {
  if (n.kind == Node::Kind::Array) {
    // In the array form, elements match fields by position. A shorter array leaves the remaining
    // fields at their defaults; a longer one fails, such as five values for the four fields of
    // memory_usage.
    if (n.elements.size() > schema.fields.size()) return false;
    for (size_t i = 0; i < n.elements.size(); ++i) {
      if (!oracle_value(schema.fields[i], n.elements[i], schema.fields[i].locate(rec))) return false;
    }
    return true;
  }
  if (n.kind != Node::Kind::Object) return false;
  // Kept per declared field, so an undeclared key may appear twice.
  std::vector<bool> seen(schema.fields.size());
  for (const auto& [key, value] : n.members) {
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      // A key that matches no field is passed over with its value, whatever that holds.
      if (schema.fields[i].key != key) continue;
      if (seen[i]) return false;
      seen[i] = true;
      if (!oracle_value(schema.fields[i], value, schema.fields[i].locate(rec))) return false;
    }
  }
  return true;
}

// m is the address of the member that f describes. The casts rely on f.kind matching the member's
// real type, since nothing else checks it.
bool oracle_value(const json::FieldSchema& f, const Node& n, void* m) {
  switch (f.kind) {
    case FieldKind::Bool:
      // Nothing is converted between kinds: 1 is not true, and "5" is not a number.
      if (n.kind != Node::Kind::Bool) return false;
      *static_cast<bool*>(m) = n.b;
      return true;
    case FieldKind::U32:
      // 4294967295 passes and 4294967296 fails instead of being cut to 0.
      if (n.kind != Node::Kind::Unsigned || n.u > 0xFFFFFFFFu) return false;
      *static_cast<uint32_t*>(m) = static_cast<uint32_t>(n.u);
      return true;
    case FieldKind::U64:
      if (n.kind != Node::Kind::Unsigned) return false;
      *static_cast<uint64_t*>(m) = n.u;
      return true;
    case FieldKind::F32:
      // Whole numbers are allowed, so 98 becomes 98.0. The value is narrowed from double, which
      // turns 1e-50 into 0 and 1e300 into infinity.
      if (n.kind != Node::Kind::Unsigned && n.kind != Node::Kind::Negative && n.kind != Node::Kind::Float) return false;
      *static_cast<float*>(m) = static_cast<float>(n.d);
      return true;
    case FieldKind::Text:
      if (n.kind != Node::Kind::String) return false;
      static_cast<zv::String*>(m)->assign(n.s.data(), n.s.size());
      return true;
    case FieldKind::Record: return oracle_record(*f.record(), n, m);
    case FieldKind::OptionalRecord:
      // null empties the optional, the same result as a missing key. Plain records have no such
      // case and refuse null.
      if (n.kind == Node::Kind::Null) {
        f.clear_optional(m);
        return true;
      }
      // The optional is given a record before the value is read, so "{}" yields a present record
      // with defaults.
      return oracle_record(*f.record(), n, f.open_optional(m));
  }
  return false;
}

template <class T>
std::optional<T> oracle_read(const std::string& text) {
  // nlohmann skips a leading byte-order mark (only whitespace may lead
  // here) and takes a NUL byte for the end of the input (a raw NUL byte is
  // valid nowhere in JSON text).
  if (text.rfind("\xEF\xBB\xBF", 0) == 0 || text.find('\0') != std::string::npos) return std::nullopt;
  TreeBuilder tree;
  // The parser insists on one complete value, so "{} {}" and "{}x" fail here.
  if (!nlohmann::json::sax_parse(text, &tree)) return std::nullopt;
  // Starts from the defaults, which stay in place for keys the text does not have.
  T rec{};
  if (!oracle_record(T::schema(), tree.root, &rec)) return std::nullopt;
  return rec;
}

// Field-by-field comparison through the tables; floats bit for bit.
std::string differences(const RecordSchema& schema, const void* a, const void* b, const std::string& path = "") {
  std::string out;
  for (const auto& f : schema.fields) {
    // locate takes a non-const pointer. The record is only read through it.
    const void* x = f.locate(const_cast<void*>(a));
    const void* y = f.locate(const_cast<void*>(b));
    const std::string at = path + "/" + std::string(f.key);
    bool same = true;
    switch (f.kind) {
      case FieldKind::Bool: same = *static_cast<const bool*>(x) == *static_cast<const bool*>(y); break;
      case FieldKind::U32: same = *static_cast<const uint32_t*>(x) == *static_cast<const uint32_t*>(y); break;
      case FieldKind::U64: same = *static_cast<const uint64_t*>(x) == *static_cast<const uint64_t*>(y); break;
      // Compares the bits, so 0 and -0 count as different, which == would not show.
      case FieldKind::F32: same = std::memcmp(x, y, sizeof(float)) == 0; break;
      case FieldKind::Text: same = *static_cast<const zv::String*>(x) == *static_cast<const zv::String*>(y); break;
      // The nested call reports its own differences, so same stays true and the record's path is
      // not added again.
      case FieldKind::Record: out += differences(*f.record(), x, y, at); break;
      case FieldKind::OptionalRecord: {
        // Both kinds of optional in these records hold a RawJit.
        const auto& ox = *static_cast<const std::optional<RawJit>*>(x);
        const auto& oy = *static_cast<const std::optional<RawJit>*>(y);
        // One present and one absent is a difference in itself. The contents are compared only
        // when both are present, and two absent ones are equal.
        if (ox.has_value() != oy.has_value()) same = false;
        else if (ox) out += differences(*f.record(), &*ox, &*oy, at);
        break;
      }
    }
    // Each differing field adds its path, such as "/opcache_statistics/hits ", so an empty result
    // means the records are equal and a failure names the fields.
    if (!same) out += at + " ";
  }
  return out;
}

template <class T>
struct Case {
  const char* name;
  // A std::string rather than a C string, because one case has a NUL byte inside its text.
  std::string text;
  // Expected of both readers. If just the second one differs, either the table or the second
  // reader's rules are wrong.
  bool ok;
};

// Reads every case with both readers and checks that they agree.
template <class T>
void run_cases(const std::vector<Case<T>>& cases, const std::function<void(const char*, const T&)>& check = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<T> ours = json::read<T>(c.text);
    const std::optional<T> theirs = oracle_read<T>(c.text);
    EXPECT_EQ(ours.has_value(), c.ok);
    EXPECT_EQ(theirs.has_value(), c.ok) << "the second reader disagrees with the table";
    // Values are compared only when both readers accept the text; a difference in acceptance has
    // been reported above.
    if (ours && theirs) {
      EXPECT_EQ(differences(T::schema(), &*ours, &*theirs), "");
    }
    // Called for each accepted case, including those for which the callback has nothing to check.
    if (ours && check) check(c.name, *ours);
  }
}

// The line breaks fall between tokens, where JSON allows them. The text also carries keys the
// tables do not declare, such as "preload_statistics", "start_time" and "opt_flags", which must be
// skipped.
const std::string kStatus = R"({"opcache_enabled":true,"cache_full":false,"restart_pending":false,
"restart_in_progress":false,"memory_usage":{"used_memory":9425976,"free_memory":124791752,
"wasted_memory":0,"current_wasted_percentage":0},"interned_strings_usage":{"buffer_size":8388608,
"used_memory":1736536,"free_memory":6652072,"number_of_strings":11373},"opcache_statistics":
{"num_cached_scripts":3,"num_cached_keys":5,"max_cached_keys":16229,"hits":7,"start_time":1798761600,
"last_restart_time":0,"oom_restarts":0,"hash_restarts":0,"manual_restarts":1,"misses":4,
"blacklist_misses":0,"blacklist_miss_ratio":0,"opcache_hit_rate":63.63636363636363},
"preload_statistics":{"memory_consumption":1024,"functions":["f"],"classes":[],"scripts":["/p.php"]},
"jit":{"enabled":true,"on":true,"kind":5,"opt_level":5,"opt_flags":6,"buffer_size":16777200,"buffer_free":16772040}})";

// A depth of 3 gives "[[[1]]]".
std::string deep_array(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

}  // namespace

TEST(OpcacheJson, StatusCases) {
  const std::vector<Case<RawOpcacheStatus>> cases = {
      {"status of PHP with preloading and JIT", kStatus, true},
      {"empty object: every default", "{}", true},
      {"leading and trailing whitespace", " \t\r\n{} \n\t\r ", true},
      {"undeclared keys at any depth", R"({"x":{"a":[1,{"b":null,"c":"s"}],"d":-1.5e3},"opcache_enabled":true,"y":[]})", true},
      {"undeclared key deep inside the skipped value", R"({"x":)" + deep_array(5000) + R"(,"cache_full":true})", true},
      {"undeclared keys inside nested records",
       R"({"opcache_statistics":{"start_time":1,"hits":3,"zz":{"q":[true]}},"jit":{"opt_flags":6,"kind":2}})", true},
      {"undeclared key twice", R"({"start_time":1,"start_time":"again"})", true},
      {"jit missing", R"({"opcache_enabled":true})", true},
      {"jit null", R"({"jit":null})", true},
      {"jit object", R"({"jit":{}})", true},
      {"opcache_statistics missing", R"({"memory_usage":{"used_memory":1}})", true},
      {"declared key twice", R"({"cache_full":true,"cache_full":false})", false},
      {"declared key twice, once escaped", R"({"cache_full":true,"cache\u005ffull":true})", false},
      {"declared key twice in a nested record", R"({"opcache_statistics":{"hits":1,"hits":1}})", false},
      {"same key in two records", R"({"memory_usage":{"used_memory":1},"interned_strings_usage":{"used_memory":2}})", true},
      {"escaped key matches", R"({"cache\u005Ffull":true})", true},
      {"hits with a fraction", R"({"opcache_statistics":{"hits":5.0}})", false},
      {"hits negative", R"({"opcache_statistics":{"hits":-1}})", false},
      {"hits minus zero", R"({"opcache_statistics":{"hits":-0}})", false},
      {"hits with an exponent", R"({"opcache_statistics":{"hits":1e2}})", false},
      {"hits at the 64-bit limit", R"({"opcache_statistics":{"hits":18446744073709551615}})", true},
      {"hits beyond the 64-bit limit", R"({"opcache_statistics":{"hits":18446744073709551616}})", false},
      {"32-bit field at its limit", R"({"interned_strings_usage":{"number_of_strings":4294967295}})", true},
      {"32-bit field beyond its limit", R"({"interned_strings_usage":{"number_of_strings":4294967296}})", false},
      {"hit rate as an integer", R"({"opcache_statistics":{"opcache_hit_rate":98}})", true},
      {"hit rate with a fraction", R"({"opcache_statistics":{"opcache_hit_rate":97.5}})", true},
      {"hit rate with an exponent", R"({"opcache_statistics":{"opcache_hit_rate":9.75E+1}})", true},
      {"hit rate negative zero", R"({"opcache_statistics":{"opcache_hit_rate":-0.0}})", true},
      {"float below single precision", R"({"memory_usage":{"current_wasted_percentage":1e-50}})", true},
      {"float above single precision", R"({"memory_usage":{"current_wasted_percentage":1e300}})", true},
      {"number as a string", R"({"opcache_statistics":{"hits":"5"}})", false},
      {"boolean as a number", R"({"opcache_enabled":1})", false},
      {"boolean as a string", R"({"opcache_enabled":"true"})", false},
      {"null for a record", R"({"memory_usage":null})", false},
      {"null for a boolean", R"({"cache_full":null})", false},
      {"number for a record", R"({"memory_usage":5})", false},
      {"false for the optional record", R"({"jit":false})", false},
      {"array form", "[true,false,true]", true},
      {"array form, nested array form", R"([true,false,false,false,[1,2,3,4.5],[],{"hits":2},null])", true},
      {"array form, no elements", "[]", true},
      {"array form, one element too many", "[true,false,false,false,{},{},{},null,1]", false},
      {"array form of a nested record, too long", R"({"memory_usage":[1,2,3,4,5]})", false},
      {"array form with a wrong type", R"([1])", false},
      {"top level null", "null", false},
      {"top level number", "5", false},
      {"top level string", R"("{}")", false},
      {"empty text", "", false},
      {"only whitespace", " \n\t ", false},
      {"second value", "{} {}", false},
      {"trailing byte", "{}x", false},
      {"trailing NUL byte", std::string("{}\0", 3), false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"missing value", R"({"cache_full":})", false},
      {"trailing comma", R"({"cache_full":true,})", false},
      {"single quotes", "{'cache_full':true}", false},
      {"comment", "{/* c */}", false},
      {"NaN", R"({"memory_usage":{"current_wasted_percentage":NaN}})", false},
      {"leading zero", R"({"opcache_statistics":{"hits":01}})", false},
      {"unterminated", R"({"cache_full":true)", false},
      {"form feed is not whitespace", "\f{}", false},
  };
  run_cases<RawOpcacheStatus>(cases, [](const char* name, const RawOpcacheStatus& s) {
    // The case name selects the extra checks. If a row is renamed without changing this chain, its
    // checks stop running and nothing fails.
    const std::string n = name;
    if (n == "status of PHP with preloading and JIT") {
      EXPECT_TRUE(s.opcache_enabled);
      EXPECT_EQ(s.memory_usage.used_memory, 9425976u);
      EXPECT_EQ(s.interned_strings_usage.number_of_strings, 11373u);
      EXPECT_EQ(s.opcache_statistics.hits, 7u);
      EXPECT_EQ(s.opcache_statistics.misses, 4u);
      EXPECT_EQ(s.opcache_statistics.manual_restarts, 1u);
      // 7 hits in 11 lookups. The literal is rounded straight to float, and the value read must
      // equal it exactly.
      EXPECT_EQ(s.opcache_statistics.opcache_hit_rate, 63.63636363636363f);
      ASSERT_TRUE(s.jit);
      EXPECT_EQ(s.jit->kind, 5u);
      EXPECT_EQ(s.jit->buffer_free, 16772040u);
    } else if (n == "jit missing" || n == "jit null") {
      // A missing key and an explicit null must look the same to later code.
      EXPECT_FALSE(s.jit);
    } else if (n == "jit object") {
      EXPECT_TRUE(s.jit);
    } else if (n == "opcache_statistics missing") {
      // With no statistics in the text, hits and misses stay at their defaults, and the snapshot
      // taken from them is 0 and 0.
      EXPECT_EQ(start_snapshot_of(s), StartSnapshot(0, 0));
    } else if (n == "hit rate as an integer") {
      EXPECT_EQ(s.opcache_statistics.opcache_hit_rate, 98.0f);
    } else if (n == "hit rate with a fraction" || n == "hit rate with an exponent") {
      EXPECT_EQ(s.opcache_statistics.opcache_hit_rate, 97.5f);
    } else if (n == "hit rate negative zero") {
      // Comparing with 0.0f would succeed for either sign, so the sign bit is tested.
      EXPECT_TRUE(std::signbit(s.opcache_statistics.opcache_hit_rate));
    } else if (n == "float below single precision") {
      // The smallest positive float is about 1.4e-45, so 1e-50 rounds to 0 and is still accepted.
      EXPECT_EQ(s.memory_usage.current_wasted_percentage, 0.0f);
    } else if (n == "float above single precision") {
      // The largest float is about 3.4e38. A larger number is read as infinity and does not fail
      // the text.
      EXPECT_TRUE(std::isinf(s.memory_usage.current_wasted_percentage));
    } else if (n == "hits at the 64-bit limit") {
      EXPECT_EQ(s.opcache_statistics.hits, UINT64_MAX);
    } else if (n == "array form, nested array form") {
      // The third element of [1,2,3,4.5] is the third field of memory_usage. The outer array mixes
      // nested arrays, an object and a null for "jit".
      EXPECT_EQ(s.memory_usage.wasted_memory, 3u);
      EXPECT_EQ(s.memory_usage.current_wasted_percentage, 4.5f);
      EXPECT_EQ(s.opcache_statistics.hits, 2u);
      EXPECT_FALSE(s.jit);
    } else if (n == "escaped key matches") {
      EXPECT_TRUE(s.cache_full);
    }
  });
}

TEST(OpcacheJson, ConfigurationCases) {
  // Texts are checked even where they are skipped: a lone surrogate or invalid UTF-8 in an
  // undeclared key or value fails the whole text.
  const std::vector<Case<RawOpcacheConfiguration>> cases = {
      {"configuration of PHP",
       R"({"directives":{"opcache.enable":true,"opcache.enable_cli":true,"opcache.validate_timestamps":true,
"opcache.revalidate_freq":2,"opcache.save_comments":true,"opcache.huge_code_pages":false,
"opcache.jit":"tracing","opcache.preload":"\/srv\/app\/preload.php","opcache.memory_consumption":134217728,
"opcache.max_accelerated_files":10000,"opcache.jit_buffer_size":16777216,"opcache.blacklist_filename":""},
"version":{"version":"8.2.37","opcache_product_name":"Zend OPcache"},"blacklist":[]})",
       true},
      {"escapes and surrogate pairs in a text",
       R"({"directives":{"opcache.jit":"\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000end"}})", true},
      {"raw UTF-8 in a text", "{\"directives\":{\"opcache.preload\":\"/srv/\xC3\xA9t\xC3\xA9.php\"}}", true},
      {"lone high surrogate", R"({"directives":{"opcache.jit":"\ud83d"}})", false},
      {"lone low surrogate", R"({"directives":{"opcache.jit":"\ude00x"}})", false},
      {"lone low surrogate in a skipped text", R"({"version":"\udc00"})", false},
      {"lone low surrogate in a skipped key", R"({"\udfff":1})", false},
      {"high surrogate before a non-surrogate", R"({"directives":{"opcache.jit":"\ud83d\u0041"}})", false},
      {"invalid UTF-8 in a text", "{\"directives\":{\"opcache.jit\":\"\xFF\"}}", false},
      {"invalid UTF-8 in a skipped text", "{\"version\":\"\xC3\"}", false},
      {"raw control character in a text", "{\"directives\":{\"opcache.jit\":\"a\nb\"}}", false},
      {"bad escape", R"({"directives":{"opcache.jit":"\x"}})", false},
      {"directives missing", R"({"version":{"version":"8.2.37"}})", true},
      {"directives twice", R"({"directives":{},"directives":{}})", false},
      {"boolean where a text is declared", R"({"directives":{"opcache.jit":false}})", false},
      {"number where a text is declared", R"({"directives":{"opcache.preload":1}})", false},
      {"trailing bytes", R"({"directives":{}}])", false},
      {"memory consumption as a float", R"({"directives":{"opcache.memory_consumption":1.34e8}})", false},
  };
  run_cases<RawOpcacheConfiguration>(cases, [](const char* name, const RawOpcacheConfiguration& c) {
    const std::string n = name;
    const RawOpcacheDirectives& d = c.directives;
    if (n == "configuration of PHP") {
      EXPECT_TRUE(d.validate_timestamps);
      EXPECT_EQ(d.revalidate_freq, 2u);
      EXPECT_TRUE(d.save_comments);
      EXPECT_EQ(d.jit, "tracing");
      // The input writes the first slashes as "\/", a valid escape that must be resolved.
      EXPECT_EQ(d.preload, "/srv/app/preload.php");
      EXPECT_EQ(d.memory_consumption, 134217728u);
      EXPECT_EQ(d.max_accelerated_files, 10000u);
    } else if (n == "escapes and surrogate pairs in a text") {
      // 8 single characters, then 2, 3 and 4 bytes of UTF-8, one NUL and "end" make 21 bytes.
      // Without the length the string would stop at the NUL.
      EXPECT_EQ(d.jit, zv::String("\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0end", 21));
    } else if (n == "directives missing") {
      const RawOpcacheDirectives defaults;
      EXPECT_EQ(differences(RawOpcacheDirectives::schema(), &d, &defaults), "");
    }
  });
}

// PHP code can switch the C library to a comma-decimal locale; the numbers
// read the same.
TEST(OpcacheJson, NumbersIgnoreTheCLocale) {
  // Copied into a string, because the returned pointer may refer to storage that the next
  // setlocale call changes.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // A missing locale fails rather than skips: a skip would leave the rule
  // untested while the run stays green.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "locale de_DE.UTF-8 not installed (scripts/install-deps.sh makes it)";
  // Confirms that the locale is in effect. A reader based on strtod would now stop at the point
  // and read 12.25 as 12.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  const auto s = json::read<RawOpcacheStatus>(
      R"({"memory_usage":{"current_wasted_percentage":12.25},"opcache_statistics":{"opcache_hit_rate":9.975e1,"hits":12}})");
  const auto theirs = oracle_read<RawOpcacheStatus>(
      R"({"memory_usage":{"current_wasted_percentage":12.25},"opcache_statistics":{"opcache_hit_rate":9.975e1,"hits":12}})");
  // Restored before the assertions, since a failing ASSERT leaves the function and the later tests
  // would run with the comma.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(s);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(s->memory_usage.current_wasted_percentage, 12.25f);
  // 9.975e1 is 99.75, which a float holds exactly, as it does 12.25.
  EXPECT_EQ(s->opcache_statistics.opcache_hit_rate, 99.75f);
  EXPECT_EQ(differences(RawOpcacheStatus::schema(), &*s, &*theirs), "");
}

TEST(OpcacheJson, ConfigurationCopiesTheDirectives) {
  // Each directive gets a value other than zero, false or empty, so one that is not copied would
  // show.
  const auto c = read_configuration(
      R"({"directives":{"opcache.validate_timestamps":true,"opcache.revalidate_freq":60,"opcache.save_comments":true,
"opcache.huge_code_pages":true,"opcache.jit":"1255","opcache.preload":"/p.php","opcache.memory_consumption":1,
"opcache.max_accelerated_files":2}})");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->validate_timestamps && c->save_comments && c->huge_code_pages);
  EXPECT_EQ(c->revalidate_freq, 60u);
  EXPECT_EQ(c->jit, "1255");
  EXPECT_EQ(c->preload, "/p.php");
  EXPECT_EQ(c->memory_consumption, 1u);
  EXPECT_EQ(c->max_accelerated_files, 2u);
  // One value of the wrong type empties the whole result, so a caller does not get a configuration
  // filled in halfway.
  EXPECT_FALSE(read_configuration(R"({"directives":{"opcache.jit":false}})"));
}
