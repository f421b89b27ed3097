// The call-tree byte string ("tb" values): encoder, decoder, failure kinds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "serialization/binary_trie.h"

using namespace zv;
using namespace zv::binary_trie;

namespace {

// Takes ints so that number and character literals can stand in one list; each is cut to its low 8
// bits.
std::vector<uint8_t> V(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }
// Copies a Vec into a std::vector, the type the expected bytes have, so that EXPECT_EQ can compare
// the two.
std::vector<uint8_t> V(const Vec<uint8_t>& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Appends an unlinked node and returns its index; the caller links it through roots or another
// node's children. An index, unlike a reference into nodes, stays good when a later add makes the
// vector grow.
uint32_t add(Trie& t, std::initializer_list<uint64_t> ids, std::optional<FunctionData> fd = std::nullopt) {
  TrieNode n;
  n.ids.assign(ids.begin(), ids.end());
  n.function_data = std::move(fd);
  t.nodes.push_back(std::move(n));
  return static_cast<uint32_t>(t.nodes.size() - 1);
}

// Leaves the other fields at their defaults. The four figures are taken as given, so a test can
// also build sets that contradict themselves, such as one call of 7 with a minimum of 6.
FunctionData calls(uint32_t count, uint64_t total, uint64_t min, uint64_t max) {
  FunctionData fd;
  fd.count = count;
  fd.wall_total_us = total;
  fd.wall_min_us = min;
  fd.wall_max_us = max;
  return fd;
}

// Glossary ids: run = 0, App\Db = 1, query = 2; sorted positions 2, 0, 1.
const std::vector<uint64_t> kTable = {2, 0, 1};

// The root has one id and no figures, the child has two ids and the given figures. Through kTable
// the root's id 0 is written as 2, and the child's ids 1 and 2 as 0 and 1.
Trie run_calls_query(FunctionData child) {
  Trie t;
  const uint32_t root = add(t, {0});
  const uint32_t kid = add(t, {1, 2}, std::move(child));
  t.nodes[root].children.push_back(kid);
  t.roots.push_back(root);
  return t;
}

std::vector<uint8_t> encode(const Trie& t, const std::vector<uint64_t>& table = kTable) {
  return V(encode_trie(t, table));
}

// File and line are left out on purpose: they travel as a pair, so an unset half comes back as 0
// and a plain comparison would fail. The round trip compares them by that rule.
void expect_same_figures(const FunctionData& a, const FunctionData& b) {
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.wall_total_us, b.wall_total_us);
  EXPECT_EQ(a.wall_min_us, b.wall_min_us);
  EXPECT_EQ(a.wall_max_us, b.wall_max_us);
  EXPECT_EQ(a.cpu_total_us, b.cpu_total_us);
  EXPECT_EQ(a.cpu_min_us, b.cpu_min_us);
  EXPECT_EQ(a.cpu_max_us, b.cpu_max_us);
  EXPECT_EQ(a.allocated_bytes, b.allocated_bytes);
  EXPECT_EQ(a.net_bytes, b.net_bytes);
  EXPECT_EQ(a.allocation_count, b.allocation_count);
  EXPECT_EQ(a.peak_net_bytes, b.peak_net_bytes);
  EXPECT_EQ(a.freed_bytes, b.freed_bytes);
  EXPECT_EQ(a.func_flags, b.func_flags);
  EXPECT_EQ(a.metadata, b.metadata);
}

}  // namespace

TEST(BinaryTrie, ByteExamples) {
  FunctionData once = calls(1, 250, 250, 250);
  once.file_id = 0;
  once.line = 12;
  EXPECT_EQ(encode(run_calls_query(once)), V({0x01, 0x04, 0x02, 0x81, 0x00, 0x01, 0x24, 0xFA, 0x01, 0x00, 0x0C}));

  // Two calls cannot be compact, so the flag byte is 04 and four figures follow: count 02, total
  // FA 01, minimum 64 (100), maximum 96 01 (22 + 128 = 150).
  FunctionData twice = calls(2, 250, 100, 150);
  twice.file_id = 0;
  twice.line = 12;
  EXPECT_EQ(encode(run_calls_query(twice)),
            V({0x01, 0x04, 0x02, 0x81, 0x00, 0x01, 0x04, 0x02, 0xFA, 0x01, 0x64, 0x96, 0x01, 0x00, 0x0C}));

  EXPECT_EQ(encode(Trie{}), V({0x00}));

  // An id beyond the table is written as it is.
  Trie beyond;
  // 300 has no position in the three-entry table, so the id itself is written as a varint, low
  // seven bits first: AC 02 = 44 + 2 * 128.
  beyond.roots.push_back(add(beyond, {300}));
  EXPECT_EQ(encode(beyond), V({0x01, 0x00, 0xAC, 0x02}));
}

// Flag bits seen here: 0x01 CPU, 0x02 memory, 0x04 location, 0x08 metadata, 0x10 function flags,
// 0x20 compact. Compact means one call whose total, minimum and maximum agree, for CPU time too
// where it is present; each such triple then shrinks to one number and the count is dropped.
TEST(BinaryTrie, FlagByteAndGroups) {
  struct Case {
    const char* what;
    FunctionData fd;
    std::vector<uint8_t> figures;  // the bytes after the node's header and id
  };
  // Takes the record by value, changes the copy and returns it, so that a table row can adjust
  // single fields in place.
  auto with = [](FunctionData fd, auto f) {
    f(fd);
    return fd;
  };
  const Case cases[] = {
      {"compact, nothing else", calls(1, 7, 7, 7), V({0x20, 0x07})},
      {"one call with unequal min: not compact", calls(1, 7, 6, 7), V({0x00, 0x01, 0x07, 0x06, 0x07})},
      {"zero CPU: no CPU group, still compact", calls(1, 5, 5, 5), V({0x20, 0x05})},
      {"compact with equal CPU",
       with(calls(1, 5, 5, 5), [](FunctionData& f) { f.cpu_total_us = f.cpu_min_us = f.cpu_max_us = 3; }),
       V({0x21, 0x05, 0x03})},
      {"unequal CPU breaks compact",
       with(calls(1, 5, 5, 5), [](FunctionData& f) { f.cpu_total_us = 3, f.cpu_min_us = 2, f.cpu_max_us = 3; }),
       V({0x01, 0x01, 0x05, 0x05, 0x05, 0x03, 0x02, 0x03})},
      {"CPU max alone sets the CPU bit", with(calls(0, 0, 0, 0), [](FunctionData& f) { f.cpu_max_us = 1; }),
       V({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01})},
      {"memory", with(calls(2, 1, 0, 1), [](FunctionData& f) {
         f.allocated_bytes = 1, f.net_bytes = 2, f.allocation_count = 3, f.peak_net_bytes = 4, f.freed_bytes = 5;
       }),
       V({0x02, 0x02, 0x01, 0x00, 0x01, 1, 2, 3, 4, 5})},
      {"line without file", with(calls(1, 1, 1, 1), [](FunctionData& f) { f.line = 9; }), V({0x24, 0x01, 0x00, 0x09})},
      {"file without line", with(calls(1, 1, 1, 1), [](FunctionData& f) { f.file_id = 3; }),
       V({0x24, 0x01, 0x03, 0x00})},
      {"function flags", with(calls(1, 1, 1, 1), [](FunctionData& f) { f.func_flags = 0x80; }),
       V({0x30, 0x01, 0x80, 0x01})},
      {"metadata by key bytes", with(calls(1, 1, 1, 1), [](FunctionData& f) {
         // Inserted out of order on purpose. The output is sorted by key bytes, and since 'Q'
         // (0x51) is below 'q' (0x71), "Query" comes first. An empty value still takes its length
         // byte 0.
         f.metadata.emplace("source", "s");
         f.metadata.emplace("query", "q");
         f.metadata.emplace("Query", "");
       }),
       V({0x28, 0x01, 0x03, 5, 'Q', 'u', 'e', 'r', 'y', 0, 5, 'q', 'u', 'e', 'r', 'y', 1, 'q', 6, 's', 'o', 'u', 'r',
          'c', 'e', 1, 's'})},
  };
  for (const Case& c : cases) {
    Trie t;
    t.roots.push_back(add(t, {0}, c.fd));
    // The part shared by the rows: one root, header 80 (figures, no children, one id), and id 0
    // written as its table position 2.
    std::vector<uint8_t> want = V({0x01, 0x80, 0x02});
    want.insert(want.end(), c.figures.begin(), c.figures.end());
    EXPECT_EQ(encode(t), want) << c.what;
  }
}

// The header has two bits for ids minus one and five for children. A field at its cap (3 or 31)
// announces an extra varint with the rest: 5 ids give 03 and extra 5 - 4 = 1, 40 children give 7C
// and extra 40 - 31 = 9. Exactly at the cap the extra is still written, as 0.
TEST(BinaryTrie, HeaderCapsAndExtraCounts) {
  struct Case {
    size_t ids, children;
    std::vector<uint8_t> prefix;  // root count, header, [extra ids], ...
  };
  const Case cases[] = {
      {3, 0, V({0x01, 0x02})},
      {4, 0, V({0x01, 0x03, 0x00})},
      {5, 0, V({0x01, 0x03, 0x01})},
      {1, 30, V({0x01, 0x78, 0x00})},        // 30 << 2, then the id; no extra count
      {1, 31, V({0x01, 0x7C, 0x00, 0x00})},  // 31 << 2, the id, extra 0
      {1, 40, V({0x01, 0x7C, 0x00, 0x09})},
  };
  for (const Case& c : cases) {
    Trie t;
    TrieNode root;
    for (size_t k = 0; k < c.ids; ++k) root.ids.push_back(0);
    t.nodes.push_back(root);
    t.roots.push_back(0);
    for (size_t k = 0; k < c.children; ++k) {
      const uint32_t kid = add(t, {0});
      // nodes is indexed anew after add, since the append may have moved its elements; the local
      // root was copied in and is no longer the stored node.
      t.nodes[0].children.push_back(kid);
    }
    const auto got = encode(t, {0});
    ASSERT_GE(got.size(), c.prefix.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + c.prefix.size()), c.prefix) << c.ids << "/" << c.children;
    auto back = decode_trie(got);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().nodes[back.value().roots[0]].ids.size(), c.ids);
    EXPECT_EQ(back.value().nodes[back.value().roots[0]].children.size(), c.children);
  }
}

TEST(BinaryTrie, RoundTripOfAMixedTree) {
  // The fixed seed makes the engine give the same numbers on each run, so a failure can be
  // repeated with the same build.
  std::mt19937_64 rng(7);
  Trie t;
  // Three roots, random shapes below, every kind of figure.
  Vec<uint32_t> all;
  for (int r = 0; r < 3; ++r) {
    t.roots.push_back(add(t, {uint64_t(r)}));
    all.push_back(t.roots.back());
  }
  for (int k = 0; k < 400; ++k) {
    // The parent is drawn from the nodes already made, so the links cannot form a loop and each
    // new node has exactly one parent.
    const uint32_t parent = all[rng() % all.size()];
    std::optional<FunctionData> fd;
    if (rng() % 3) {
      FunctionData f = calls(rng() % 3, rng() % 1000, rng() % 100, rng() % 10000);
      if (rng() % 2) f.cpu_total_us = rng() % 50, f.cpu_max_us = rng() % 50;
      if (rng() % 2) f.allocated_bytes = rng(), f.peak_net_bytes = rng() % 7;
      if (rng() % 2) f.file_id = rng() % 4;
      if (rng() % 2) f.line = rng() % 4000;
      if (rng() % 3 == 0) f.metadata.emplace("query", std::to_string(rng()).c_str());
      if (rng() % 3 == 0) f.metadata.emplace("url", "");
      if (rng() % 4 == 0) f.func_flags = uint32_t(rng());
      fd = f;
    }
    const size_t nids = 1 + rng() % 6;
    TrieNode n;
    for (size_t i = 0; i < nids; ++i) n.ids.push_back(rng() % 5);
    n.function_data = fd;
    t.nodes.push_back(n);
    const uint32_t idx = uint32_t(t.nodes.size() - 1);
    t.nodes[parent].children.push_back(idx);
    all.push_back(idx);
  }
  // Reverses the ids (0 becomes 4, 4 becomes 0), so a decoder result that skipped the table would
  // show. The decoded tree holds table positions, hence table[x.ids[i]] in the comparison below.
  const std::vector<uint64_t> table = {4, 3, 2, 1, 0};
  auto back = decode_trie(encode(t, table));
  ASSERT_TRUE(back.ok());
  const Trie& d = back.value();
  ASSERT_EQ(d.nodes.size(), t.nodes.size());
  // Walk both trees side by side in pre-order.
  std::vector<std::pair<uint32_t, uint32_t>> stack;
  ASSERT_EQ(d.roots.size(), t.roots.size());
  // Pushed last to first so that the first root is popped first. Nodes are paired by their place
  // in the tree, not by index, because the decoded tree may number them differently.
  for (size_t k = t.roots.size(); k-- > 0;) stack.emplace_back(t.roots[k], d.roots[k]);
  size_t visited = 0;
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    ++visited;
    const TrieNode& x = t.nodes[a];
    const TrieNode& y = d.nodes[b];
    ASSERT_EQ(x.ids.size(), y.ids.size());
    for (size_t i = 0; i < x.ids.size(); ++i) EXPECT_EQ(table[x.ids[i]], y.ids[i]);
    ASSERT_EQ(x.function_data.has_value(), y.function_data.has_value());
    if (x.function_data) {
      const FunctionData& f = *x.function_data;
      const FunctionData& g = *y.function_data;
      expect_same_figures(f, g);
      const bool loc = f.file_id || f.line;
      EXPECT_EQ(g.file_id, loc ? std::optional<uint32_t>(f.file_id.value_or(0)) : std::nullopt);
      EXPECT_EQ(g.line, loc ? std::optional<uint32_t>(f.line.value_or(0)) : std::nullopt);
      // The average and the frame hash have no place in the byte string, so a decoded record keeps
      // them at 0.
      EXPECT_EQ(g.wall_avg_us, 0u);
      EXPECT_EQ(g.frame_hash, 0u);
    }
    ASSERT_EQ(x.children.size(), y.children.size());
    for (size_t k = x.children.size(); k-- > 0;) stack.emplace_back(x.children[k], y.children[k]);
  }
  EXPECT_EQ(visited, t.nodes.size());
}

// A chain this long would exhaust the stack if the encoder or decoder called itself once per
// level, so both have to keep their own list of pending nodes.
TEST(BinaryTrie, DeepChainNeedsNoMachineStack) {
  constexpr uint32_t kDepth = 200000;
  Trie t;
  t.nodes.resize(kDepth);
  for (uint32_t k = 0; k < kDepth; ++k) {
    t.nodes[k].ids.push_back(k % 3);
    if (k + 1 < kDepth) t.nodes[k].children.push_back(k + 1);
  }
  t.nodes[kDepth - 1].function_data = calls(1, 1, 1, 1);
  t.roots.push_back(0);
  const auto bytes = encode(t, {0, 1, 2});
  // One byte for the root count, header and id for each inner node, and four bytes for the last:
  // header, id, flag byte and the single compact figure. That is 1 + 2 * 199999 + 4 = 400003.
  EXPECT_EQ(bytes.size(), 1 + 2 * (kDepth - 1) + 4);
  auto back = decode_trie(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().nodes.size(), kDepth);
  // The decoded ids are already final positions. With an empty table each id lies beyond it and is
  // written unchanged, so the same bytes must come out.
  EXPECT_EQ(V(encode_trie(back.value(), {})), bytes);
}

// Three outcomes are told apart: data that stops inside a value, a varint with too many bytes, and
// text that is not UTF-8. The record sets each optional group, so the prefixes cut through all of
// them.
TEST(BinaryTrieDecoding, EveryFailureKind) {
  FunctionData rich = calls(3, 900, 100, 500);
  rich.cpu_total_us = 40, rich.cpu_min_us = 1, rich.cpu_max_us = 30;
  rich.allocated_bytes = 1 << 20;
  rich.file_id = 2, rich.line = 77;
  rich.metadata.emplace("query", "SELECT 1");
  rich.func_flags = 5;
  const auto full = encode(run_calls_query(rich));
  ASSERT_TRUE(decode_trie(full).ok());
  // Every byte is needed: each strict prefix ends inside some value.
  for (size_t n = 0; n < full.size(); ++n) {
    auto d = decode_trie(std::vector<uint8_t>(full.begin(), full.begin() + n));
    ASSERT_FALSE(d.ok()) << n;
    EXPECT_EQ(d.failure().kind, DecodeError::DataEnded) << n;
  }
  std::vector<uint8_t> trailing = full;
  trailing.push_back(0xEE);  // ignored
  EXPECT_TRUE(decode_trie(trailing).ok());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    DecodeError kind;
  };
  // Ten bytes with the continuation bit set and an eleventh after them; a 64-bit value needs ten
  // varint bytes at most.
  const std::vector<uint8_t> ten = V({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The huge counts are 2^64 - 1, which is a well-formed varint. They must fail because the data
  // runs out, so a decoder may not reserve room for a count before it has read the nodes or ids.
  const Case cases[] = {
      {"root count too long", ten, DecodeError::VarintTooLong},
      {"id too long", cat(V({0x01, 0x00}), ten), DecodeError::VarintTooLong},
      {"figure too long", cat(V({0x01, 0x80, 0x00, 0x20}), ten), DecodeError::VarintTooLong},
      {"huge root count", V({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}),
       DecodeError::DataEnded},
      {"huge extra child count", V({0x01, 0x7C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       DecodeError::DataEnded},
      {"huge extra id count", V({0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}),
       DecodeError::DataEnded},
      {"metadata key beyond the data", V({0x01, 0x80, 0x00, 0x28, 0x01, 0x01, 0x05, 'a'}), DecodeError::DataEnded},
      {"metadata key invalid", V({0x01, 0x80, 0x00, 0x28, 0x01, 0x01, 0x01, 0xFF, 0x00}), DecodeError::InvalidText},
      {"metadata value invalid", V({0x01, 0x80, 0x00, 0x28, 0x01, 0x01, 0x01, 'k', 0x02, 0xC3, 0x28}),
       DecodeError::InvalidText},
      {"no header byte", V({0x01}), DecodeError::DataEnded},
      {"no flag byte", V({0x01, 0x80, 0x00}), DecodeError::DataEnded},
  };
  for (const Case& c : cases) {
    auto d = decode_trie(c.bytes);
    ASSERT_FALSE(d.ok()) << c.what;
    EXPECT_EQ(d.failure().kind, c.kind) << c.what;
  }
}

// The flag byte is DC: the unknown bits C0 plus location, metadata and function flags. Bit 0x20 is
// clear, so count, total, minimum and maximum come first, then file and line, the pairs, and the
// function flags last.
TEST(BinaryTrieDecoding, RecordDetails) {
  // Unknown flag bits are ignored; 32-bit fields keep their low 32 bits; a
  // repeated metadata key keeps the later value.
  auto d = decode_trie(V({0x01, 0x80, 0x00, 0xC0 | 0x08 | 0x04 | 0x10, 0x80, 0x80, 0x80, 0x80, 0x10, 0x05, 0x01,
                          0x05, 0x82, 0x80, 0x80, 0x80, 0x10, 0x03, 0x02, 0x01, 'k', 0x01, 'a', 0x01, 'k', 0x01,
                          'b', 0x07}));
  ASSERT_TRUE(d.ok());
  const FunctionData& f = *d.value().nodes[0].function_data;
  EXPECT_EQ(f.count, 0u);  // 2^32 truncated
  EXPECT_EQ(f.wall_total_us, 5u);
  // The varint 82 80 80 80 10 is 2^32 + 2, of which the low 32 bits are 2.
  EXPECT_EQ(f.file_id, 2u);
  EXPECT_EQ(f.line, 3u);
  ASSERT_EQ(f.metadata.size(), 1u);
  EXPECT_EQ(f.metadata.begin()->second, "b");
  EXPECT_EQ(f.func_flags, 7u);
}

TEST(BinaryTrieDecoding, DecodeNodeReadsOneSubtree) {
  FunctionData once = calls(1, 250, 250, 250);
  const auto bytes = encode(run_calls_query(once));
  // Skips the root count, which is one byte here because the count is 1; decode_node expects to
  // start at a header byte.
  Reader r(std::span<const uint8_t>(bytes.data() + 1, bytes.size() - 1));
  Trie into;
  // Starts at a value that cannot be right, so the check below shows that decode_node has set it.
  uint32_t idx = 99;
  ASSERT_TRUE(decode_node(r, into, idx));
  EXPECT_EQ(idx, 0u);
  EXPECT_EQ(into.nodes.size(), 2u);
  EXPECT_EQ(r.remaining(), 0u);
}
