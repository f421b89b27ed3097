// The front-coded glossary ("gp"), its decoder and the varint reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serialization/glossary_prefix.h"

using namespace zv;
using namespace zv::glossary_prefix;

namespace {

// The position of a text in the list becomes its glossary id, which the id_table checks below rely
// on.
Vec<GlossaryEntry> entries(const std::vector<std::string>& texts) {
  Vec<GlossaryEntry> out;
  for (const auto& t : texts) out.emplace_back(String(t.data(), t.size()));
  return out;
}

// Taking int lets character literals and values such as 0xC3 stand in one list without narrowing
// errors; each is then cut to a byte.
std::vector<uint8_t> V(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }
std::vector<uint8_t> V(const Vec<uint8_t>& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

std::vector<std::string> texts_of(const Vec<GlossaryEntry>& g) {
  std::vector<std::string> out;
  for (const auto& e : g) out.emplace_back(e.text.data(), e.text.size());
  return out;
}

}  // namespace

// The expected bytes are a count, then for each text in sorted order the length shared with the
// text before it, the length of the rest, and the rest. For fetchAll and fetch that is 2, then 0 5
// fetch, then 5 3 All.
TEST(GlossaryEncoding, ByteExamples) {
  struct Case {
    const char* what;
    std::vector<std::string> glossary;
    std::vector<uint8_t> bytes;
    // Indexed by the old glossary id, it holds the text's position after sorting: query, PDO, App
    // have ids 0, 1, 2 and move to 2, 1, 0.
    std::vector<uint64_t> id_table;
  };
  const Case cases[] = {
      {"empty glossary", {}, V({0x00}), {}},
      {"upper case sorts first",
       {"query", "PDO", "App"},
       V({3, 0, 3, 'A', 'p', 'p', 0, 3, 'P', 'D', 'O', 0, 5, 'q', 'u', 'e', 'r', 'y'}),
       {2, 1, 0}},
      {"shared prefix", {"fetchAll", "fetch"}, V({2, 0, 5, 'f', 'e', 't', 'c', 'h', 5, 3, 'A', 'l', 'l'}), {1, 0}},
      {"empty text first", {"b", ""}, V({2, 0, 0, 0, 1, 'b'}), {1, 0}},
      // bytes compare unsigned: a non-ASCII lead byte sorts after ASCII
      {"unsigned byte order", {"\xC3\xA9", "z"}, V({2, 0, 1, 'z', 0, 2, 0xC3, 0xA9}), {1, 0}},
  };
  for (const Case& c : cases) {
    EncodedGlossary e = encode_glossary(entries(c.glossary));
    EXPECT_EQ(V(e.bytes), c.bytes) << c.what;
    EXPECT_EQ(std::vector<uint64_t>(e.id_table.begin(), e.id_table.end()), c.id_table) << c.what;
  }
}

TEST(GlossaryEncoding, LongSuffixTakesATwoByteLength) {
  EncodedGlossary e = encode_glossary(entries({std::string(200, 'x')}));
  // The four leading bytes are the count, the shared length 0 and two for the suffix length: 200
  // is 72 + 128, so 0xC8 (72 with the continuation bit) and then 0x01.
  ASSERT_EQ(e.bytes.size(), 4u + 200u);
  EXPECT_EQ(V(Vec<uint8_t>(e.bytes.begin(), e.bytes.begin() + 4)), V({0x01, 0x00, 0xC8, 0x01}));
}

TEST(GlossaryEncoding, RoundTripsIncludingSplitUtf8Characters) {
  // "\xC3\xA9" and "\xC3\xB1" share one byte of a two-byte character.
  const std::vector<std::string> texts = {"App\\Db", "\xC3\xA9t\xC3\xA9", "\xC3\xB1u", "", "query", "queryAll",
                                          "App", "{closure}", "Ab"};
  EncodedGlossary e = encode_glossary(entries(texts));
  auto d = decode_glossary(e.bytes);
  ASSERT_TRUE(d.ok());
  std::vector<std::string> sorted = texts;
  // std::string compares its characters as unsigned bytes, which is the encoder's order too, so
  // the accented texts end up last and next to each other.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(texts_of(d.value()), sorted);
  for (size_t id = 0; id < texts.size(); ++id) EXPECT_EQ(sorted[e.id_table[id]], texts[id]);
  // the second of the two accented strings stores a shared length of 1
  EncodedGlossary two = encode_glossary(entries({"\xC3\xA9", "\xC3\xB1"}));
  // The second suffix is the lone byte 0xB1, which is not valid UTF-8 by itself. A decoder must
  // therefore check the rebuilt text and not the suffix.
  EXPECT_EQ(V(two.bytes), V({2, 0, 2, 0xC3, 0xA9, 1, 1, 0xB1}));
}

TEST(GlossaryDecoding, EveryFailureKind) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    DecodeError kind;
  };
  // Two cases guard the arithmetic. With the huge suffix length, position 12 plus UINT64_MAX would
  // wrap to 11 and seem to fit the 12 bytes, so the length has to be held against what remains.
  // The huge count is followed by one empty entry only, so it must fail by running out of data,
  // not by reserving room for the count.
  const Case cases[] = {
      {"empty input", {}, DecodeError::DataEnded},
      {"count only", V({1}), DecodeError::DataEnded},
      {"suffix length missing", V({1, 0}), DecodeError::DataEnded},
      {"suffix beyond the data", V({1, 0, 3, 'a', 'b'}), DecodeError::DataEnded},
      {"huge suffix length", V({1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       DecodeError::DataEnded},
      {"count varint cut", V({0x80}), DecodeError::DataEnded},
      {"eleven-byte varint", V({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
       DecodeError::VarintTooLong},
      {"first entry shares a byte", V({1, 1, 0}), DecodeError::PrefixTooLong},
      {"shares more than the previous", V({2, 0, 1, 'a', 2, 0}), DecodeError::PrefixTooLong},
      {"invalid UTF-8", V({1, 0, 1, 0xFF}), DecodeError::InvalidText},
      {"split character left incomplete", V({2, 0, 2, 0xC3, 0xA9, 1, 0}), DecodeError::InvalidText},
      {"huge count", V({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0}), DecodeError::DataEnded},
  };
  for (const Case& c : cases) {
    auto d = decode_glossary(c.bytes);
    // The failure is read just below, so a decode that succeeds must stop the test here.
    ASSERT_FALSE(d.ok()) << c.what;
    EXPECT_EQ(d.failure().kind, c.kind) << c.what;
  }
  auto bad = decode_glossary(V({1, 0, 2, 'a', 0xFF}));
  ASSERT_FALSE(bad.ok());
  // The failure carries the whole rejected text, including the valid "a" before the bad byte.
  EXPECT_EQ(std::string(bad.failure().bytes.data(), bad.failure().bytes.size()), "a\xFF");

  auto empty = decode_glossary(V({0x00, 0x55}));  // bytes after the last entry are ignored
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST(Varint, ReadRules) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint64_t value;
    // Checked for failed reads as well: the position moves past the bytes consumed, so a lone 0x80
    // leaves it at 1 and ten continuation bytes leave it at 10.
    size_t pos_after;
  };
  // Each byte gives seven bits, lowest group first: 0xC8 0x01 is 72 + 1 * 128 = 200. Nine bytes
  // fill 63 bits, which leaves a tenth room for one: 0x7E adds nothing and 0x7F sets bit 63.
  const Case cases[] = {
      {V({0x00}), true, 0, 1},
      {V({0x7F}), true, 127, 1},
      {V({0x80, 0x01}), true, 128, 2},
      {V({0xC8, 0x01}), true, 200, 2},
      {V({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), true, UINT64_MAX, 10},
      // a tenth byte contributes only its lowest bit
      {V({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E}), true, 0, 10},
      {V({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}), true, uint64_t{1} << 63, 10},
      {V({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), false, 0, 10},
      {V({0x80}), false, 0, 1},
      {V({}), false, 0, 0},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    auto r = read_varint(c.bytes, pos);
    EXPECT_EQ(r.ok(), c.ok);
    if (r.ok()) {
      EXPECT_EQ(r.value(), c.value);
    }
    EXPECT_EQ(pos, c.pos_after);
  }
  Vec<uint8_t> out;
  // The values sit at changes of length: 127 is the last to fit one byte, 128 needs two, 1 << 35
  // needs six and UINT64_MAX the full ten.
  for (uint64_t v : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{1} << 35, UINT64_MAX}) {
    // Starting from an empty buffer makes pos == out.size() mean that the reader took exactly the
    // bytes written for this value.
    out.clear();
    write_varint(out, v);
    size_t pos = 0;
    auto r = read_varint(std::span<const uint8_t>(out.data(), out.size()), pos);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), v);
    EXPECT_EQ(pos, out.size());
  }
}
