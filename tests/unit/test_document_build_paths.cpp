// The ways the document build can take that must not show in its bytes:
// copies of the aggregate table, tree arenas in any order,
// later adds to a span that already has a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "serialization/binary_trie.h"
#include "serialization/trie_compressor.h"
#include "aggregate_fixture.h"

using namespace zv;
using zv::test::Profile;

namespace {

// A random profile: call paths up to a few dozen levels, shared callers,
// repeated names, files, lines, metadata, some callers missing from the
// table and ids the pool does not know.
Profile random_profile(uint64_t seed, int size) {
  std::mt19937_64 rng(seed);
  Profile p;
  const char* kNames[] = {"main", "App\\Db::query", "strlen", "A::B::C", "{closure}", "Foo::bar", "Foo::baz", "x"};
  for (const char* n : kNames) p.names.intern(n);
  const SharedText files[] = {make_shared_text("/a.php"), make_shared_text("/b.php")};
  std::vector<uint64_t> hashes;
  for (int k = 0; k < size; ++k) {
    std::optional<uint64_t> parent;
    const uint64_t pick = rng() % 20;
    if (!hashes.empty() && pick < 17) parent = hashes[hashes.size() - 1 - rng() % std::min<size_t>(hashes.size(), 8)];
    if (pick == 19) parent = rng();  // a caller that is not in the table
    uint32_t id = 1 + uint32_t(rng() % std::size(kNames));
    if (rng() % 25 == 0) id = 0;
    if (rng() % 30 == 0) id = 900;  // unknown to the pool
    const uint64_t h = p.add_id(parent, id, 50000 + rng() % 300000, 1 + rng() % 3);
    SymbolAgg& a = p[h];
    if (rng() % 3) a.file = files[rng() % 2];
    if (rng() % 2) a.line = uint32_t(rng() % 100);
    if (rng() % 5 == 0) a.meta.emplace("query", std::to_string(rng() % 3).c_str());
    a.cpu_sum_ns = rng() % 20000;
    hashes.push_back(h);
  }
  return p;
}

std::vector<uint8_t> document(TrieCompressor& b) {
  b.optimize_glossary_by_frequency();
  const Vec<uint8_t> doc = to_msgpack_with_histogram(b, DocumentInputs{});
  return std::vector<uint8_t>(doc.begin(), doc.end());
}

// Each node as its path of names and figures, in pre-order, with a check
// that every child list (the root list when `sorted_roots`) is in sibling
// order.
std::vector<std::string> outline(const TrieCompressor& b, std::string_view span, bool sorted_roots) {
  const Trie& t = *b.trie_of(span);
  std::vector<std::string> out;
  struct Open {
    uint32_t node;
    std::string path;
  };
  std::vector<Open> stack;
  auto push_list = [&](const Vec<uint32_t>& list, const std::string& path) {
    for (size_t k = 1; k < list.size() && (sorted_roots || !path.empty()); ++k)
      EXPECT_TRUE(ids_less(t.nodes[list[k - 1]].ids, t.nodes[list[k]].ids)) << path;
    for (size_t k = list.size(); k-- > 0;) stack.push_back({list[k], path});
  };
  push_list(t.roots, "");
  while (!stack.empty()) {
    Open o = stack.back();
    stack.pop_back();
    const TrieNode& n = t.nodes[o.node];
    std::string path = o.path + "/";
    for (size_t k = 0; k < n.ids.size(); ++k) path += (k ? "::" : "") + std::string(b.glossary()[n.ids[k]].text);
    std::string line = path;
    if (n.function_data)
      line += " " + std::to_string(n.function_data->count) + " " + std::to_string(n.function_data->wall_total_us);
    out.push_back(line);
    push_list(n.children, path);
  }
  return out;
}

}  // namespace

TEST(DocumentBuildPaths, CopiesOfTheTableGiveTheSameBytes) {
  // Copies list the aggregates in one order, at other addresses, with caller
  // pointers into each copy: the builder's position index is keyed by
  // address, and the tree and its bytes must not show it.
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const Profile p = random_profile(seed, 300 + int(seed) * 40);
    const AggregateMap one = zv::test::relinked_copy(p.aggs), two = zv::test::relinked_copy(p.aggs);
    for (uint64_t threshold : {uint64_t{0}, uint64_t{100}}) {
      TrieCompressor first(threshold), second(threshold);
      for (const char* span : {"a", "b"}) {
        first.add_to_trie(span, one, p.names);
        second.add_to_trie(span, two, p.names);
      }
      EXPECT_EQ(document(second), document(first)) << seed << "/" << threshold;
    }
  }
}

TEST(DocumentBuildPaths, ArenaOrderDoesNotChangeTheTreeBytes) {
  const Profile p = random_profile(99, 600);
  TrieCompressor b(0);
  b.add_to_trie("s", p.aggs, p.names);
  const Trie& built = *b.trie_of("s");
  Vec<uint64_t> table(b.glossary().size());
  for (size_t k = 0; k < table.size(); ++k) table[k] = table.size() - 1 - k;
  const Vec<uint8_t> want = binary_trie::encode_trie(built, table);

  // The same tree with the arena reversed: every child before its parent.
  const uint32_t n = uint32_t(built.nodes.size());
  auto moved = [&](uint32_t i) { return n - 1 - i; };
  Trie reversed;
  reversed.nodes.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    TrieNode& to = reversed.nodes[moved(i)];
    to = built.nodes[i];
    for (uint32_t& c : to.children) c = moved(c);
  }
  for (uint32_t r : built.roots) reversed.roots.push_back(moved(r));
  EXPECT_EQ(binary_trie::encode_trie(reversed, table), want);

  // A node listed under two parents is written under both, as a walk from
  // the roots meets it; the same as a tree holding two copies of it.
  Trie shared;
  shared.nodes.resize(3);
  shared.nodes[0].ids = {1};
  shared.nodes[1].ids = {2};
  shared.nodes[2].ids = {3};
  shared.nodes[2].function_data.emplace().wall_total_us = 7;
  shared.nodes[0].children = {2};
  shared.nodes[1].children = {2};
  shared.roots = {0, 1};
  Trie copies = shared;
  copies.nodes.push_back(shared.nodes[2]);
  copies.nodes[1].children = {3};
  const Vec<uint64_t> identity{0, 1, 2, 3};
  EXPECT_EQ(binary_trie::encode_trie(shared, identity), binary_trie::encode_trie(copies, identity));
  auto back = binary_trie::decode_trie(binary_trie::encode_trie(shared, identity));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().nodes.size(), 4u);
}

TEST(DocumentBuildPaths, LaterAddsMergeIntoTheSpansTree) {
  // A part of the table (with the callers of its aggregates), then the whole
  // table: the second add puts new children among the existing ones. The
  // tree (names, calls, wall totals) is the one of adding the whole table
  // first, with every child list in sibling order, also when the glossary
  // was renumbered between the adds.
  const Profile p = random_profile(7, 800);
  std::mt19937_64 rng(3);
  const auto callers = zv::test::caller_hashes(p.aggs);
  std::map<uint64_t, bool> picked;
  for (const auto& [hash, a] : p.aggs) {
    if (rng() % 3) continue;
    for (std::optional<uint64_t> h = hash; h; h = callers.at(*h)) picked[*h] = true;
  }
  const AggregateMap part = zv::test::relinked_copy(p.aggs, [&](uint64_t h) { return picked.count(h) != 0; });
  ASSERT_LT(part.size(), p.aggs.size());

  for (bool renumber_between : {false, true}) {
    TrieCompressor whole_first(0), part_first(0);
    whole_first.add_to_trie("s", p.aggs, p.names);
    whole_first.add_to_trie("s", part, p.names);
    part_first.add_to_trie("s", part, p.names);
    if (renumber_between) part_first.optimize_glossary_by_frequency();
    part_first.add_to_trie("s", p.aggs, p.names);
    // Sibling order follows glossary ids, which follow first use: compare
    // the nodes as sets (outline checks the order of each list). Root
    // lists keep their order through a renumbering.
    std::vector<std::string> want = outline(whole_first, "s", true);
    std::vector<std::string> got = outline(part_first, "s", !renumber_between);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << renumber_between;
    EXPECT_EQ(part_first.trie_of("s")->nodes.size(), whole_first.trie_of("s")->nodes.size()) << renumber_between;
  }
}
