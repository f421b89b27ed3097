// SQL query typing and normalisation, the JSON array collapse and the text
// cap, as tables of texts and their results.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "query_normalizer.h"
#include "util/utf8.h"
#include "../fuzz/json_collapse_reference.h"

using namespace zv;

namespace {

struct Case {
  std::string in, out;
};

// Goes through the capture entry point, which applies the length cap as well as the literal rules:
// the TextCap test below gets the truncation marker back through it.
std::string normalise(const std::string& s) { return std::string(trace_callbacks::process_captured_query(String(s))); }

}  // namespace

TEST(QueryType, LeadingKeywordAfterWhitespaceAndComments) {
  const std::pair<std::string, std::string> cases[] = {
      {"  -- note\n /* x */ update t", "UPDATE"},
      {"-- only a comment", "OTHER"},
      {"/* open", "OTHER"},
      {"", "OTHER"},
      {"x", "OTHER"},
      {"(select 1)", "OTHER"},
      {"desc t", "DESCRIBE"},
      {"DESC\tt", "OTHER"},
      {"describe t", "DESCRIBE"},
      {"start transaction", "TRANSACTION"},
      {"begin", "TRANSACTION"},
      {"/*/select 1", "SELECT"},
      {"select 1", "SELECT"},
      {"\u3000\u00a0 insert into t", "INSERT"},
      {"\u017felect 1", "SELECT"},  // long s: its upper case is S
      {"SETTINGS", "SET"},
      {"SHOWCASE", "SHOW"},
      {"commit", "COMMIT"},
      {"rollback", "ROLLBACK"},
      {"truncate t", "TRUNCATE"},
      {"replace into t", "REPLACE"},
      {"call p()", "CALL"},
      {"explain select", "EXPLAIN"},
      {"alter table", "ALTER"},
      {"drop table", "DROP"},
      {"create table", "CREATE"},
      {"delete from t", "DELETE"},
      {"\u00dfelect", "OTHER"},  // ß becomes SS
      {"-- a\n-- b\n\tselect", "SELECT"},
  };
  for (const auto& [in, word] : cases) EXPECT_EQ(query_normalizer::extract_query_type(in), word) << in;
}

// The type is the word after the last parenthesised group; a comma after a group leads on to the
// next one. If no group closes, as in "with x", the answer falls back to SELECT. Parentheses are
// counted without regard to quotes, so a quoted ")" ends the group early and gives OTHER. In t(n)
// the column list is the first group and AS follows it, which is OTHER too.
TEST(QueryType, CommonTableExpressions) {
  const std::pair<std::string, std::string> cases[] = {
      {"with a as (select 1) select * from a", "SELECT"},
      {"WITH a AS (SELECT 1), b AS (SELECT 2) DELETE FROM t", "DELETE"},
      {"with a as (select (1)) , b as (select 2)   insert into x", "INSERT"},
      {"with a as (select 1)", "OTHER"},
      {"with", "SELECT"},
      {"with x", "SELECT"},
      {"with a (select 1", "SELECT"},
      {"WITHOUT x", "SELECT"},
      {"WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM t) SELECT * FROM t", "OTHER"},
      {"with a as (select ')' ) select 1", "OTHER"},
      {"  /* c */ with a as (select 1)\u3000update t", "UPDATE"},
  };
  for (const auto& [in, word] : cases) EXPECT_EQ(query_normalizer::extract_query_type(in), word) << in;
}

TEST(QueryNormalise, LiteralsCommentsNumbers) {
  // The character before a digit decides whether a number starts: after a letter, dot, semicolon
  // or dollar sign the digit stays. A number takes in digits and dots only, so 1e10 gives ?e10,
  // the 10 now following a letter. A minus belongs to the number after "=" or a space, but not
  // after a letter or digit: a=-5 gives a=?, while 1-1 gives ?-?.
  const Case cases[] = {
      {"a = 'a\\'b' AND c", "a = ? AND c"},
      {"a = 'a''b' AND c", "a = ? AND c"},
      {"a = 'abc", "a = ?"},
      {"x = 'a' 'b'", "x = ? ?"},
      {"x = \"q?\" and y", "x = ? and y"},
      {"x -- c\ny", "x \ny"},
      {"x -- c", "x "},
      {"x /* c */ y", "x   y"},
      {"x/**/y", "x y"},
      {"x /* c", "x "},
      {"/*/x", ""},
      {"select `a-1`, `b 'c'` from t", "select `a-1`, `b 'c'` from t"},
      {"select `open 1", "select `open 1"},
      {"a=-5", "a=?"},
      {"x -1", "x ?"},
      {"x=1-1", "x=?-?"},
      {"a-5", "a-?"},
      {"a = 1.5.6x", "a = ?x"},
      {"a=1e10", "a=?e10"},
      {"a=0x1F", "a=?x1F"},
      {"t1", "t1"},
      {"a.1", "a.1"},
      {"a;1", "a;1"},
      {"x=$1", "x=$1"},
      {"?1", "?1"},
      {"a=.5", "a=.5"},
      {"(1)2", "(?)?"},
      {"1", "?"},
      {"a\u30001", "a\u3000?"},
      {"a\u00a01", "a\u00a0?"},
      {"a\u00851", "a\u0085?"},
      {"a\u20281", "a\u2028?"},
      {"\u00e91", "\u00e91"},
      {"a=1 and b<>2 or c%3", "a=? and b<>? or c%?"},
      {"select a from t where b = c", "select a from t where b = c"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise(c.in), c.out) << c.in;
}

// Six placeholders are the least that collapse, and the count is the total less the three kept:
// seven give +4. Literals have become "?" by then, so quoted values collapse too. Space, tab,
// newline and carriage return may surround a comma; a vertical tab or form feed breaks the run.
TEST(QueryNormalise, PlaceholderLists) {
  const Case cases[] = {
      {"x in (1,2,3,4,5)", "x in (?,?,?,?,?)"},
      {"x in (1,2,3,4,5,6)", "x in (?, ?, ? /* +3 more */)"},
      {"x in (?,\t?\n,\r? , ?,?,?)", "x in (?, ?, ? /* +3 more */)"},
      {"x in (?,?,?\v,?,?,?)", "x in (?,?,?\v,?,?,?)"},
      {"x in (?,?,?\f,?,?,?)", "x in (?,?,?\f,?,?,?)"},
      {"?,?,?,?,?,?,x,?,?,?,?,?,?,?", "?, ?, ? /* +3 more */,x,?, ?, ? /* +4 more */"},
      {"??????", "??????"},
      {"a in ('a','b','c','d','e','f','g')", "a in (?, ?, ? /* +4 more */)"},
      {"?,?,?,?,?,?", "?, ?, ? /* +3 more */"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise(c.in), c.out) << c.in;
}

// From six complete rows on, the first three stay with their own spacing and the rest become a
// count. VALUES must stand as its own word, so myvalues and values1 do not trigger this; 1values
// does, because its digit is already "?". A parenthesis inside backticks does not close a row, and
// an unclosed seventh row is left uncounted after the comment.
TEST(QueryNormalise, ValuesRows) {
  const Case cases[] = {
      {"INSERT INTO t VALUES (1,2),(3,4),(5,6),(7,8),(9,10),(11,12)",
       "INSERT INTO t VALUES (?,?),(?,?),(?,?) /* +3 more rows */"},
      {"INSERT INTO t VALUES (1,2),(3,4),(5,6),(7,8),(9,10)", "INSERT INTO t VALUES (?,?),(?,?),(?,?),(?,?),(?,?)"},
      {"insert into t values(1),(2),(3),(4),(5),(6);", "insert into t values(?),(?),(?) /* +3 more rows */;"},
      {"insert into t values (1)\n,(2) ,(3)\n, (4),(5),(6) ON DUPLICATE KEY UPDATE a=1",
       "insert into t values (?)\n,(?) ,(?) /* +3 more rows */ ON DUPLICATE KEY UPDATE a=?"},
      {"insert into t values ((1)),((2)),((3)),((4)),((5)),((6))",
       "insert into t values ((?)),((?)),((?)) /* +3 more rows */"},
      {"insert into t values (`a)`),(2),(3),(4),(5),(6)", "insert into t values (`a)`),(?),(?) /* +3 more rows */"},
      {"insert into myvalues (1),(2),(3),(4),(5),(6)", "insert into myvalues (?),(?),(?),(?),(?),(?)"},
      {"insert into values_x (1),(2),(3),(4),(5),(6)", "insert into values_x (?),(?),(?),(?),(?),(?)"},
      {"insert into values1 (1),(2),(3),(4),(5),(6)", "insert into values1 (?),(?),(?),(?),(?),(?)"},
      {"insert into t 1values (1),(2),(3),(4),(5),(6)", "insert into t ?values (?),(?),(?) /* +3 more rows */"},
      {"insert into t values\u3000(1),(2),(3),(4),(5),(6)", "insert into t values\u3000(?),(?),(?),(?),(?),(?)"},
      {"insert into t values (1),(2),(3),(4),(5),(6),(7", "insert into t values (?),(?),(?) /* +3 more rows */,(?"},
      {"insert into t VaLuEs (1,2,3,4,5,6,7),(1,2,3,4,5,6,7),(1,2,3,4,5,6,7),(1,2,3,4,5,6,7),(1,2,3,4,5,6,7),(1,2,3,4,5,6,7)",
       "insert into t VaLuEs (?, ?, ? /* +4 more */),(?, ?, ? /* +4 more */),(?, ?, ? /* +4 more */) /* +3 more rows */"},
      {"values", "values"},
      {"x values", "x values"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise(c.in), c.out) << c.in;
}

TEST(TextCap, CutAtCharacterBoundaryAndCounted) {
  const std::string exact(16384, 'a');
  EXPECT_EQ(std::string(query_normalizer::truncate_long_text(String(exact))), exact);
  EXPECT_EQ(normalise(exact), exact);

  const std::string over(16385, 'a');
  // The cut lies 64 bytes below the cap to leave room for the marker, so a single byte too many
  // removes 16385 - 16320 = 65 bytes.
  const std::string want = std::string(16320, 'a') + "\u2026[truncated, 65 more bytes]";
  EXPECT_EQ(std::string(query_normalizer::truncate_long_text(String(over))), want);
  EXPECT_EQ(normalise(over), want);

  // Byte 16320 inside a three-byte character: the cut moves to its start.
  std::string wide(16319, 'a');
  wide += "\u20ac";  // bytes 16319..16321
  // This tail lifts the text to 16319 + 3 + 100 = 16422 bytes, past the cap; without it nothing
  // would be cut. The marker then reports 103 bytes.
  wide += std::string(100, 'b');
  const std::string got(query_normalizer::truncate_long_text(String(wide)));
  EXPECT_EQ(got, std::string(16319, 'a') + "\u2026[truncated, " + std::to_string(wide.size() - 16319) + " more bytes]");
  EXPECT_TRUE(valid_utf8(got));
  EXPECT_LE(got.size(), query_normalizer::TEXT_CAP);
}

// Only commas at the array's own level count, not those in strings, objects or nested arrays. The
// count is added as a string item, so the result is still an array. An array too short to collapse
// is searched inside, which is how both inner arrays of the two-item row shrink.
TEST(JsonCollapse, ArraysWithSixOrMoreItems) {
  const Case cases[] = {
      {"[1,2,3,4,5,6]", "[1,2,3, \"\u2026+3 more\"]"},
      {"[1,2,3,4,5]", "[1,2,3,4,5]"},
      {"{\"a\":[1,2,3,4,5,6,7],\"b\":1}", "{\"a\":[1,2,3, \"\u2026+4 more\"],\"b\":1}"},
      {"[{\"a\":1,\"b\":2},{\"a\":1,\"b\":2},{\"a\":1,\"b\":2},{\"a\":1,\"b\":2},{\"a\":1,\"b\":2},{\"a\":1,\"b\":2}]",
       "[{\"a\":1,\"b\":2},{\"a\":1,\"b\":2},{\"a\":1,\"b\":2}, \"\u2026+3 more\"]"},
      {"[\"a,b,c,d,e,f\"]", "[\"a,b,c,d,e,f\"]"},
      {"[\"a\\\",b,c,d,e,f\"]", "[\"a\\\",b,c,d,e,f\"]"},
      {"[\"x\",\"[\",\",\",\",\",\",\",\"]\"]", "[\"x\",\"[\",\",\", \"\u2026+3 more\"]"},
      {"[,,,,,]", "[,,,,,]"},           // no content
      {"[ , , , , , ]", "[ , , , , , ]"},
      {"[[1,2,3,4,5,6],2,3,4,5,6]", "[[1,2,3,4,5,6],2,3, \"\u2026+3 more\"]"},  // kept items are not examined again
      {"[[1,2,3,4,5,6],[1,2,3,4,5,6,7]]", "[[1,2,3, \"\u2026+3 more\"],[1,2,3, \"\u2026+4 more\"]]"},
      {"[1,2,3,4,5,6", "[1,2,3, \"\u2026+3 more\"]"},  // unclosed: to the end
      {"[1,{2,3,4,5,6}]", "[1,{2,3,4,5,6}]"},
      {"{1,2,3,4,5,6}", "{1,2,3,4,5,6}"},
      {"", ""},
      {"[", "["},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(query_normalizer::collapse_json_arrays(String(c.in))), c.out) << c.in;
    // Holding the reference to the same literal results gives the random comparison below a
    // checked yardstick.
    EXPECT_EQ(reference::collapse_json_arrays(c.in), c.out) << c.in;
  }
}

// A fresh examination at each bracket would read on to its match every time, about 10^10 bytes for
// this text. Only the result is asserted, so such a change would show as a very slow run.
TEST(JsonCollapse, DeepNestingIsOnePass) {
  // 100000 nested arrays, the innermost long: only it collapses.
  std::string s(100000, '[');
  s += "1,2,3,4,5,6";
  s += std::string(100000, ']');
  const std::string got(query_normalizer::collapse_json_arrays(String(s)));
  EXPECT_EQ(got, std::string(100000, '[') + "1,2,3, \"\u2026+3 more\"]" + std::string(99999, ']'));
}

TEST(JsonCollapse, SameAsTheRuleByRuleScan) {
  // Random texts of the bytes the rules look at: the one-pass collapse gives
  // what the outer scan with an examination per "[" gives.
  std::mt19937 rng(20270101);
  static constexpr char BYTES[] = "[[]]{},,,,\"\\ 1a";
  // sizeof includes the terminating NUL, so the last usable index is sizeof minus 2, here 14.
  // Length 0 keeps the empty text among the inputs.
  std::uniform_int_distribution<size_t> pick(0, sizeof BYTES - 2), len(0, 48);
  for (int i = 0; i < 200000; ++i) {
    std::string s(len(rng), ' ');
    for (char& c : s) c = BYTES[pick(rng)];
    ASSERT_EQ(std::string(query_normalizer::collapse_json_arrays(String(s))), reference::collapse_json_arrays(s)) << s;
  }
}
