// The call-tree builder and the profile document.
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
// The document is one MessagePack map with the keys, in this order, "gp",
// "tb", "f", "s", "h", "a", "p", "d", "e", "op", "tn" ("gp", "tb" and "d"
// always, the others when they have content).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "interning/func_name_pool.h"
#include "serialization/msgpack.h"
#include "structs/data.h"
#include "structs/function_data.h"
#include "structs/glossary.h"
#include "structs/symbolagg.h"
#include "structs/system.h"
#include "structs/trie.h"
#include "util/alloc.h"

namespace zv {

// The per-process call-tree threshold in microseconds: the environment
// variable ZORVANTA_CALLTREE_THRESHOLD_US, read on the first call only.
uint64_t calltree_threshold_us();

// The rule for one value of that variable (null = unset): an unsigned
// decimal integer with at most one leading "+" that fits in 64 bits, else 100.
uint64_t parse_calltree_threshold(const char* value);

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
    bool touched = false;             // folded into by the add_to_trie that runs now
    const SymbolAgg* lead = nullptr;  // the lead when it changed during the add_to_trie that runs now
  };

  struct SpanTree {
    Trie trie;
    Vec<NodeFold> folds;  // by node index (has_lead: the node holds figures)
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
  uint64_t intern_part(std::string_view part);
  uint32_t intern_file(std::string_view path);
  // The child of `parent` (kNoNode = the root list) with these ids, created
  // at its sorted place when missing.
  uint32_t child_with_ids(Trie& t, uint32_t parent, const NodeIds& ids);
  void fold_into(NodeFold& f, uint64_t frame_hash, const SymbolAgg& a);
  void finish_record(TrieNode& node, NodeFold& f);

  Vec<GlossaryEntry> glossary_;
  Vec<String> files_;
  KeyedMap<String, uint64_t> glossary_index_;
  KeyedMap<String, uint32_t> file_index_;
  KeyedMap<String, SpanTree> tries_;
  uint64_t pruned_count_ = 0;
  std::optional<uint64_t> threshold_us_;
};

// What the document needs besides the builder.
struct DocumentInputs {
  std::optional<int32_t> trace_start_ms;  // present when a trace window started since reset
  std::optional<int32_t> trace_end_ms;    // present whenever start is present
  uint64_t flags = 0;                     // OR of the feature sets of all spans since reset
  HistogramColumns histogram;             // the selected samples, times relative to the start
  Vec<std::pair<String, String>> attributes;
  MonitorDebug debug;
  // Later records take their places in the key order: "s" (host information)
  // after "f", "p" (process list) after "a", "e" (runtime events) and "op"
  // (opcode cache) after "d".
};

// Key "d" and the six figures (nil when absent).
bool write_monitor_debug_field(MsgpackWriter& w, const std::optional<MonitorDebug>& debug);

// The MessagePack document; empty on any write failure.
Vec<uint8_t> to_msgpack_with_histogram(const TrieCompressor& builder, const DocumentInputs& in);

// The Brotli stream of that document (quality from the window length);
// empty on any failure.
Vec<uint8_t> compress_to_bytes_with_histogram(const TrieCompressor& builder, const DocumentInputs& in);

}  // namespace zv
