// The runtime-event record: severity names, magic-method names, caps and
// saturation, and its wire form inside the document.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "serialization/msgpack.h"
#include "serialization/trie_compressor.h"
#include "structs/runtime_events.h"

using namespace zv;

namespace {

std::string S(std::string_view s) { return std::string(s); }

// The record writes its own key in front of its map, so these bytes are two MessagePack values in
// a row and cannot be parsed as one document without a frame around them.
std::vector<uint8_t> bytes_of(const RuntimeEvents& ev) {
  MsgpackWriter w;
  EXPECT_TRUE(ev.serialize(w));
  Vec<uint8_t> b = w.take();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The keys of the map at `map`, in wire order.
std::vector<std::string> keys_of(const MsgDoc& d, uint32_t map) {
  std::vector<std::string> keys;
  uint32_t c = map + 1;
  // Nodes lie in one flat list, each container followed by its contents, and "end" is the index
  // just past a node's subtree. A key's end is therefore its value, and the value's end is the
  // next key. With {"es":{"warning":1},"cc":1} at 0, key 1 ends at 2, the inner map at 2 ends at
  // 5, and 5 is "cc".
  for (uint32_t k = 0; k < d[map].count; ++k, c = d[d[c].end].end) keys.emplace_back(d[c].bytes);
  return keys;
}

ErrorSample error(std::string msg) { return ErrorSample{to_string("warning"), to_string("/f.php"), 7, to_string(msg)}; }

}  // namespace

TEST(SeverityBucket, WholeValuesOnly) {
  struct Case {
    int32_t type;
    const char* name;
  };
  // The value is matched as a whole, not bit by bit: 512 | 1 is 513, which has no bucket of its
  // own and so falls to "error", as do zero and negative values.
  const Case cases[] = {
      {2, "warning"},      {32, "warning"},     {128, "warning"},   {512, "warning"},    {4, "parse"},
      {8, "notice"},       {1024, "notice"},    {2048, "notice"},   {8192, "deprecated"}, {16384, "deprecated"},
      {1, "error"},        {16, "error"},       {64, "error"},      {256, "error"},      {4096, "error"},
      {0, "error"},        {-1, "error"},       {INT32_MIN, "error"},
      {2 | 4096, "error"},  // a warning with a further bit is not a warning
      {512 | 1, "error"},  {8 | 16384, "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(runtime_events::severity_bucket(c.type)), c.name) << c.type;
}

TEST(MagicMethodKind, ExactNamesOnly) {
  // The position in this table is the numeric value of the kind, so the order must follow
  // MagicMethodKind, and the table needs at least kCount names or the loop below reads past its
  // end.
  const char* names[] = {"__construct", "__destruct", "__call",      "__callStatic", "__get",       "__set",
                         "__isset",     "__unset",    "__invoke",    "__toString",   "__clone",     "__sleep",
                         "__wakeup",    "__set_state", "__debugInfo", "__serialize",  "__unserialize"};
  for (uint8_t v = 0; v < MagicMethodKind::kCount; ++v) {
    const auto kind = MagicMethodKind::from_name(names[v]);
    ASSERT_TRUE(kind) << names[v];
    EXPECT_EQ(kind->value(), v);
    EXPECT_EQ(S(MagicMethodKind::bucket(*kind)), names[v]);
    EXPECT_EQ(MagicMethodByte(kind).raw(), v);
    EXPECT_EQ(MagicMethodByte::from_raw(v).kind(), kind);
  }
  // Matching is exact: no case folding, trimming, class prefix or partial name is accepted.
  for (const char* other : {"", "__tostring", "__TOSTRING", "__Get", "Foo::__get", "__get ", " __get", "__gets",
                            "__", "__constructor", "__unserializ", "__unserializee", "construct"}) {
    EXPECT_FALSE(MagicMethodKind::from_name(other)) << other;
  }
  // The explicit length 6 keeps the NUL in the view; a comparison that stopped at the NUL would
  // take this for "__get".
  EXPECT_FALSE(MagicMethodKind::from_name(std::string_view("__get\0", 6)));
  // The seventeen kinds use 0 to 16, so 17 is the first free byte and stands for no kind. A byte
  // beyond that, such as 200, also reads back as no kind.
  EXPECT_EQ(MagicMethodByte().raw(), 17);
  EXPECT_FALSE(MagicMethodByte(std::nullopt).kind());
  EXPECT_FALSE(MagicMethodByte::from_raw(200).kind());
}

// Counters and samples are separate: an event without a sample still counts, and one past the
// hundredth sample counts but is not stored. The last stored entries, "99" and "/f99", show that
// the earliest are kept rather than the latest.
TEST(RuntimeEvents, CapsKeepTheFirstHundredAndCountEverything) {
  RuntimeEvents ev;
  EXPECT_TRUE(ev.is_empty());
  for (int k = 0; k < 150; ++k) ev.record_error("warning", error("e" + std::to_string(k)));
  ev.record_error("notice", std::nullopt);
  for (int k = 0; k < 130; ++k) ev.record_exception(ExceptionSample{to_string("E"), to_string(std::to_string(k)), {}, 1});
  ev.record_exception(std::nullopt);
  for (int k = 0; k < 120; ++k) ev.record_compile(2, to_string("/f" + std::to_string(k)));
  ev.record_compile(5, std::nullopt);

  EXPECT_EQ(ev.error_counts.at(to_string("warning")), 150u);
  EXPECT_EQ(ev.error_counts.at(to_string("notice")), 1u);
  ASSERT_EQ(ev.error_samples.size(), 100u);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(S(ev.error_samples[k].message), "e" + std::to_string(k));
  EXPECT_FALSE(ev.wants_error_sample());
  EXPECT_EQ(ev.exception_count, 131u);
  ASSERT_EQ(ev.exception_samples.size(), 100u);
  EXPECT_EQ(S(ev.exception_samples.back().message), "99");
  EXPECT_EQ(ev.compile_count, 121u);
  // 120 compiles of 2 plus one of 5 make 245, so compiles whose file was not stored still add
  // their time.
  EXPECT_EQ(ev.compile_time_us, 245u);
  ASSERT_EQ(ev.compiled_files.size(), 100u);
  EXPECT_EQ(S(ev.compiled_files.back()), "/f99");
  EXPECT_FALSE(ev.is_empty());
}

TEST(RuntimeEvents, CountsWrapFiguresSaturate) {
  RuntimeEvents ev;
  ev.record_error("warning", std::nullopt);
  // The first call creates the entry, and setting it to the maximum here stands in for four
  // billion calls. The per-name counts then wrap to 0 with the entry still present, whereas the
  // totals further down stay at their maximum.
  ev.error_counts.at(to_string("warning")) = UINT32_MAX;
  ev.record_error("warning", std::nullopt);  // the 4294967296th
  EXPECT_EQ(ev.error_counts.at(to_string("warning")), 0u);

  ev.record_magic_method(MagicMethodKind::Get);
  ev.magic_method_counts.at(to_string("__get")) = UINT32_MAX;
  ev.record_magic_method(MagicMethodKind::Get);
  EXPECT_EQ(ev.magic_method_counts.at(to_string("__get")), 0u);

  ev.exception_count = UINT32_MAX;
  ev.record_exception(std::nullopt);
  EXPECT_EQ(ev.exception_count, UINT32_MAX);

  ev.compile_count = UINT32_MAX;
  // Adding 10 to UINT64_MAX - 3 would wrap round to 6, so a plain addition fails the check below.
  ev.compile_time_us = UINT64_MAX - 3;
  ev.record_compile(10, std::nullopt);
  EXPECT_EQ(ev.compile_count, UINT32_MAX);
  EXPECT_EQ(ev.compile_time_us, UINT64_MAX);
}

TEST(RuntimeEvents, WireForm) {
  // A compile of under a microsecond: only "cc".
  RuntimeEvents one;
  one.record_compile(0, std::nullopt);
  EXPECT_FALSE(one.is_empty());
  // A1 is a one-byte string, 81 a map with one entry and A2 a two-byte string. Zero time and empty
  // collections write no key, which is why "ct" is absent although a compile was recorded.
  EXPECT_EQ(bytes_of(one), (std::vector<uint8_t>{0xA1, 'e', 0x81, 0xA2, 'c', 'c', 0x01}));

  RuntimeEvents ev;
  ev.record_error("warning", ErrorSample{to_string("warning"), to_string("/a.php"), 300, to_string("m")});
  ev.record_exception(ExceptionSample{to_string("RuntimeException"), to_string("boom"), to_string("/b.php"), 70000});
  ev.record_compile(70000, to_string("/c.php"));
  ev.record_magic_method(MagicMethodKind::ToString);
  ev.record_magic_method(MagicMethodKind::ToString);
  const std::vector<uint8_t> b = bytes_of(ev);
  // The key "e" and its value, parsed as one array of two values.
  std::vector<uint8_t> framed{0x92};
  framed.insert(framed.end(), b.begin(), b.end());
  // 0x92 opens an array of two, which makes node 0 the frame, node 1 the key "e" and the node at
  // its end the event map.
  MsgParse p = parse_msgpack(framed);
  ASSERT_TRUE(p.ok) << p.error;
  const MsgDoc& d = p.doc;
  EXPECT_EQ(d[1].bytes, "e");
  const uint32_t e = d[1].end;
  EXPECT_EQ(keys_of(d, e), (std::vector<std::string>{"es", "esa", "xc", "xs", "cc", "ct", "cf", "mm"}));
  EXPECT_EQ(d[*d.find(*d.find(e, "es"), "warning")].u, 1u);
  const uint32_t esa = *d.find(e, "esa");
  // This has to hold before esa + 1 is used, as that index is the first sample only if the array
  // has one.
  ASSERT_EQ(d[esa].count, 1u);
  EXPECT_EQ(keys_of(d, esa + 1), (std::vector<std::string>{"severity", "file", "line", "message"}));
  EXPECT_EQ(d[*d.find(esa + 1, "line")].u, 300u);
  const uint32_t xs = *d.find(e, "xs");
  EXPECT_EQ(keys_of(d, xs + 1), (std::vector<std::string>{"class", "message", "file", "line"}));
  EXPECT_EQ(d[*d.find(xs + 1, "class")].bytes, "RuntimeException");
  EXPECT_EQ(d[*d.find(xs + 1, "line")].u, 70000u);
  EXPECT_EQ(d[*d.find(e, "ct")].u, 70000u);
  EXPECT_EQ(d[*d.find(e, "cf")].count, 1u);
  EXPECT_EQ(d[*d.find(*d.find(e, "mm"), "__toString")].u, 2u);
  // Smallest forms: "line" 300 is CD 01 2C, "ct" 70000 is CE 00 01 11 70.
  const std::vector<uint8_t> line300{0xA4, 'l', 'i', 'n', 'e', 0xCD, 0x01, 0x2C};
  // The parsed number is the same whatever width it was written in, so the smallest form can only
  // be checked on the raw bytes.
  EXPECT_NE(std::search(b.begin(), b.end(), line300.begin(), line300.end()), b.end());
  const std::vector<uint8_t> ct{0xA2, 'c', 't', 0xCE, 0x00, 0x01, 0x11, 0x70};
  EXPECT_NE(std::search(b.begin(), b.end(), ct.begin(), ct.end()), b.end());
}

// The first byte gives the number of map entries: 83 is three, 84 four. An event record that is
// present but empty adds no entry, so the document looks as if there were none. The later notice
// has no sample, hence "es" without "esa".
TEST(RuntimeEvents, DocumentPlacesEAfterD) {
  TrieCompressor builder(0);
  DocumentInputs in;
  in.events = RuntimeEvents();
  // An empty record is left out.
  EXPECT_EQ(to_msgpack_with_histogram(builder, in)[0], 0x83);

  in.events->record_error("notice", std::nullopt);
  const Vec<uint8_t> doc = to_msgpack_with_histogram(builder, in);
  MsgParse p = parse_msgpack(doc);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(doc[0], 0x84);
  EXPECT_EQ(keys_of(p.doc, 0), (std::vector<std::string>{"gp", "tb", "d", "e"}));
  EXPECT_EQ(keys_of(p.doc, *p.doc.find(0, "e")), (std::vector<std::string>{"es"}));
}
