#include "serialization/trie_compressor.h"

#include <algorithm>
#include <cstdlib>

#include "serialization/binary_trie.h"
#include "serialization/compression.h"
#include "serialization/glossary_prefix.h"
#include "util/fatal.h"
#include "util/utf8.h"

namespace zv {

namespace {

constexpr uint32_t kNoNode = UINT32_MAX;  // the virtual parent of a tree's roots

uint64_t sat_to_u32_count(uint64_t v) { return std::min<uint64_t>(v, UINT32_MAX); }

// ns -> whole µs; a minimum still at its initial value gives 0.
uint64_t min_us(uint64_t min_ns) { return min_ns == kU64Max ? 0 : min_ns / 1000; }

}  // namespace

// ---------------------------------------------------------------- threshold

uint64_t parse_calltree_threshold(const char* value) {
  constexpr uint64_t kDefault = 100;
  if (!value) return kDefault;
  std::string_view s(value);
  if (!valid_utf8(s)) return kDefault;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefault;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefault;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return kDefault;
  }
  return v;
}

uint64_t calltree_threshold_us() {
  static const uint64_t value = parse_calltree_threshold(std::getenv("ZORVANTA_CALLTREE_THRESHOLD_US"));
  return value;
}

// ---------------------------------------------------------------- builder

TrieCompressor::TrieCompressor() {
  glossary_.reserve(2000);
  files_.reserve(256);
}

TrieCompressor::TrieCompressor(uint64_t threshold_us) : TrieCompressor() { threshold_us_ = threshold_us; }

const Trie* TrieCompressor::trie_of(std::string_view span_name) const {
  auto it = tries_.find(span_name);
  return it == tries_.end() ? nullptr : &it->second.trie;
}

uint64_t TrieCompressor::intern_part(std::string_view part) {
  auto it = glossary_index_.find(part);
  if (it != glossary_index_.end()) return it->second;
  const uint64_t id = glossary_.size();
  glossary_.emplace_back(String(part));
  glossary_index_.emplace(String(part), id);
  return id;
}

uint32_t TrieCompressor::intern_file(std::string_view path) {
  auto it = file_index_.find(path);
  if (it != file_index_.end()) return it->second;
  if (files_.size() >= UINT32_MAX) internal_failure("too many source files in one document");
  const uint32_t id = static_cast<uint32_t>(files_.size());
  files_.emplace_back(path);
  file_index_.emplace(String(path), id);
  return id;
}

uint32_t TrieCompressor::child_with_ids(Trie& t, uint32_t parent, const NodeIds& ids) {
  auto list_of = [&]() -> Vec<uint32_t>& { return parent == kNoNode ? t.roots : t.nodes[parent].children; };
  Vec<uint32_t>& list = list_of();
  auto pos = std::lower_bound(list.begin(), list.end(), ids,
                              [&](uint32_t c, const NodeIds& key) { return ids_less(t.nodes[c].ids, key); });
  if (pos != list.end() && t.nodes[*pos].ids == ids) return *pos;
  const size_t at = pos - list.begin();
  if (t.nodes.size() >= kNoNode) internal_failure("call tree too large");
  const uint32_t idx = static_cast<uint32_t>(t.nodes.size());
  t.nodes.emplace_back();  // may move every node: take the list again below
  t.nodes.back().ids = ids;
  Vec<uint32_t>& again = list_of();
  again.insert(again.begin() + at, idx);
  return idx;
}

void TrieCompressor::fold_into(NodeFold& f, uint64_t frame_hash, const SymbolAgg& a) {
  f.count = sat_add(f.count, a.count);
  f.wall_sum_ns = sat_add(f.wall_sum_ns, a.wall_sum_ns);
  f.wall_min_ns = std::min(f.wall_min_ns, a.wall_min_ns);
  f.wall_max_ns = std::max(f.wall_max_ns, a.wall_max_ns);
  f.cpu_sum_ns = sat_add(f.cpu_sum_ns, a.cpu_sum_ns);
  f.cpu_min_ns = std::min(f.cpu_min_ns, a.cpu_min_ns);
  f.cpu_max_ns = std::max(f.cpu_max_ns, a.cpu_max_ns);
  f.allocated_bytes = sat_add(f.allocated_bytes, a.allocated_bytes);
  f.net_bytes = sat_add(f.net_bytes, a.net_bytes);
  f.allocation_count = sat_add(f.allocation_count, a.allocation_count);
  f.freed_bytes = sat_add(f.freed_bytes, a.freed_bytes);
  f.peak_net_bytes = std::max(f.peak_net_bytes, a.peak_net_bytes);
  if (!f.has_lead || a.wall_sum_ns > f.lead_wall_sum_ns ||
      (a.wall_sum_ns == f.lead_wall_sum_ns && frame_hash < f.lead_frame_hash)) {
    f.has_lead = true;
    f.lead_wall_sum_ns = a.wall_sum_ns;
    f.lead_frame_hash = frame_hash;
    f.lead = &a;
  }
}

void TrieCompressor::finish_record(TrieNode& node, NodeFold& f) {
  FunctionData fd;
  if (f.lead) {
    const SymbolAgg& a = *f.lead;
    if (a.file) fd.file_id = intern_file(*a.file);
    fd.line = a.line;
    fd.metadata.reserve(a.meta.size());
    for (const auto& kv : a.meta) fd.metadata.emplace(kv.first, kv.second);
    fd.func_flags = a.func_flags;
  } else if (node.function_data) {
    // The lead is an aggregate of an earlier add_to_trie of this span.
    fd.file_id = node.function_data->file_id;
    fd.line = node.function_data->line;
    fd.metadata = std::move(node.function_data->metadata);
    fd.func_flags = node.function_data->func_flags;
  }
  fd.frame_hash = f.lead_frame_hash;
  const uint64_t calls = std::max<uint64_t>(f.count, 1);
  fd.wall_total_us = f.wall_sum_ns / 1000;
  fd.wall_avg_us = (f.wall_sum_ns / calls) / 1000;
  fd.wall_min_us = min_us(f.wall_min_ns);
  fd.wall_max_us = f.wall_max_ns / 1000;
  fd.cpu_total_us = f.cpu_sum_ns / 1000;
  fd.cpu_avg_us = (f.cpu_sum_ns / calls) / 1000;
  fd.cpu_min_us = min_us(f.cpu_min_ns);
  fd.cpu_max_us = f.cpu_max_ns / 1000;
  fd.allocated_bytes = f.allocated_bytes;
  fd.net_bytes = f.net_bytes;
  fd.allocation_count = f.allocation_count;
  fd.peak_net_bytes = f.peak_net_bytes;
  fd.freed_bytes = f.freed_bytes;
  fd.count = static_cast<uint32_t>(sat_to_u32_count(f.count));
  node.function_data = std::move(fd);
  f.lead = nullptr;
  f.touched = false;
}

void TrieCompressor::add_to_trie(std::string_view span_name, const AggregateMap& aggregates,
                                 const FuncNamePool& names) {
  const uint64_t threshold = threshold_us_ ? *threshold_us_ : calltree_threshold_us();
  if (aggregates.empty()) return;

  SpanTree* tree = nullptr;  // created with the span's first kept aggregate
  // The tree position that each aggregate's path leads to (kNoNode: a path
  // without any named function), so that a callee continues from its
  // caller's node: building is linear in the number of aggregates however
  // deep the paths are.
  FlatMap<uint64_t, uint32_t> position;
  position.reserve(aggregates.size());
  // The glossary ids of each function's display name, split at "::", by
  // function id (empty until first needed).
  Vec<NodeIds> name_ids(names.size());
  Vec<std::pair<uint64_t, const SymbolAgg*>> chain;
  Vec<uint32_t> touched;

  auto ids_of = [&](uint32_t func_id, const String& name) -> const NodeIds& {
    NodeIds& ids = name_ids[func_id];
    if (ids.empty()) {
      std::string_view rest(name);
      for (;;) {
        const size_t cut = rest.find("::");
        ids.push_back(intern_part(rest.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
      }
    }
    return ids;
  };

  // The node reached from `at` by the frame of `func_id`; function id 0 and
  // ids unknown to the pool name no frame.
  auto step = [&](uint32_t at, uint32_t func_id) -> uint32_t {
    const String* name = func_id == 0 ? nullptr : names.name_of(func_id);
    if (!name) return at;
    return child_with_ids(tree->trie, at, ids_of(func_id, *name));
  };

  auto resolve = [&](uint64_t hash, const SymbolAgg& agg) -> uint32_t {
    // Up the parent links to the first aggregate whose position is known (or
    // the outermost caller), then down again, remembering each position. The
    // walk stops after as many links as the table has entries, as agg_path
    // does, which only a frame-hash collision could make necessary.
    chain.clear();
    uint32_t at = kNoNode;
    uint64_t h = hash;
    const SymbolAgg* a = &agg;
    for (;;) {
      auto known = position.find(h);
      if (known != position.end()) {
        at = known->second;
        break;
      }
      chain.emplace_back(h, a);
      if (!a->has_parent || chain.size() > aggregates.size()) break;
      auto parent = aggregates.find(a->parent_hash);
      if (parent == aggregates.end()) break;
      h = parent->first;
      a = &parent->second;
    }
    for (size_t k = chain.size(); k-- > 0;) {
      at = step(at, chain[k].second->func_id);
      position.insert_or_assign(chain[k].first, at);
    }
    return at;
  };

  for (const auto& [hash, agg] : aggregates) {
    if (threshold != 0 && agg.wall_sum_ns / 1000 < threshold) {
      ++pruned_count_;
      continue;
    }
    if (!tree) {
      tree = &tries_.try_emplace(String(span_name)).first->second;
      // Each aggregate adds at most one node (its own), plus the empty name.
      tree->trie.nodes.reserve(tree->trie.nodes.size() + aggregates.size() + 1);
    }
    uint32_t node = resolve(hash, agg);
    if (node == kNoNode) {
      // No named function on the path: the empty name, one empty part.
      NodeIds empty_name{intern_part("")};
      node = child_with_ids(tree->trie, kNoNode, empty_name);
    }
    if (tree->folds.size() <= node) tree->folds.resize(std::max<size_t>(tree->trie.nodes.capacity(), node + 1));
    NodeFold& f = tree->folds[node];
    if (!f.touched) {
      f.touched = true;
      touched.push_back(node);
    }
    fold_into(f, hash, agg);
  }
  if (!tree) return;
  for (uint32_t node : touched) finish_record(tree->trie.nodes[node], tree->folds[node]);
}

// ---------------------------------------------------------------- renumbering

void TrieCompressor::count_id_frequencies(const Trie& trie, Vec<uint64_t>& counts) {
  // Every node of the arena is reachable from the roots exactly once.
  for (const TrieNode& n : trie.nodes)
    for (uint64_t id : n.ids)
      if (id < counts.size()) ++counts[id];
}

void TrieCompressor::update_node_ids(Trie& trie, const Vec<uint64_t>& new_ids) {
  for (TrieNode& n : trie.nodes)
    for (uint64_t& id : n.ids)
      if (id < new_ids.size()) id = new_ids[id];
  for (TrieNode& n : trie.nodes) {
    if (n.children.size() < 2) continue;
    std::stable_sort(n.children.begin(), n.children.end(),
                     [&](uint32_t a, uint32_t b) { return ids_less(trie.nodes[a].ids, trie.nodes[b].ids); });
  }
}

void TrieCompressor::optimize_glossary_by_frequency() {
  const size_t n = glossary_.size();
  if (n == 0) return;
  Vec<uint64_t> counts(n, 0);
  for (const auto& kv : tries_) count_id_frequencies(kv.second.trie, counts);

  Vec<uint64_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return counts[a] > counts[b]; });
  Vec<uint64_t> new_ids(n);
  for (size_t k = 0; k < n; ++k) new_ids[order[k]] = k;

  Vec<GlossaryEntry> renumbered;
  renumbered.reserve(std::max<size_t>(n, 2000));
  for (size_t k = 0; k < n; ++k) renumbered.push_back(std::move(glossary_[order[k]]));
  glossary_ = std::move(renumbered);
  KeyedMap<String, uint64_t> index;
  index.reserve(n);
  for (size_t k = 0; k < n; ++k) index.emplace(glossary_[k].text, k);
  glossary_index_ = std::move(index);

  for (auto& kv : tries_) update_node_ids(kv.second.trie, new_ids);
}

// ---------------------------------------------------------------- document

bool write_monitor_debug_field(MsgpackWriter& w, const std::optional<MonitorDebug>& debug) {
  w.str("d");
  if (!debug) return w.nil();
  w.map_header(6);
  w.str("stats_iters");
  w.uint(debug->stats_iters);
  w.str("process_iters");
  w.uint(debug->process_iters);
  w.str("worker_starts");
  w.uint(debug->worker_starts);
  w.str("buffer_size");
  w.uint(debug->buffer_size);
  w.str("uptime_ms");
  w.uint(std::min<uint32_t>(debug->uptime_ms, 2147483647u));
  w.str("recursion_guard_fires");
  w.uint(debug->recursion_guard_fires);
  return w.ok();
}

Vec<uint8_t> to_msgpack_with_histogram(const TrieCompressor& builder, const DocumentInputs& in) {
  const bool has_f = !builder.files().empty();
  // Samples exist only for a trace window; the caller selected them.
  const bool has_h = in.trace_start_ms.has_value() && !in.histogram.is_empty();
  const bool has_a = !in.attributes.empty();
  const bool has_tn = builder.pruned_count() != 0;

  const glossary_prefix::EncodedGlossary gp = glossary_prefix::encode_glossary(builder.glossary());

  MsgpackWriter w;
  w.map_header(3 + has_f + has_h + has_a + has_tn);

  w.str("gp");
  w.bin(gp.bytes);

  w.str("tb");
  w.map_header(builder.tries().size());
  for (const auto& [span, tree] : builder.tries()) {
    w.str(span);
    w.bin(binary_trie::encode_trie(tree.trie, gp.id_table));
  }

  if (has_f) {
    w.str("f");
    w.array_header(builder.files().size());
    for (const String& path : builder.files()) w.str(path);
  }

  // "s": host information, once collected (written with the host-information record).

  if (has_h) write_histogram_field(w, in.histogram);

  if (has_a) {
    w.str("a");
    w.map_header(in.attributes.size());
    for (const auto& [key, value] : in.attributes) {
      w.str(key);
      w.str(value);
    }
  }

  // "p": process list, with ZORVANTA_FLAG_PROCESS_LIST (written with the process-list record).

  write_monitor_debug_field(w, in.debug);

  // "e": runtime events, when any was recorded (written with the runtime-event record).
  // "op": opcode-cache figures, with ZORVANTA_FLAG_OPCACHE (written with the opcode-cache record).

  if (has_tn) {
    w.str("tn");
    w.uint(builder.pruned_count());
  }
  return w.take();
}

Vec<uint8_t> compress_to_bytes_with_histogram(const TrieCompressor& builder, const DocumentInputs& in) {
  const Vec<uint8_t> doc = to_msgpack_with_histogram(builder, in);
  if (doc.empty()) return {};
  return brotli_compress(doc, document_quality(in.trace_start_ms, in.trace_end_ms));
}

}  // namespace zv
