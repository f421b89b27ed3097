// Records of the profiling core that do not touch the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_map>
#include <string>

#include "flags.h"
#include "interning/func_name_pool.h"
#include "interning/string_pool.h"
#include "structs/container.h"
#include "structs/symbol.h"
#include "structs/symbolagg.h"
#include "structs/zval_value.h"
#include "thread_state.h"
#include "util/utf8.h"
#include "zend/wall_time.h"

using namespace zv;

// Copies by length rather than up to a terminator, so a zero byte inside the text would not cut it
// short.
static std::string S(const String& s) { return std::string(s.data(), s.size()); }

// Checks the validity test and the lossy decoder on the same input: valid text must pass through
// unchanged, and broken text gets U+FFFD in place of the bad bytes.
TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  // One replacement stands for the longest prefix that could still begin a valid sequence. E2 82
  // is such a prefix and gives one; in ED A0 80 the A0 may not follow ED, so each of the three
  // bytes gives its own. The literal "a\xFF" is split from "b" because b would be read as a
  // further hex digit.
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii text, long enough for the fast path", true, "plain ascii text, long enough for the fast path"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + R + "b"},
      {"\xC0\xAF", false, R + R},                      // overlong
      {"\xED\xA0\x80", false, R + R + R},              // surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},      // above U+10FFFF
      {"\xE2\x82", false, R},                          // truncated sequence: one maximal subpart
      {"\xE2\x82x", false, R + "x"},
      {"\xF0\x9F\x98", false, R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(S(decode_lossy(c.in.data(), c.in.size())), c.lossy) << c.in;
  }
}

// Display never switches to exponent form: 1e21 is a 1 with 21 zeros and 1e-7 is written out after
// the point. Whole numbers get no ".0", and negative zero keeps its sign.
TEST(ZvalValueDisplay, DoublesAreShortestPlainDigits) {
  struct Case {
    double d;
    std::string text;
  };
  const Case cases[] = {
      {1.0, "1"},
      {0.25, "0.25"},
      {100.0, "100"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e21, "1" + std::string(21, '0')},
      {1e300, "1" + std::string(300, '0')},
      {1e-7, "0." + std::string(6, '0') + "1"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(S(ZvalValue::real(c.d).display()), c.text);
  // Round trip of an awkward value.
  const double x = 0.1 + 0.2;
  // The sum is not the double nearest to 0.3, so a text rounded to "0.3" would read back as
  // another value. Exact equality is meant here, not closeness.
  EXPECT_EQ(std::stod(S(display_double(x))), x);
}

TEST(ZvalValueDisplay, OtherVariants) {
  ZvalValue::Map m;
  m.emplace("k", ZvalValue::integer(1));
  EXPECT_EQ(S(ZvalValue::undef().display()), "Undefined");
  EXPECT_EQ(S(ZvalValue::null().display()), "NULL");
  EXPECT_EQ(S(ZvalValue::boolean(true).display()), "true");
  EXPECT_EQ(S(ZvalValue::integer(-42).display()), "-42");
  EXPECT_EQ(S(ZvalValue::string("txt").display()), "txt");
  EXPECT_EQ(S(ZvalValue::array(std::move(m)).display()), "Array");
  EXPECT_EQ(S(ZvalValue::object().display()), "Object");
  EXPECT_EQ(S(ZvalValue::resource().display()), "Resource");
  // rfind with start 0 can match at the front alone, so this is a prefix test; what follows the
  // prefix is left open.
  EXPECT_EQ(S(ZvalValue::reference({}).display()).rfind("Reference to ", 0), 0u);
  // debug() names the variant around the value, which display() does not: 42 against Long(42).
  EXPECT_EQ(S(ZvalValue::integer(42).debug()), "Long(42)");
  EXPECT_EQ(S(ZvalValue::real(1.5).debug()), "Double(1.5)");
  EXPECT_EQ(S(ZvalValue::boolean(true).debug()), "Bool(true)");
}

TEST(ZvalValue, DeeplyNestedArrayIsReleasedWithoutRecursion) {
  ZvalValue v = ZvalValue::null();
  for (int i = 0; i < 200000; ++i) {
    ZvalValue::Map m;
    // Moves the value built so far into the new map, so each round adds one level without copying
    // the levels below. v is then assigned afresh before it is used again.
    m.emplace("0", std::move(v));
    v = ZvalValue::array(std::move(m));
  }
  // Dropping `v` must not overflow the stack.
}

// Slot 0 is reserved for an empty name and is never handed out, so ids begin at 1. Interning ""
// does not return 0 but takes the next id, here 3, as any other new name would.
TEST(FuncNamePool, IdsInOrderEmptyNameAndReset) {
  FuncNamePool pool;
  EXPECT_EQ(pool.intern("main"), 1u);
  EXPECT_EQ(pool.intern("f"), 2u);
  EXPECT_EQ(pool.intern("main"), 1u);
  const uint32_t empty = pool.intern("");
  EXPECT_EQ(empty, 3u);
  EXPECT_EQ(pool.intern(""), empty);
  ASSERT_NE(pool.name_of(0), nullptr);
  EXPECT_TRUE(pool.name_of(0)->empty());
  EXPECT_EQ(S(*pool.name_of(2)), "f");
  EXPECT_EQ(pool.name_of(4), nullptr);
  pool.clear();
  // Slot 0 survives the clear, hence size 1, and numbering begins again at 1. An id obtained
  // before a clear may therefore stand for another name afterwards.
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.intern("f"), 1u);
}

// Equal texts share one allocation, so holders can be compared by pointer. After a clear that no
// longer holds between old and new holders: the pool makes a second copy of the text.
TEST(StringPool, SharesOneCopyPerText) {
  StringPool pool;
  SharedText a = pool.intern("span");
  SharedText b = pool.intern("span");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.use_count(), 3);  // the pool keeps one
  pool.clear();
  EXPECT_EQ(S(*a), "span");  // holders outlive the pool's entry
  // a still owns the old copy, so its address cannot have been reused and the comparison is
  // reliable.
  EXPECT_NE(pool.intern("span").get(), a.get());
}

// The argument 0 selects the default set, bits 1 to 22. Any other value is masked to bits 0 to 22.
// 0x800000 shows that the default is chosen from the raw argument: masking leaves 0, yet the
// defaults do not come in.
TEST(FeatureFlags, ContainerSwitches) {
  struct Case {
    uint64_t flags;
    uint64_t set;
    bool cpu, precise, capture;
  };
  const Case cases[] = {
      {0, 0x7ffffe, true, false, true},        {1, 1, false, true, false},
      {~0ULL, 0x7fffff, true, true, true},     {0x800000, 0, false, false, false},
      {4096, 4096, false, false, false},       {2048, 2048, false, false, true},
      {4, 4, true, false, false},
  };
  for (const auto& c : cases) {
    auto box = SpanContainer::new_with_flag(c.flags);
    EXPECT_EQ(box->flags.bits(), c.set) << c.flags;
    EXPECT_EQ(box->measure_cpu, c.cpu) << c.flags;
    EXPECT_EQ(box->precise_clock, c.precise) << c.flags;
    EXPECT_EQ(box->capture, c.capture) << c.flags;
  }
}

// The storage grows with the number of distinct keys: one pair, two pairs, then a map from the
// third on. Replacing a value must not change the form, which is why the form is checked after
// each repeated key.
TEST(FrameMetadata, FormsAndReplacement) {
  Symbol s;
  s.insert_meta("query", "a");
  s.insert_meta("query", "b");
  EXPECT_EQ(s.meta.form(), SymbolMetaStorage::Form::One);
  EXPECT_EQ(S(*s.meta.find("query")), "b");
  s.insert_meta("source", "x");
  EXPECT_EQ(s.meta.form(), SymbolMetaStorage::Form::Two);
  s.insert_meta("source", "y");
  EXPECT_EQ(s.meta.form(), SymbolMetaStorage::Form::Two);
  s.insert_meta("query_type", "SELECT");
  EXPECT_EQ(s.meta.form(), SymbolMetaStorage::Form::Map);
  EXPECT_EQ(S(*s.meta.find("source")), "y");
  EXPECT_TRUE(s.has_meta);

  MetaMap agg;
  agg.emplace("query", "old");
  // Draining empties the frame's own storage and overwrites what the target held: "query" changes
  // from "old" to "b", and source and query_type make three keys.
  s.drain_meta_into(agg);
  EXPECT_TRUE(s.meta.empty());
  EXPECT_EQ(agg.size(), 3u);
  EXPECT_EQ(S(agg.at("query")), "b");
}

// Metadata is mixed into the path hash in key order, so two frames on one path with the same pairs
// get the same hash however the pairs were inserted. Without metadata the frame hash is the path
// hash itself.
TEST(FrameHash, DependsOnContentNotOnInsertionOrder) {
  auto hash_of = [](std::initializer_list<std::pair<const char*, const char*>> pairs, uint64_t path = 77) {
    Symbol s;
    s.path_hash = path;
    for (auto& p : pairs) s.insert_meta(p.first, p.second);
    s.compute_hash();
    // compute_hash also clears has_meta, so a later reader cannot take the flag as a sign of pairs
    // inserted since the last hash.
    EXPECT_FALSE(s.has_meta);
    return s.frame_hash;
  };
  EXPECT_EQ(hash_of({}), 77u);
  // Two pairs and three pairs are stored in different forms, so the order has to be made equal in
  // each of them; hence both cases.
  EXPECT_EQ(hash_of({{"a", "1"}, {"b", "2"}}), hash_of({{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(hash_of({{"a", "1"}, {"b", "2"}, {"c", "3"}}), hash_of({{"c", "3"}, {"a", "1"}, {"b", "2"}}));
  EXPECT_NE(hash_of({{"a", "1"}, {"b", "2"}}), hash_of({{"a", "1"}, {"b", "3"}}));
  // An empty value is not the same as a missing key: the key still enters the hash.
  EXPECT_NE(hash_of({{"a", "1"}}), hash_of({{"a", "1"}, {"b", ""}}));
  EXPECT_NE(hash_of({{"a", ""}}), 77u);
  EXPECT_NE(hash_of({{"a", "1"}}, 1), hash_of({{"a", "1"}}, 2));
  // Pairs are fed as key then value with nothing between: keys sort bytewise.
  EXPECT_EQ(hash_of({{"query", "q"}, {"source", "s"}, {"query_type", "t"}}),
            hash_of({{"source", "s"}, {"query_type", "t"}, {"query", "q"}}));
}

TEST(PathHash, FormulaAndPaths) {
  // The product wraps modulo 2^64, and the xor then folds its upper half into the lower one. For
  // parent hash 0 and function id 5 the sum before the product is 5.
  const uint64_t h = (0 + 5ULL) * 0x517cc1b727220a95ULL;
  EXPECT_EQ(path_hash_step(0, 5), h ^ (h >> 32));
  // Recursion f -> f -> f gives three distinct path hashes.
  uint64_t a = path_hash_step(0, 1), b = path_hash_step(a, 1), c = path_hash_step(b, 1);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
}

TEST(AggregatePath, RebuiltFromParentLinksAndNamed) {
  FuncNamePool names;
  const uint32_t main_id = names.intern("main"), f_id = names.intern("f");
  AggregateMap aggs;
  SymbolAgg& root = aggs[10];
  root.func_id = main_id;
  SymbolAgg& mid = aggs[20];
  mid.func_id = 0;  // unnamed ids are skipped in names
  // The link is a plain address into the map, and aggs[30] is inserted after it is taken. This
  // works because the map keeps its elements in place when it grows; a container that moves them
  // would leave the link dangling.
  mid.parent = &aggs.at(10);
  SymbolAgg& leaf = aggs[30];
  leaf.func_id = f_id;
  leaf.parent = &aggs.at(20);
  Vec<uint32_t> path;
  agg_path(aggs, aggs.at(30), path);
  // The walk goes from leaf to root but the result is root first. The unnamed id 0 keeps its place
  // in the path and is dropped when the names are joined.
  EXPECT_EQ(std::vector<uint32_t>(path.begin(), path.end()), (std::vector<uint32_t>{main_id, 0, f_id}));
  EXPECT_EQ(S(agg_name(aggs, aggs.at(30), names)), "main~f");
  // A link loop (only a hash collision makes one) ends the walk.
  aggs.at(10).parent = &aggs.at(30);
  agg_path(aggs, aggs.at(30), path);
  EXPECT_LE(path.size(), aggs.size() + 1);
}

// The second call has no CPU time, so it adds to the count and to the wall figures but not to the
// CPU ones: wall 5 + 3 + 9 + 4 = 21, CPU 50 + 20 + 90 = 160. Counting its 0 would make the CPU
// minimum 0 instead of 20.
TEST(AggregateFold, KeepsSumMinimumAndMaximumOfEachFigure) {
  // (wall, cpu) of four calls; CPU 0 (not measured) is left out.
  SymbolAgg a;
  for (auto [wall, cpu] : {std::pair<uint64_t, uint64_t>{5, 50}, {3, 0}, {9, 20}, {4, 90}}) a.fold(wall, cpu);
  EXPECT_EQ(a.count, 4u);
  EXPECT_EQ(a.wall_sum_ns, 21u);
  EXPECT_EQ(a.wall_min_ns, 3u);
  EXPECT_EQ(a.wall_max_ns, 9u);
  EXPECT_EQ(a.cpu_sum_ns, 160u);
  EXPECT_EQ(a.cpu_min_ns, 20u);
  EXPECT_EQ(a.cpu_max_ns, 90u);
}

TEST(AggregateFold, SaturatesAndSkipsZeroCpu) {
  SymbolAgg a;
  a.fold(0, 0);
  EXPECT_EQ(a.count, 1u);
  EXPECT_EQ(a.wall_min_ns, 0u);
  // The minimum starts at the largest value so that the first real figure replaces it. While it
  // still reads kU64Max, no call with CPU time has been folded in. A wall time of 0, in contrast,
  // is a real figure.
  EXPECT_EQ(a.cpu_min_ns, kU64Max);
  EXPECT_EQ(a.cpu_sum_ns, 0u);
  a.fold(kU64Max, 7);
  EXPECT_EQ(a.wall_sum_ns, kU64Max);
  EXPECT_EQ(a.cpu_min_ns, 7u);
  EXPECT_EQ(a.cpu_max_ns, 7u);
  // Puts the counter at its ceiling; one more call must leave it there instead of wrapping to 0.
  a.count = kU64Max;
  a.fold(1, 1);
  EXPECT_EQ(a.count, kU64Max);
}

// Coarse time is 32.32 fixed point, seconds in the upper half and the fraction of a second in the
// lower: 5.5 s is 5 << 32 plus 2^31. Seconds that need more than 32 bits give kU64Max instead of
// losing their upper bits.
TEST(WallTime, CoarseFixedPointConversion) {
  timespec ts{5, 500000000};
  const uint64_t v = WallInstant::coarse_from_ts(ts);
  EXPECT_EQ(v >> 32, 5u);
  // One unit of the fraction is about 0.23 ns, so the tolerance of 1e-9 leaves room for a few
  // units of rounding.
  EXPECT_NEAR(static_cast<double>(v & 0xffffffffULL) / 4294967296.0, 0.5, 1e-9);
  timespec huge{static_cast<time_t>(1ULL << 33), 0};
  EXPECT_EQ(WallInstant::coarse_from_ts(huge), kU64Max);
  timespec sat{static_cast<time_t>(~0ULL >> 1), 999999999};
  EXPECT_EQ(ts_to_ns(sat), kU64Max);
  // A later coarse instant minus an earlier one, back in nanoseconds.
  WallInstant start{WallInstant::Kind::Coarse, WallInstant::coarse_now_fixed()};
  // The two readings are taken moments apart, so a result left in fixed-point units or with the
  // operands swapped would be likely to exceed this bound of one second.
  EXPECT_LT(start.elapsed_ns(), 1000000000u);
}

// borrow() marks the table as in use until the returned guard goes out of scope; a second borrow()
// or a peek() in that time ends the process. The death checks run in a child process, so t is free
// again for the next one.
TEST(CheckedTableDeathTest, ReenteringATableInUseIsAnInternalFailure) {
  struct Table {
    int value = 0;
  };
  Checked<Table> t;
  {
    auto ref = t.borrow();
    ref->value = 1;
  }
  EXPECT_EQ(t.peek().value, 1);  // released again after the scope
  EXPECT_DEATH(
      {
        auto outer = t.borrow();
        auto inner = t.borrow();
      },
      "zorvanta: internal failure: a per-thread table was entered while already in use");
  EXPECT_DEATH(
      {
        auto outer = t.borrow();
        (void)t.peek();
      },
      "already in use");
}

// The child cache against a plain map: a dispatcher's callees fill the inline
// slots, then the overflow table, which is emptied at its limit; a stored entry
// replaces the one of the same address, and a lookup finds exactly what the
// reference still holds (or, past the limit, nothing that was dropped).
TEST(ChildCache, AgreesWithAMapAcrossSlotsOverflowAndItsLimit) {
  struct Case {
    size_t callees;
    unsigned rounds;
  };
  const Case cases[] = {{1, 3}, {ChildCache::kSlots, 3}, {ChildCache::kSlots + 1, 3}, {300, 4},
                        {ChildCache::kMoreLimit + ChildCache::kSlots + 50, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callees);
    ChildCache cache;
    std::unordered_map<uintptr_t, uint32_t> stored;
    // Addresses as the engine hands them out: aligned, close together.
    auto addr = [](size_t i) { return reinterpret_cast<const void*>(uintptr_t{0x7f0000001000} + 64 * i); };
    for (unsigned r = 0; r < c.rounds; ++r) {
      for (size_t i = 0; i < c.callees; ++i) {
        ChildCache::Entry e;
        // Callee and round both show in the id. There are fewer than ten rounds, so i * 10 + r is
        // unique and a stale entry from an earlier round cannot pass for the new one.
        e.func_id = static_cast<uint32_t>(i * 10 + r);
        cache.put(addr(i), e);
        stored[reinterpret_cast<uintptr_t>(addr(i))] = e.func_id;
        // An entry must be found straight after its put, also when that put was the one that
        // emptied the overflow table.
        const ChildCache::Entry* got = cache.find(addr(i));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->func_id, e.func_id);
      }
      size_t found = 0;
      for (size_t i = 0; i < c.callees; ++i) {
        const ChildCache::Entry* got = cache.find(addr(i));
        // A miss is allowed, since the cache may drop entries past its limit. A hit with an old
        // value is not.
        if (!got) continue;
        ++found;
        EXPECT_EQ(got->func_id, stored[reinterpret_cast<uintptr_t>(addr(i))]);
      }
      // Below the limit nothing is dropped; at it, at most the table's worth.
      if (c.callees <= ChildCache::kMoreLimit + ChildCache::kSlots)
        EXPECT_EQ(found, c.callees);
      else
        EXPECT_GE(found, ChildCache::kSlots + 1);
      // This address was never stored, so a hit would mean that a lookup compares less than the
      // whole address.
      EXPECT_EQ(cache.find(addr(c.callees + 7)), nullptr);
    }
  }
}
