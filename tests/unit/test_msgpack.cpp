// MessagePack writer (smallest forms) and strict reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serialization/msgpack.h"

using namespace zv;

namespace {

// Compares the writer's output with exact byte sequences, and gives the reader both that output
// and malformed bytes written by hand. Each call of the write helper uses a fresh writer, so an
// expected sequence stands alone. The reader returns a flat list of nodes in document order:
// children follow their container directly, and a node's end is the index just past its last
// descendant. The tests step from one sibling to the next through that end.
std::vector<uint8_t> bytes_of(const MsgpackWriter& w) { return {w.bytes().begin(), w.bytes().end()}; }

std::vector<uint8_t> write(const std::function<void(MsgpackWriter&)>& f) {
  MsgpackWriter w;
  f(w);
  // A writer that refuses a call inside f is reported here, not only as a difference in bytes.
  EXPECT_TRUE(w.ok());
  return bytes_of(w);
}

MsgParse parse(const std::vector<uint8_t>& b, MsgReadLimits lim = {}) { return parse_msgpack(b, lim); }

}  // namespace

TEST(MsgpackWriter, IntegersTakeTheSmallestForm) {
  struct Case {
    int64_t v;
    bool is_signed;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {0, false, {0x00}},
      {127, false, {0x7F}},
      {128, false, {0xCC, 0x80}},
      {255, false, {0xCC, 0xFF}},
      {256, false, {0xCD, 0x01, 0x00}},
      {65535, false, {0xCD, 0xFF, 0xFF}},
      {65536, false, {0xCE, 0x00, 0x01, 0x00, 0x00}},
      {4294967295, false, {0xCE, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296, false, {0xCF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      // signed values: non-negative ones use the unsigned forms
      {5, true, {0x05}},
      {200, true, {0xCC, 0xC8}},
      {-1, true, {0xFF}},
      {-32, true, {0xE0}},
      {-33, true, {0xD0, 0xDF}},
      {-128, true, {0xD0, 0x80}},
      {-129, true, {0xD1, 0xFF, 0x7F}},
      {-32768, true, {0xD1, 0x80, 0x00}},
      {-32769, true, {0xD2, 0xFF, 0xFF, 0x7F, 0xFF}},
      {INT32_MIN, true, {0xD2, 0x80, 0x00, 0x00, 0x00}},
      {int64_t{INT32_MIN} - 1, true, {0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
      {INT64_MIN, true, {0xD3, 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // One table serves both calls. -33 is just below the one-byte range that ends at -32, so it
    // takes 0xD0 and the byte 0xDF, which is 223 - 256 = -33.
    auto got = write([&](MsgpackWriter& w) { c.is_signed ? w.sint(c.v) : w.uint(static_cast<uint64_t>(c.v)); });
    EXPECT_EQ(got, c.want) << c.v;
  }
  // Tested apart from the table, whose int64_t cannot hold this value.
  EXPECT_EQ(write([](MsgpackWriter& w) { w.uint(UINT64_MAX); }),
            (std::vector<uint8_t>{0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The row lengths sit on both sides of each change of form. A string's lead byte holds lengths to
// 31 and an array's or map's counts to 15. Binary data has no such short form, and arrays and maps
// have no form with a one-byte count, so 16 elements go straight to two bytes.
TEST(MsgpackWriter, LengthFormsOfEachFamily) {
  struct Case {
    size_t n;
    std::vector<uint8_t> str, bin, arr, map;
  };
  const Case cases[] = {
      {0, {0xA0}, {0xC4, 0x00}, {0x90}, {0x80}},
      {15, {0xAF}, {0xC4, 0x0F}, {0x9F}, {0x8F}},
      {16, {0xB0}, {0xC4, 0x10}, {0xDC, 0x00, 0x10}, {0xDE, 0x00, 0x10}},
      {31, {0xBF}, {0xC4, 0x1F}, {0xDC, 0x00, 0x1F}, {0xDE, 0x00, 0x1F}},
      {32, {0xD9, 0x20}, {0xC4, 0x20}, {0xDC, 0x00, 0x20}, {0xDE, 0x00, 0x20}},
      {255, {0xD9, 0xFF}, {0xC4, 0xFF}, {0xDC, 0x00, 0xFF}, {0xDE, 0x00, 0xFF}},
      {256, {0xDA, 0x01, 0x00}, {0xC5, 0x01, 0x00}, {0xDC, 0x01, 0x00}, {0xDE, 0x01, 0x00}},
      {65536, {0xDB, 0, 1, 0, 0}, {0xC6, 0, 1, 0, 0}, {0xDD, 0, 1, 0, 0}, {0xDF, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::string text(c.n, 'x');
    const std::vector<uint8_t> blob(c.n, 7);
    auto s = write([&](MsgpackWriter& w) { w.str(text); });
    auto b = write([&](MsgpackWriter& w) { w.bin(blob); });
    // The sizes are asserted first, because the iterator ranges below would run past the end of a
    // shorter output.
    ASSERT_EQ(s.size(), c.str.size() + c.n);
    ASSERT_EQ(b.size(), c.bin.size() + c.n);
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + c.str.size()), c.str) << c.n;
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + c.bin.size()), c.bin) << c.n;
    // Only the header is written. The writer does not insist on the elements it announces.
    EXPECT_EQ(write([&](MsgpackWriter& w) { w.array_header(c.n); }), c.arr) << c.n;
    EXPECT_EQ(write([&](MsgpackWriter& w) { w.map_header(c.n); }), c.map) << c.n;
  }
}

TEST(MsgpackWriter, ScalarsAndStickyFailure) {
  EXPECT_EQ(write([](MsgpackWriter& w) {
              w.nil();
              w.boolean(false);
              w.boolean(true);
              w.f32(1.5f);
              w.f64(-2.0);
            }),
            (std::vector<uint8_t>{0xC0, 0xC2, 0xC3, 0xCA, 0x3F, 0xC0, 0x00, 0x00, 0xCB, 0xC0, 0, 0, 0, 0, 0, 0, 0}));

  MsgpackWriter w;
  w.uint(1);
  // A count of 2^32 needs 33 bits, and the largest form holds 32.
  EXPECT_FALSE(w.array_header(size_t{1} << 32));  // beyond every array form
  EXPECT_FALSE(w.ok());
  EXPECT_FALSE(w.uint(2));
  // After a failure even the valid 1 written before it is not handed out, so a caller cannot send
  // half a message.
  EXPECT_TRUE(w.take().empty());
}

TEST(MsgpackReader, ReadsEveryFormBack) {
  MsgpackWriter w;
  w.map_header(3);
  w.str("a");
  w.array_header(5);
  w.uint(UINT64_MAX);
  w.sint(-129);
  w.f32(0.25f);
  w.f64(1e300);
  w.nil();
  w.str("b");
  const std::vector<uint8_t> blob = {1, 2, 3};
  w.bin(blob);
  w.str(std::string(40, 'k'));
  w.map_header(0);
  const auto input = bytes_of(w);  // the parsed texts are views into it
  MsgParse p = parse(input);
  ASSERT_TRUE(p.ok) << p.error;
  const MsgDoc& d = p.doc;
  ASSERT_EQ(d[0].type, MsgType::Map);
  // The count of a map is its number of pairs, not of nodes.
  EXPECT_EQ(d[0].count, 3u);
  EXPECT_EQ(d[0].end, d.nodes.size());
  auto a = d.find(0, "a");
  ASSERT_TRUE(a);
  ASSERT_EQ(d[*a].type, MsgType::Array);
  // The first element follows its array directly; each later one is reached through the end of the
  // one before.
  uint32_t c = *a + 1;
  EXPECT_EQ(d[c].u, UINT64_MAX);
  c = d[c].end;
  EXPECT_EQ(d[c].type, MsgType::Int);
  EXPECT_EQ(d[c].i, -129);
  c = d[c].end;
  EXPECT_EQ(d[c].type, MsgType::Float32);
  // The value is widened to double. 0.25 is exact in both types, so it can be compared directly.
  EXPECT_EQ(d[c].f, 0.25);
  c = d[c].end;
  EXPECT_EQ(d[c].f, 1e300);
  c = d[c].end;
  EXPECT_EQ(d[c].type, MsgType::Nil);
  auto b = d.find(0, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(d[*b].type, MsgType::Bin);
  // The length is given because the bytes are data, not a C string.
  EXPECT_EQ(d[*b].bytes, std::string_view("\x01\x02\x03", 3));
  auto k = d.find(0, std::string(40, 'k'));
  ASSERT_TRUE(k);
  EXPECT_EQ(d[*k].type, MsgType::Map);
  EXPECT_FALSE(d.find(0, "zz"));
  EXPECT_FALSE(d.find(*a, "a"));  // not a map
}

TEST(MsgpackReader, RejectsMalformedInput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"reserved byte", {0xC1}},
      {"truncated uint16", {0xCD, 0x01}},
      {"truncated str", {0xA3, 'a', 'b'}},
      {"truncated str8 length", {0xD9}},
      {"bin32 length beyond the data", {0xC6, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"array missing elements", {0x93, 0x01, 0x02}},
      {"array32 count beyond the data", {0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"map missing a value", {0x81, 0xA1, 'k'}},
      {"map32 count beyond the data", {0xDF, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"ext without its type", {0xD4}},
      {"trailing bytes", {0x01, 0x02}},
      {"reserved byte inside a map", {0x81, 0xA1, 'k', 0xC1}},
  };
  for (const Case& c : cases) {
    MsgParse p = parse(c.bytes);
    EXPECT_FALSE(p.ok) << c.what;
    EXPECT_NE(p.error, nullptr) << c.what;
    // A failed parse leaves no partial document behind, even if some nodes were read before the
    // error.
    EXPECT_TRUE(p.doc.nodes.empty()) << c.what;
  }
  MsgReadLimits lenient;
  lenient.allow_trailing = true;
  // The same bytes failed in the table above; here the value 1 is read and the second byte left
  // alone.
  EXPECT_TRUE(parse({0x01, 0x02}, lenient).ok);
}

TEST(MsgpackReader, EveryPrefixOfADocumentFailsCleanly) {
  MsgpackWriter w;
  w.map_header(2);
  w.str("list");
  w.array_header(3);
  w.uint(70000);
  w.str("text");
  w.f64(3.5);
  w.str("m");
  w.map_header(1);
  w.sint(-5);
  w.bin(std::vector<uint8_t>(20, 1));
  const auto full = bytes_of(w);
  ASSERT_TRUE(parse(full).ok);
  // Each cut from 0 bytes to one byte short of the whole must fail, since the outer map announces
  // more than is left.
  for (size_t n = 0; n < full.size(); ++n)
    EXPECT_FALSE(parse(std::vector<uint8_t>(full.begin(), full.begin() + n)).ok) << n;
}

TEST(MsgpackReader, DepthLimitWithoutMachineStackRecursion) {
  // 100000 nested one-element arrays around a 0.
  std::vector<uint8_t> deep(100000, 0x91);
  deep.push_back(0x00);
  MsgReadLimits lim;
  EXPECT_FALSE(parse(deep, lim).ok);
  // Raising the limit shows that the first failure came from the depth and not from the input.
  lim.max_depth = 200000;
  MsgParse p = parse(deep, lim);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.doc.nodes.size(), 100001u);
  EXPECT_EQ(p.doc[0].end, 100001u);
  // Node 99999 is the innermost array. Its single child is node 100000, so its end is 100001, the
  // same as that of the outermost one.
  EXPECT_EQ(p.doc[99999].end, 100001u);

  // The default limit admits 256 nested arrays; the one inserted below makes 257 and fails.
  std::vector<uint8_t> at_limit(256, 0x91);
  at_limit.push_back(0xC0);
  EXPECT_TRUE(parse(at_limit).ok);
  at_limit.insert(at_limit.begin(), 0x91);
  EXPECT_FALSE(parse(at_limit).ok);
}
