// The call-tree builder.
//
// TrieCompressor turns each span's aggregates (one per frame hash) into one
// tree of function names: each aggregate's call path becomes a chain of nodes
// from the outermost caller down to the function, each node naming one
// function by the glossary ids of the "::" parts of its display name, and the
// aggregate's figures sit on the chain's last node. Several aggregates that
// end on one node (same names, different metadata or different functions of
// equal name) are folded into that node's one record. Aggregates whose total
// wall time is below the threshold are left out and counted.
//
// Building (builder.cpp) and the renumbering of the glossary by use
// (renumbering.cpp) are the two jobs of this class; the document writer
// (document.h) reads its results.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "interning/func_name_pool.h"
#include "serialization/trie_compressor/key_index.h"
#include "structs/function_data.h"
#include "structs/glossary.h"
#include "structs/symbolagg.h"
#include "structs/trie.h"
#include "util/alloc.h"
#include "util/hash.h"

namespace zv {

class TrieCompressor {
 public:
  // Figures of the aggregates folded into one node, before the conversion to
  // microseconds; the record's location, metadata and flags come from the
  // aggregate with the largest wall total (ties: the smaller frame hash).
  struct NodeFold {
    uint64_t count = 0;
    uint64_t wall_sum_ns = 0, wall_min_ns = kU64Max, wall_max_ns = 0;
    uint64_t cpu_sum_ns = 0, cpu_min_ns = kU64Max, cpu_max_ns = 0;
    uint64_t allocated_bytes = 0, net_bytes = 0, allocation_count = 0, peak_net_bytes = 0, freed_bytes = 0;
    uint64_t lead_wall_sum_ns = 0;
    uint64_t lead_frame_hash = 0;
    bool has_lead = false;
    // The node's entry in the records of the add_to_trie that runs now
    // (kNoRecord between calls).
    uint32_t record = kNoRecord;
    static constexpr uint32_t kNoRecord = UINT32_MAX;
  };

  struct SpanTree {
    Trie trie;
    // By node index, as long as the arena:
    Vec<NodeFold> folds;       // has_lead: the node holds figures
    Vec<uint32_t> node_names;  // the node's name (index into the builder's distinct names)
    // By parent node + 1 (0: the root list): the parent's first child, found
    // without a table lookup (most nodes have at most one child).
    Vec<uint32_t> first_child;
    // The other children: (parent node + 1) << 32 | name -> child node.
    KeyIndex child_index;
  };

  TrieCompressor();
  // A builder with a fixed threshold instead of the process-wide one.
  explicit TrieCompressor(uint64_t threshold_us);

  // Adds the span's kept aggregates. `names` resolves the function ids of
  // each aggregate's path. A second call with the same span name adds to the
  // same tree.
  void add_to_trie(std::string_view span_name, const AggregateMap& aggregates, const FuncNamePool& names);

  // Renumbers the glossary by use (most used parts get the smallest ids) and
  // re-sorts every child list under the new ids; root lists keep their order.
  void optimize_glossary_by_frequency();
  // Adds the uses of every id of the tree's nodes (an id twice in one node
  // counts twice; ids not below the table's length are ignored).
  static void count_id_frequencies(const Trie& trie, Vec<uint64_t>& counts);
  // Rewrites the ids below the table's length and re-sorts every child list
  // (stable); the root list is left in its order.
  static void update_node_ids(Trie& trie, const Vec<uint64_t>& new_ids);

  uint64_t pruned_count() const { return pruned_count_; }
  const Vec<GlossaryEntry>& glossary() const { return glossary_; }
  const Vec<String>& files() const { return files_; }
  const KeyedMap<String, SpanTree>& tries() const { return tries_; }
  // The span's tree, or null when the span has none.
  const Trie* trie_of(std::string_view span_name) const;

 private:
  // The state of one add_to_trie and its steps (builder.cpp).
  class SpanBuild;

  // A node folded into by the add_to_trie that runs now, with what its
  // record takes from the lead when the lead is one of this call's
  // aggregates (copied while the aggregate is read anyway, so that
  // finishing the records reads no aggregate again).
  struct Touched {
    uint32_t node = 0;
    uint32_t lead_func_flags = 0;
    bool lead_changed = false;
    std::optional<uint32_t> lead_line;
    const String* lead_file = nullptr;
    const MetaMap* lead_meta = nullptr;  // null when the lead has no metadata
  };

  uint64_t intern_part(std::string_view part);
  uint32_t intern_file(std::string_view path);
  static void fold_into(NodeFold& f, Touched& t, uint64_t frame_hash, const SymbolAgg& a);
  // File ids by the address of an aggregate's file text, for one
  // add_to_trie (file texts are interned: the aggregates of one file share
  // one text, so most lookups skip hashing the path).
  using FileMemo = FlatMap<const String*, uint32_t>;
  void finish_record(TrieNode& node, NodeFold& f, const Touched& t, FileMemo& file_memo);
  // The index of a distinct node name (its glossary ids), added when new.
  uint32_t name_index(const NodeIds& ids);
  // The place of every distinct name in sibling order (by glossary ids).
  Vec<uint32_t> name_ranks() const;
  // Moves the children made by one add_to_trie into their sorted places.
  void place_new_children(SpanTree& tree, size_t first_new, const Vec<uint32_t>& new_head,
                          const Vec<uint32_t>& next_new);

  Vec<GlossaryEntry> glossary_;
  Vec<String> files_;
  KeyedMap<String, uint64_t> glossary_index_;
  KeyedMap<String, uint32_t> file_index_;
  // The distinct node names of all trees, and their index.
  struct IdsHash {
    using is_avalanching = std::true_type;
    size_t operator()(const NodeIds& ids) const noexcept {
      return fast_hash_bytes(ids.data(), ids.size() * sizeof(uint64_t));
    }
  };
  Vec<NodeIds> node_names_;
  FlatMap<NodeIds, uint32_t, IdsHash> node_name_index_;
  KeyedMap<String, SpanTree> tries_;
  uint64_t pruned_count_ = 0;
  std::optional<uint64_t> threshold_us_;
};

}  // namespace zv
