// The call-tree builder: threshold, names and frames, folding of the records
// of one node, renumbering by use, deep paths.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "serialization/binary_trie.h"
#include "serialization/trie_compressor.h"
#include "aggregate_fixture.h"

using namespace zv;
using zv::test::Profile;

namespace {

std::string S(std::string_view s) { return std::string(s); }

std::vector<std::string> glossary_texts(const TrieCompressor& b) {
  std::vector<std::string> out;
  for (const auto& e : b.glossary()) out.push_back(S(e.text));
  return out;
}

// The display name of a node: its parts joined with "::".
std::string name_of(const TrieCompressor& b, const TrieNode& n) {
  std::string out;
  for (size_t k = 0; k < n.ids.size(); ++k) {
    if (k) out += "::";
    out += S(b.glossary()[n.ids[k]].text);
  }
  return out;
}

// The node at the end of a chain of display names, or null.
const TrieNode* find_path(const TrieCompressor& b, std::string_view span, const std::vector<std::string>& path) {
  const Trie* t = b.trie_of(span);
  if (!t) return nullptr;
  const Vec<uint32_t>* list = &t->roots;
  const TrieNode* at = nullptr;
  for (const auto& name : path) {
    at = nullptr;
    for (uint32_t c : *list)
      if (name_of(b, t->nodes[c]) == name) at = &t->nodes[c];
    if (!at) return nullptr;
    list = &at->children;
  }
  return at;
}

Vec<uint8_t> encoded(const TrieCompressor& b, std::string_view span) {
  Vec<uint64_t> identity(b.glossary().size());
  for (size_t k = 0; k < identity.size(); ++k) identity[k] = k;
  return binary_trie::encode_trie(*b.trie_of(span), identity);
}

// The builder as the call-tree algorithm states it, with records of one
// node folded: each aggregate's whole path is rebuilt from the parent links
// and walked from the roots. Slow on deep paths; the reference for the
// builder's results.
struct ReferenceBuilder {
  std::vector<std::string> glossary;
  std::map<std::string, uint64_t> gindex;
  std::vector<std::string> files;
  std::map<std::string, uint32_t> findex;
  std::map<std::string, Trie> tries;
  uint64_t pruned = 0;

  uint64_t part(const std::string& s) {
    auto [it, fresh] = gindex.emplace(s, glossary.size());
    if (fresh) glossary.push_back(s);
    return it->second;
  }

  void add(const std::string& span, const AggregateMap& aggs, const FuncNamePool& names, uint64_t threshold) {
    struct Fold {
      TrieCompressor::NodeFold f;
      const SymbolAgg* lead = nullptr;
    };
    std::map<uint32_t, Fold> folds;
    std::vector<uint32_t> touched;
    Trie* t = nullptr;
    for (const auto& [hash, a] : aggs) {
      if (threshold != 0 && a.wall_sum_ns / 1000 < threshold) {
        ++pruned;
        continue;
      }
      if (!t) t = &tries[span];
      Vec<uint32_t> path;
      agg_path(aggs, a, path);
      std::vector<NodeIds> frames;
      for (uint32_t id : path) {
        const String* n = id == 0 ? nullptr : names.name_of(id);
        if (!n) continue;
        NodeIds ids;
        std::string rest = S(*n);
        for (;;) {
          const size_t cut = rest.find("::");
          ids.push_back(part(rest.substr(0, cut)));
          if (cut == std::string::npos) break;
          rest = rest.substr(cut + 2);
        }
        frames.push_back(ids);
      }
      if (frames.empty()) frames.push_back(NodeIds{part("")});
      uint32_t at = UINT32_MAX;
      for (const NodeIds& ids : frames) {
        Vec<uint32_t>& list = at == UINT32_MAX ? t->roots : t->nodes[at].children;
        size_t pos = 0;
        while (pos < list.size() && ids_less(t->nodes[list[pos]].ids, ids)) ++pos;
        if (pos < list.size() && t->nodes[list[pos]].ids == ids) {
          at = list[pos];
          continue;
        }
        const uint32_t idx = uint32_t(t->nodes.size());
        list.insert(list.begin() + pos, idx);
        t->nodes.emplace_back();
        t->nodes.back().ids = ids;
        at = idx;
      }
      auto [it, fresh] = folds.try_emplace(at);
      if (fresh) touched.push_back(at);
      TrieCompressor::NodeFold& f = it->second.f;
      f.count = sat_add(f.count, a.count);
      f.wall_sum_ns = sat_add(f.wall_sum_ns, a.wall_sum_ns);
      f.wall_min_ns = std::min(f.wall_min_ns, a.wall_min_ns);
      f.wall_max_ns = std::max(f.wall_max_ns, a.wall_max_ns);
      f.cpu_sum_ns = sat_add(f.cpu_sum_ns, a.cpu_sum_ns);
      f.cpu_min_ns = std::min(f.cpu_min_ns, a.cpu_min_ns);
      f.cpu_max_ns = std::max(f.cpu_max_ns, a.cpu_max_ns);
      if (!it->second.lead || a.wall_sum_ns > f.lead_wall_sum_ns ||
          (a.wall_sum_ns == f.lead_wall_sum_ns && hash < f.lead_frame_hash)) {
        it->second.lead = &a;
        f.lead_wall_sum_ns = a.wall_sum_ns;
        f.lead_frame_hash = hash;
      }
    }
    for (uint32_t node : touched) {
      const Fold& fo = folds[node];
      FunctionData fd;
      if (fo.lead->file) {
        auto [it, fresh] = findex.emplace(S(*fo.lead->file), uint32_t(files.size()));
        if (fresh) files.push_back(S(*fo.lead->file));
        fd.file_id = it->second;
      }
      fd.line = fo.lead->line;
      for (const auto& kv : fo.lead->meta) fd.metadata.emplace(kv.first, kv.second);
      fd.func_flags = fo.lead->func_flags;
      fd.count = uint32_t(std::min<uint64_t>(fo.f.count, UINT32_MAX));
      fd.wall_total_us = fo.f.wall_sum_ns / 1000;
      fd.wall_min_us = fo.f.wall_min_ns == kU64Max ? 0 : fo.f.wall_min_ns / 1000;
      fd.wall_max_us = fo.f.wall_max_ns / 1000;
      fd.cpu_total_us = fo.f.cpu_sum_ns / 1000;
      fd.cpu_min_us = fo.f.cpu_min_ns == kU64Max ? 0 : fo.f.cpu_min_ns / 1000;
      fd.cpu_max_us = fo.f.cpu_max_ns / 1000;
      t->nodes[node].function_data = fd;
    }
  }
};

void expect_same_as_reference(const TrieCompressor& b, const ReferenceBuilder& ref) {
  EXPECT_EQ(glossary_texts(b), ref.glossary);
  std::vector<std::string> files;
  for (const auto& f : b.files()) files.push_back(S(f));
  EXPECT_EQ(files, ref.files);
  EXPECT_EQ(b.pruned_count(), ref.pruned);
  ASSERT_EQ(b.tries().size(), ref.tries.size());
  Vec<uint64_t> identity(ref.glossary.size());
  for (size_t k = 0; k < identity.size(); ++k) identity[k] = k;
  for (const auto& [span, trie] : ref.tries) {
    ASSERT_NE(b.trie_of(span), nullptr) << span;
    EXPECT_EQ(encoded(b, span), binary_trie::encode_trie(trie, identity)) << span;
  }
}

}  // namespace

TEST(CalltreeThreshold, ValueRules) {
  struct Case {
    const char* value;
    uint64_t want;
  };
  const Case cases[] = {
      {nullptr, 100},
      {"250", 250},
      {"+250", 250},
      {"0", 0},
      {"+0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 100},
      {"100000000000000000000", 100},
      {"", 100},
      {"+", 100},
      {"-", 100},
      {"-1", 100},
      {"++1", 100},
      {" 250", 100},
      {"250 ", 100},
      {"1e3", 100},
      {"0x10", 100},
      {"\xFF", 100},
      {"\xD9\xA3", 100},  // ARABIC-INDIC DIGIT THREE is not a decimal digit here
  };
  for (const Case& c : cases) EXPECT_EQ(parse_calltree_threshold(c.value), c.want) << (c.value ? c.value : "unset");
}

TEST(TrieCompressor, ThresholdPrunesAndCounts) {
  Profile p;
  const uint64_t run = p.add(std::nullopt, "run", 5000000);
  p.add(run, "below", 99999);  // 99 µs
  p.add(run, "exact", 100000);
  TrieCompressor b(100);
  b.add_to_trie("main", p.aggs, p.names);
  EXPECT_EQ(b.pruned_count(), 1u);
  EXPECT_NE(find_path(b, "main", {"run", "exact"}), nullptr);
  EXPECT_EQ(find_path(b, "main", {"run", "below"}), nullptr);
  for (const auto& e : b.glossary()) EXPECT_NE(S(e.text), "below");  // nothing of it is interned

  // A kept call below a pruned caller still gets the caller's node, without figures.
  Profile q;
  const uint64_t quick = q.add(std::nullopt, "quick", 10);
  q.add(quick, "slow", 900000);
  TrieCompressor c(100);
  c.add_to_trie("main", q.aggs, q.names);
  const TrieNode* caller = find_path(c, "main", {"quick"});
  ASSERT_NE(caller, nullptr);
  EXPECT_FALSE(caller->function_data);
  EXPECT_TRUE(find_path(c, "main", {"quick", "slow"})->function_data);
}

TEST(TrieCompressor, SpansWithoutKeptRecordsHaveNoTree) {
  Profile p;
  p.add(std::nullopt, "tiny", 10);
  AggregateMap none;
  TrieCompressor b(100);
  b.add_to_trie("pruned", p.aggs, p.names);
  b.add_to_trie("empty", none, p.names);
  EXPECT_TRUE(b.tries().empty());
  EXPECT_EQ(b.pruned_count(), 1u);
  EXPECT_TRUE(b.glossary().empty());
}

TEST(TrieCompressor, ProcessThresholdDefault) {
  if (std::getenv("ZORVANTA_CALLTREE_THRESHOLD_US")) GTEST_SKIP() << "threshold set in the environment";
  EXPECT_EQ(calltree_threshold_us(), 100u);
  Profile p;
  p.add(std::nullopt, "a", 99999);
  p.add(std::nullopt, "b", 100000);
  TrieCompressor b;
  b.add_to_trie("main", p.aggs, p.names);
  EXPECT_EQ(b.pruned_count(), 1u);
}

TEST(TrieCompressor, OpenCallWithThresholdZero) {
  Profile p;
  const uint64_t h = p.add(std::nullopt, "open", 0, 0);
  ASSERT_EQ(p[h].wall_min_ns, kU64Max);
  TrieCompressor b(0);
  b.add_to_trie("main", p.aggs, p.names);
  const TrieNode* n = find_path(b, "main", {"open"});
  ASSERT_TRUE(n && n->function_data);
  const FunctionData& f = *n->function_data;
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(f.wall_total_us, 0u);
  EXPECT_EQ(f.wall_min_us, 0u);
  EXPECT_EQ(f.cpu_min_us, 0u);
  EXPECT_EQ(b.pruned_count(), 0u);
}

TEST(TrieCompressor, FiguresInMicroseconds) {
  Profile p;
  const uint64_t h = p.add(std::nullopt, "f", 5500, 2);
  SymbolAgg& a = p[h];
  a.wall_min_ns = 1999;
  a.wall_max_ns = 3501;
  a.cpu_sum_ns = 4999;
  a.cpu_min_ns = 999;
  a.cpu_max_ns = 4000;
  a.count = uint64_t{1} << 33;  // the record's count is capped, the averages use the full count
  a.allocated_bytes = 10, a.net_bytes = 4, a.allocation_count = 3, a.peak_net_bytes = 8, a.freed_bytes = 6;
  a.func_flags = 0x40;
  a.line = 12;
  a.file = make_shared_text("/app/f.php");
  TrieCompressor b(0);
  b.add_to_trie("main", p.aggs, p.names);
  const FunctionData& f = *find_path(b, "main", {"f"})->function_data;
  EXPECT_EQ(f.wall_total_us, 5u);
  EXPECT_EQ(f.wall_avg_us, 0u);
  EXPECT_EQ(f.wall_min_us, 1u);
  EXPECT_EQ(f.wall_max_us, 3u);
  EXPECT_EQ(f.cpu_total_us, 4u);
  EXPECT_EQ(f.cpu_min_us, 0u);
  EXPECT_EQ(f.cpu_max_us, 4u);
  EXPECT_EQ(f.count, UINT32_MAX);
  EXPECT_EQ(f.allocated_bytes, 10u);
  EXPECT_EQ(f.peak_net_bytes, 8u);
  EXPECT_EQ(f.func_flags, 0x40u);
  EXPECT_EQ(f.line, 12u);
  EXPECT_EQ(f.file_id, 0u);
  EXPECT_EQ(f.frame_hash, h);
  ASSERT_EQ(b.files().size(), 1u);
  EXPECT_EQ(S(b.files()[0]), "/app/f.php");

  Profile q;
  q.add(std::nullopt, "g", 5500, 2);
  TrieCompressor c(0);
  c.add_to_trie("main", q.aggs, q.names);
  EXPECT_EQ(find_path(c, "main", {"g"})->function_data->wall_avg_us, 2u);  // 5500 / 2 / 1000
}

TEST(TrieCompressor, NamesBecomeFramesByFunctionIds) {
  struct Case {
    std::vector<const char*> path;        // display names, outermost first; "" = id 0
    std::vector<std::string> want_nodes;  // node names (parts joined with "::"), outermost first
    std::vector<std::vector<std::string>> want_parts;
  };
  const Case cases[] = {
      {{"run", "App\\Db::query"}, {"run", "App\\Db::query"}, {{"run"}, {"App\\Db", "query"}}},
      // a name holding "~" stays one frame
      {{"main", "a~b"}, {"main", "a~b"}, {{"main"}, {"a~b"}}},
      {{"A:::b"}, {"A:::b"}, {{"A", ":b"}}},
      {{"C::"}, {"C::"}, {{"C", ""}}},
      {{"::x"}, {"::x"}, {{"", "x"}}},
      // id 0 names no frame
      {{"main", "", "f"}, {"main", "f"}, {{"main"}, {"f"}}},
      // a path without any named function is one empty name
      {{""}, {""}, {{""}}},
  };
  for (const Case& c : cases) {
    Profile p;
    std::optional<uint64_t> parent;
    for (const char* name : c.path) parent = p.add(parent, name, 1000000);
    TrieCompressor b(0);
    b.add_to_trie("s", p.aggs, p.names);
    const Trie* t = b.trie_of("s");
    ASSERT_NE(t, nullptr);
    const TrieNode* n = find_path(b, "s", c.want_nodes);
    ASSERT_NE(n, nullptr) << c.want_nodes.back();
    EXPECT_TRUE(n->children.empty());
    // walk down once more to compare the parts of each level
    const Vec<uint32_t>* list = &t->roots;
    for (const auto& parts : c.want_parts) {
      ASSERT_EQ(list->size(), 1u);
      const TrieNode& node = t->nodes[(*list)[0]];
      std::vector<std::string> got;
      for (uint64_t id : node.ids) got.push_back(S(b.glossary()[id].text));
      EXPECT_EQ(got, parts);
      list = &node.children;
    }
  }

  // An id unknown to the pool is skipped like id 0.
  Profile p;
  const uint64_t m = p.add(std::nullopt, "main", 1000000);
  const uint64_t ghost = p.add_id(m, 4000, 1000000);
  p.add(ghost, "leaf", 1000000);
  TrieCompressor b(0);
  b.add_to_trie("s", p.aggs, p.names);
  EXPECT_NE(find_path(b, "s", {"main", "leaf"}), nullptr);
  EXPECT_EQ(b.trie_of("s")->nodes.size(), 2u);
}

TEST(TrieCompressor, SiblingsSortedAndSharedInterning) {
  Profile p;
  const uint64_t run = p.add(std::nullopt, "run", 1000000);
  p.add(run, "App\\Db::query", 1000000);
  p.add(run, "strlen", 1000000);
  p[run].file = make_shared_text("/a.php");
  TrieCompressor b(0);
  b.add_to_trie("one", p.aggs, p.names);
  b.add_to_trie("two", p.aggs, p.names);
  EXPECT_EQ(b.glossary().size(), 4u);  // run, App\Db, query, strlen: shared by both spans
  EXPECT_EQ(b.files().size(), 1u);
  for (const char* span : {"one", "two"}) {
    const Trie& t = *b.trie_of(span);
    ASSERT_EQ(t.roots.size(), 1u);
    const TrieNode& root = t.nodes[t.roots[0]];
    EXPECT_EQ(name_of(b, root), "run");
    EXPECT_EQ(root.function_data->file_id, 0u);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_TRUE(ids_less(t.nodes[root.children[0]].ids, t.nodes[root.children[1]].ids));
  }
}

TEST(TrieCompressor, RecordsEndingOnOneNodeAreFolded) {
  // Two aggregates of one call path that differ by metadata (two frame
  // hashes) end on the same node: both are kept, folded into one record.
  Profile p;
  const uint64_t run = p.add(std::nullopt, "run", 9000000);
  const uint64_t q1 = p.add(run, "PDO::query", 3000000, 2);
  const uint64_t q2 = p.add(run, "PDO::query", 5000000, 3);
  p[q1].wall_min_ns = 1000000, p[q1].wall_max_ns = 2000000;
  p[q2].wall_min_ns = 1500000, p[q2].wall_max_ns = 1800000;
  p[q1].cpu_sum_ns = 700000, p[q1].cpu_min_ns = 100000, p[q1].cpu_max_ns = 600000;
  p[q1].allocated_bytes = 100, p[q1].peak_net_bytes = 70, p[q1].freed_bytes = 1;
  p[q2].allocated_bytes = UINT64_MAX, p[q2].peak_net_bytes = 50, p[q2].freed_bytes = 2;
  p[q1].meta.emplace("query", "SELECT 1");
  p[q1].func_flags = 1;
  p[q1].file = make_shared_text("/one.php");
  p[q1].line = 10;
  p[q2].meta.emplace("query", "SELECT 2");
  p[q2].func_flags = 2;
  p[q2].line = 20;
  p[q2].file = make_shared_text("/two.php");
  TrieCompressor b(0);
  b.add_to_trie("main", p.aggs, p.names);
  const TrieNode* n = find_path(b, "main", {"run", "PDO::query"});
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(b.trie_of("main")->nodes[b.trie_of("main")->roots[0]].children.size(), 1u);
  const FunctionData& f = *n->function_data;
  EXPECT_EQ(f.count, 5u);
  EXPECT_EQ(f.wall_total_us, 8000u);
  EXPECT_EQ(f.wall_min_us, 1000u);
  EXPECT_EQ(f.wall_max_us, 2000u);
  EXPECT_EQ(f.wall_avg_us, 1600u);
  EXPECT_EQ(f.cpu_total_us, 700u);  // q2 measured no CPU: its initial minimum does not count
  EXPECT_EQ(f.cpu_min_us, 100u);
  EXPECT_EQ(f.cpu_max_us, 600u);
  EXPECT_EQ(f.allocated_bytes, UINT64_MAX);  // saturating
  EXPECT_EQ(f.freed_bytes, 3u);
  EXPECT_EQ(f.peak_net_bytes, 70u);  // the largest peak
  // location, metadata and flags of the aggregate with the larger wall total
  EXPECT_EQ(f.metadata.at("query"), "SELECT 2");
  EXPECT_EQ(f.func_flags, 2u);
  EXPECT_EQ(f.line, 20u);
  ASSERT_EQ(b.files().size(), 1u);
  EXPECT_EQ(S(b.files()[*f.file_id]), "/two.php");
  EXPECT_EQ(f.frame_hash, q2);

  // Equal wall totals: the smaller frame hash leads, whatever the visit order.
  Profile t;
  const uint64_t a = t.add(std::nullopt, "f", 4000000);
  const uint64_t c = t.add(std::nullopt, "f", 4000000);
  t[a].meta.emplace("k", "a");
  t[c].meta.emplace("k", "c");
  TrieCompressor tb(0);
  tb.add_to_trie("main", t.aggs, t.names);
  const FunctionData& g = *find_path(tb, "main", {"f"})->function_data;
  EXPECT_EQ(g.metadata.at("k"), a < c ? "a" : "c");
  EXPECT_EQ(g.count, 2u);
}

TEST(TrieCompressor, SecondAddOfASpanFoldsIntoTheSameTree) {
  Profile p;
  p.add(std::nullopt, "f", 2000000);
  Profile q;
  const uint64_t h = q.add(std::nullopt, "f", 3000000);
  q[h].meta.emplace("k", "later");
  TrieCompressor b(0);
  b.add_to_trie("main", p.aggs, p.names);
  b.add_to_trie("main", q.aggs, q.names);
  const FunctionData& f = *find_path(b, "main", {"f"})->function_data;
  EXPECT_EQ(f.count, 2u);
  EXPECT_EQ(f.wall_total_us, 5000u);
  EXPECT_EQ(f.metadata.at("k"), "later");
}

TEST(TrieCompressor, SameResultAsThePathByPathAlgorithm) {
  std::mt19937_64 rng(42);
  const char* kNames[] = {"main", "App\\Db::query", "strlen", "a~b", "A:::b", "C::", "{closure}", "Foo::bar",
                          "Foo::baz", "x"};
  const char* kFiles[] = {"/a.php", "/b.php", "/c.php"};
  for (int round = 0; round < 20; ++round) {
    Profile p;
    for (const char* n : kNames) p.names.intern(n);
    std::vector<uint64_t> hashes;
    const int n = 50 + int(rng() % 400);
    for (int k = 0; k < n; ++k) {
      std::optional<uint64_t> parent;
      const uint64_t pick = rng() % 10;
      if (!hashes.empty() && pick < 8) parent = hashes[rng() % hashes.size()];
      if (pick == 9) parent = rng();  // a caller that is not in the table
      uint32_t id = 1 + uint32_t(rng() % std::size(kNames));
      if (rng() % 15 == 0) id = 0;
      if (rng() % 20 == 0) id = 777;  // unknown to the pool
      const uint64_t wall = rng() % 300000;
      const uint64_t h = p.add_id(parent, id, wall, 1 + rng() % 3);
      SymbolAgg& a = p[h];
      if (rng() % 2) a.file = make_shared_text(kFiles[rng() % 3]);
      if (rng() % 2) a.line = uint32_t(rng() % 100);
      if (rng() % 3 == 0) a.meta.emplace("query", std::to_string(rng() % 4).c_str());
      if (rng() % 4 == 0) a.cpu_sum_ns = rng() % 10000, a.cpu_min_ns = 5, a.cpu_max_ns = 9000;
      a.func_flags = uint32_t(rng() % 3);
      hashes.push_back(h);
    }
    // the same function twice on one path: equal names end on one node
    for (uint64_t threshold : {uint64_t{0}, uint64_t{100}}) {
      TrieCompressor b(threshold);
      ReferenceBuilder ref;
      b.add_to_trie("s1", p.aggs, p.names);
      ref.add("s1", p.aggs, p.names, threshold);
      b.add_to_trie("s2", p.aggs, p.names);
      ref.add("s2", p.aggs, p.names, threshold);
      expect_same_as_reference(b, ref);
    }
  }
}

TEST(TrieCompressor, DeepRecursionIsLinearAndExact) {
  // f -> f -> ... 20000 levels: one aggregate per level, each on its own node.
  constexpr int kDepth = 20000;
  Profile p;
  std::optional<uint64_t> parent;
  for (int k = 0; k < kDepth; ++k) parent = p.add(parent, k % 2 ? "A::f" : "g", 200000 + k);
  TrieCompressor b(0);
  b.add_to_trie("deep", p.aggs, p.names);
  const Trie& t = *b.trie_of("deep");
  ASSERT_EQ(t.nodes.size(), size_t(kDepth));
  uint32_t at = t.roots[0];
  int depth = 1;
  while (!t.nodes[at].children.empty()) {
    ASSERT_EQ(t.nodes[at].children.size(), 1u);
    ASSERT_TRUE(t.nodes[at].function_data);
    EXPECT_EQ(t.nodes[at].function_data->wall_total_us, uint64_t(200 + (depth - 1) / 1000));
    at = t.nodes[at].children[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  b.optimize_glossary_by_frequency();
  auto back = binary_trie::decode_trie(encoded(b, "deep"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().nodes.size(), size_t(kDepth));

  // Against the path-by-path algorithm on a shallower chain (it is quadratic).
  Profile q;
  std::optional<uint64_t> caller;
  for (int k = 0; k < 1500; ++k) caller = q.add(caller, k % 3 ? "A::f" : "g", 150000);
  TrieCompressor c(100);
  ReferenceBuilder ref;
  c.add_to_trie("deep", q.aggs, q.names);
  ref.add("deep", q.aggs, q.names, 100);
  expect_same_as_reference(c, ref);
}

TEST(GlossaryRenumbering, ByUseThenFirstSeen) {
  // Parts used by 1, 3 and 3 nodes (old ids 0, 1, 2) get the new ids 2, 0, 1.
  Profile p;
  const uint64_t r = p.add(std::nullopt, "rare", 1000000);  // old id 0
  const uint64_t x = p.add(r, "X::Y", 1000000);               // X = 1, Y = 2
  p.add(x, "X", 1000000);
  p.add(x, "Y", 1000000);
  TrieCompressor b(0);
  b.add_to_trie("s", p.aggs, p.names);
  ASSERT_EQ(glossary_texts(b), (std::vector<std::string>{"rare", "X", "Y"}));
  b.optimize_glossary_by_frequency();
  EXPECT_EQ(glossary_texts(b), (std::vector<std::string>{"X", "Y", "rare"}));
  const TrieNode* xy = find_path(b, "s", {"rare", "X::Y"});
  ASSERT_NE(xy, nullptr);
  EXPECT_EQ(xy->ids, (NodeIds{0, 1}));
  EXPECT_NE(find_path(b, "s", {"rare", "X::Y", "Y"}), nullptr);

  // A::A adds two uses of A.
  Profile q;
  q.add(std::nullopt, "B", 1000000);
  q.add(std::nullopt, "A::A", 1000000);
  TrieCompressor c(0);
  c.add_to_trie("s", q.aggs, q.names);
  c.optimize_glossary_by_frequency();
  EXPECT_EQ(S(c.glossary()[0].text), "A");

  TrieCompressor empty(0);
  empty.optimize_glossary_by_frequency();
  EXPECT_TRUE(empty.glossary().empty());
}

TEST(GlossaryRenumbering, RootsKeepTheirOrderChildrenAreResorted) {
  // First seen: "a" (old 0), "b" (old 1), "m" (old 2); the three adds to one
  // span fix that order. "b" is used most and becomes 0, "a" becomes 1.
  // Roots a, b keep their order; the children a, b of m swap.
  Profile p;
  const uint64_t a = p.add(std::nullopt, "a", 1000000);
  const uint64_t b = p.add(std::nullopt, "b", 1000000);
  p.add(b, "b", 1000000);
  const uint64_t m = p.add(b, "m", 1000000);
  p.add(m, "b", 1000000);
  p.add(m, "a", 1000000);
  AggregateMap first, second, rest = p.aggs;
  first.emplace(a, p[a]);
  second.emplace(b, p[b]);
  rest.erase(a);
  TrieCompressor builder(0);
  builder.add_to_trie("s", first, p.names);
  builder.add_to_trie("s", second, p.names);
  builder.add_to_trie("s", rest, p.names);
  ASSERT_EQ(glossary_texts(builder), (std::vector<std::string>{"a", "b", "m"}));
  const Trie& before = *builder.trie_of("s");
  ASSERT_EQ(name_of(builder, before.nodes[before.roots[0]]), "a");
  const TrieNode* mnode = find_path(builder, "s", {"b", "m"});
  ASSERT_NE(mnode, nullptr);
  ASSERT_EQ(name_of(builder, before.nodes[mnode->children[0]]), "a");

  builder.optimize_glossary_by_frequency();
  EXPECT_EQ(glossary_texts(builder), (std::vector<std::string>{"b", "a", "m"}));
  const Trie& t = *builder.trie_of("s");
  EXPECT_EQ(name_of(builder, t.nodes[t.roots[0]]), "a");  // roots keep their order
  EXPECT_EQ(name_of(builder, t.nodes[t.roots[1]]), "b");
  mnode = find_path(builder, "s", {"b", "m"});
  ASSERT_NE(mnode, nullptr);
  EXPECT_EQ(name_of(builder, t.nodes[mnode->children[0]]), "b");  // children re-sorted
  EXPECT_EQ(name_of(builder, t.nodes[mnode->children[1]]), "a");
  // every record is still where it was
  for (const auto& path : std::vector<std::vector<std::string>>{{"a"}, {"b"}, {"b", "b"}, {"b", "m", "a"}})
    EXPECT_TRUE(find_path(builder, "s", path)->function_data);
}
