// The "op" figures: derivation from the status and the start figures, the
// skip rules and the exact wire form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "serialization/msgpack.h"
#include "zend/opcache/records.h"

using namespace zv;
using namespace zv::opcache;

namespace {

// Builds cache figures by hand or derives them from a raw status, writes them as the "op" field
// and checks the bytes, either against exact sequences or by reading them back. The field is a key
// and its map with nothing around them, so the tests that parse it first put 0x81, a map of one
// entry, in front. Apart from "e", a zero figure or an absent part is left out, so the count in
// the map's header changes with the content.
std::vector<uint8_t> op_bytes(const OpcacheStats& s) {
  MsgpackWriter w;
  EXPECT_TRUE(write_opcache_stats_field(w, s));
  return {w.bytes().begin(), w.bytes().end()};
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The keys of the "op" map, in order, read back with the strict reader.
std::vector<std::string> op_keys(const std::vector<uint8_t>& bytes) {
  // Must outlive the parsed document, whose key texts are views into these bytes.
  const std::vector<uint8_t> map = cat({0x81}, bytes);  // as a one-entry map
  MsgParse whole = parse_msgpack(map);
  EXPECT_TRUE(whole.ok);
  std::vector<std::string> keys;
  const MsgDoc& d = whole.doc;
  const uint32_t op = 2;  // map, key "op", value
  EXPECT_EQ(d[op].type, MsgType::Map);
  // i counts pairs while c walks nodes. Each round steps over a key and then over its value, and a
  // nested map such as "cfg" is skipped whole through its end.
  for (uint32_t c = op + 1, i = 0; i < d[op].count; ++i) {
    keys.emplace_back(d[c].bytes);
    c = d[c].end;  // the value
    c = d[c].end;
  }
  return keys;
}

// Each number is non-zero and different, so no figure is skipped and two swapped fields show up as
// wrong values.
RawOpcacheStatus full_status() {
  RawOpcacheStatus s;
  s.opcache_enabled = s.cache_full = s.restart_pending = s.restart_in_progress = true;
  s.memory_usage = {1, 2, 3, 4.5f};
  s.interned_strings_usage = {5, 6, 7, 8};
  s.opcache_statistics = {9, 10, 11, 100, 50, 12, 13, 14, 99.5f};
  s.jit = RawJit{true, true, 15, 16, 17, 18};
  return s;
}

}  // namespace

TEST(OpcacheFigures, WireFormExamples) {
  OpcacheStats s;
  s.e = true;
  EXPECT_EQ(op_bytes(s), (std::vector<uint8_t>{0xA2, 0x6F, 0x70, 0x81, 0xA1, 0x65, 0xC3}));
  // A configuration that is present but has nothing to write still appears, as the empty map 0x80;
  // an unset one leaves out the key.
  s.cfg = OpcacheConfig{};
  EXPECT_EQ(op_bytes(s),
            (std::vector<uint8_t>{0xA2, 0x6F, 0x70, 0x82, 0xA1, 0x65, 0xC3, 0xA3, 0x63, 0x66, 0x67, 0x80}));
  OpcacheStats off;  // "e" is written even when false
  EXPECT_EQ(op_bytes(off), (std::vector<uint8_t>{0xA2, 0x6F, 0x70, 0x81, 0xA1, 0x65, 0xC2}));
}

TEST(OpcacheFigures, Derivation) {
  struct Case {
    const char* name;
    uint64_t hits, misses;
    std::optional<StartSnapshot> start;
    uint64_t hd, md;
  };
  // With a start of 40 and 45 the figures are 100 - 40 = 60 and 50 - 45 = 5. After a restart the
  // counters are below the start, and 3 - 100 would wrap to a huge number, so the result is 0.
  const Case cases[] = {
      {"no start figures", 100, 50, std::nullopt, 0, 0},
      {"counted since the start", 100, 50, StartSnapshot{40, 45}, 60, 5},
      {"unchanged", 100, 50, StartSnapshot{100, 50}, 0, 0},
      {"went backwards (restart)", 3, 1, StartSnapshot{100, 50}, 0, 0},
      {"largest counters", UINT64_MAX, UINT64_MAX, StartSnapshot{0, UINT64_MAX}, UINT64_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawOpcacheStatus st = full_status();
    st.opcache_statistics.hits = c.hits;
    st.opcache_statistics.misses = c.misses;
    const OpcacheStats o = derive_opcache_stats(st, c.start);
    EXPECT_EQ(o.hd, c.hd);
    EXPECT_EQ(o.md, c.md);
    const auto keys = op_keys(op_bytes(o));
    // The comparison gives 0 or 1: the key is there once for a non-zero figure and absent for
    // zero.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "hd"), c.hd != 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "md"), c.md != 0);
  }
}

TEST(OpcacheFigures, EveryFieldKeptInOrder) {
  OpcacheStats o = derive_opcache_stats(full_status(), StartSnapshot{1, 1});
  o.cfg = OpcacheConfig{true, 2, true, true, "tracing", "/p.php", 128, 1000};
  const auto bytes = op_bytes(o);
  // The first three bytes are the key "op". 28 entries are more than the 15 a one-byte map header
  // can hold, so it becomes 0xDE with the count 0x001C.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3, bytes.begin() + 6), (std::vector<uint8_t>{0xDE, 0x00, 0x1C}));
  EXPECT_EQ(op_keys(bytes),
            (std::vector<std::string>{"e",   "cf",  "hd",  "md",  "cs",  "mu",  "mf",  "mw",  "isu", "isc",
                                      "hr",  "rp",  "rip", "cwp", "isbs", "isfb", "nck", "mck", "oor", "har",
                                      "mar", "je",  "jon", "jk",  "jol", "jbs", "jbf", "cfg"}));
  // The values land under their keys.
  const std::vector<uint8_t> map = cat({0x81}, bytes);
  MsgParse p = parse_msgpack(map);
  ASSERT_TRUE(p.ok);
  const auto at = [&](const char* key) { return p.doc[*p.doc.find(2, key)]; };
  // The start is 1 for both counters, so 100 and 50 become 99 and 49.
  EXPECT_EQ(at("hd").u, 99u);
  EXPECT_EQ(at("md").u, 49u);
  EXPECT_EQ(at("cs").u, 9u);
  // The interned string figures are numbered 5 to 8 in the raw status and come out in another
  // order, which makes a mix-up visible.
  EXPECT_EQ(at("isc").u, 8u);
  EXPECT_EQ(at("isbs").u, 7u);
  EXPECT_EQ(at("isfb").u, 6u);
  EXPECT_EQ(at("mar").u, 14u);
  EXPECT_EQ(at("cwp").type, MsgType::Float32);
  EXPECT_EQ(at("cwp").f, 4.5);
  EXPECT_EQ(at("jbf").u, 18u);
  const uint32_t cfg = *p.doc.find(2, "cfg");
  EXPECT_EQ(p.doc[cfg].count, 8u);
  EXPECT_EQ(p.doc[*p.doc.find(cfg, "jm")].bytes, "tracing");
  EXPECT_EQ(p.doc[*p.doc.find(cfg, "maf")].u, 1000u);
}

TEST(OpcacheFigures, SkipRules) {
  struct Case {
    const char* name;
    float hr;
    std::vector<uint8_t> want_tail;  // "hr" and its value, or nothing
  };
  const Case cases[] = {
      {"zero", 0.0f, {}},
      {"negative zero", -0.0f, {}},
      {"99.5", 99.5f, {0xA2, 'h', 'r', 0xCA, 0x42, 0xC7, 0x00, 0x00}},
      {"NaN is not zero", std::numeric_limits<float>::quiet_NaN(), {0xA2, 'h', 'r', 0xCA, 0x7F, 0xC0, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpcacheStats o;
    o.e = true;
    o.hr = c.hr;
    // The header counts one entry or two, depending on whether "hr" follows. Negative zero equals
    // zero and is left out, while NaN is unequal to everything and is kept.
    const std::vector<uint8_t> head{0xA2, 0x6F, 0x70, static_cast<uint8_t>(c.want_tail.empty() ? 0x81 : 0x82), 0xA1,
                                    0x65, 0xC3};
    EXPECT_EQ(op_bytes(o), cat(head, c.want_tail));
  }
  // Without "jit" none of its six figures is written.
  RawOpcacheStatus st = full_status();
  st.jit.reset();
  const auto keys = op_keys(op_bytes(derive_opcache_stats(st, std::nullopt)));
  for (const char* k : {"je", "jon", "jk", "jol", "jbs", "jbf", "hd", "md", "cfg"}) {
    EXPECT_EQ(std::count(keys.begin(), keys.end(), k), 0) << k;
  }
  // Of the 28 keys, the six of "jit" are gone, as are "hd" and "md" for want of a start and "cfg",
  // which was not set: 19 remain.
  EXPECT_EQ(keys.size(), 19u);
}

TEST(OpcacheFigures, ConfigurationMap) {
  OpcacheConfig c;
  c.preload = std::string(40, 'p').c_str();
  MsgpackWriter w;
  ASSERT_TRUE(write_opcache_config_field(w, c));
  // Only the preload path differs from the defaults, so the map has one entry. 40 characters are
  // too long for the one-byte string header, hence 0xD9 0x28.
  std::vector<uint8_t> want{0xA3, 'c', 'f', 'g', 0x81, 0xA2, 'p', 'l', 0xD9, 0x28};
  want.insert(want.end(), 40, 'p');
  EXPECT_EQ(std::vector<uint8_t>(w.bytes().begin(), w.bytes().end()), want);

  // Eight fields with one empty give the header 0x87. 60 is 0x3C in one byte, while 134217728 and
  // 70000 need the four-byte form: 0x08000000 and 0x00011170.
  OpcacheConfig all{true, 60, true, true, "1255", "", 134217728, 70000};
  MsgpackWriter w2;
  ASSERT_TRUE(write_opcache_config_field(w2, all));
  // "jm" kept, "pl" empty and left out; integers in their smallest forms.
  const std::vector<uint8_t> want2{0xA3, 'c', 'f', 'g', 0x87, 0xA2, 'v', 't', 0xC3, 0xA2, 'v', 'f', 0x3C, 0xA2, 's',
                                   'c', 0xC3, 0xA3, 'h', 'c', 'p', 0xC3, 0xA2, 'j', 'm', 0xA4, '1', '2', '5', '5', 0xA2,
                                   'm', 'c', 0xCE, 0x08, 0x00, 0x00, 0x00, 0xA3, 'm', 'a', 'f', 0xCE, 0x00, 0x01, 0x11,
                                   0x70};
  EXPECT_EQ(std::vector<uint8_t>(w2.bytes().begin(), w2.bytes().end()), want2);
}
