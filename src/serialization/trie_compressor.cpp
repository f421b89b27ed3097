#include "serialization/trie_compressor.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>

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

uint32_t TrieCompressor::name_index(const NodeIds& ids) {
  auto [it, fresh] = node_name_index_.try_emplace(ids, static_cast<uint32_t>(node_names_.size()));
  if (fresh) {
    if (node_names_.size() >= UINT32_MAX - 2) internal_failure("too many distinct names in one document");
    node_names_.push_back(ids);
  }
  return it->second;
}

// ---------------------------------------------------------------- key index

void TrieCompressor::KeyIndex::reserve(size_t n) {
  if (2 * n > slots_.size()) grow(2 * n);
}

void TrieCompressor::KeyIndex::grow(size_t min_slots) {
  size_t cap = 16;
  unsigned bits = 4;
  while (cap < min_slots) {
    cap <<= 1;
    ++bits;
  }
  Vec<Slot> old = std::move(slots_);
  slots_.assign(cap, Slot{});
  shift_ = 64 - bits;
  const size_t mask = cap - 1;
  for (const Slot& s : old) {
    if (s.key == kEmpty) continue;
    size_t i = slot_of(s.key);
    while (slots_[i].key != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

const uint32_t* TrieCompressor::KeyIndex::find(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = slot_of(key);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.key == key) return &s.value;
    if (s.key == kEmpty) return nullptr;
  }
}

std::pair<uint32_t*, bool> TrieCompressor::KeyIndex::try_emplace(uint64_t key, uint32_t value) {
  // At most half full: probes stay short.
  if (2 * (size_ + 1) > slots_.size()) grow(std::max<size_t>(16, 2 * slots_.size()));
  const size_t mask = slots_.size() - 1;
  for (size_t i = slot_of(key);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.key == key) return {&s.value, false};
    if (s.key == kEmpty) {
      s.key = key;
      s.value = value;
      ++size_;
      return {&s.value, true};
    }
  }
}

// ---------------------------------------------------------------- tree building

void TrieCompressor::fold_into(NodeFold& f, Touched& t, uint64_t frame_hash, const SymbolAgg& a) {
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
    t.lead_changed = true;
    t.lead_file = a.file.get();
    t.lead_meta = a.meta.empty() ? nullptr : &a.meta;
    t.lead_line = a.line;
    t.lead_func_flags = a.func_flags;
  }
}

void TrieCompressor::finish_record(TrieNode& node, NodeFold& f, const Touched& t, FileMemo& file_memo) {
  // A node that already has a record (from an earlier add_to_trie of this
  // span) keeps its location, metadata and flags unless the lead changed.
  FunctionData& fd = node.function_data ? *node.function_data : node.function_data.emplace();
  if (t.lead_changed) {
    if (t.lead_file) {
      auto [it, fresh] = file_memo.try_emplace(t.lead_file, 0);
      if (fresh) it->second = intern_file(*t.lead_file);
      fd.file_id = it->second;
    } else {
      fd.file_id.reset();
    }
    fd.line = t.lead_line;
    fd.metadata.clear();
    if (t.lead_meta) {
      fd.metadata.reserve(t.lead_meta->size());
      for (const auto& kv : *t.lead_meta) fd.metadata.emplace(kv.first, kv.second);
    }
    fd.func_flags = t.lead_func_flags;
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
  f.record = NodeFold::kNoRecord;
}

Vec<uint32_t> TrieCompressor::name_ranks() const {
  const size_t n = node_names_.size();
  Vec<uint32_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = static_cast<uint32_t>(k);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return ids_less(node_names_[a], node_names_[b]); });
  Vec<uint32_t> rank(n);
  for (size_t k = 0; k < n; ++k) rank[order[k]] = static_cast<uint32_t>(k);
  return rank;
}

void TrieCompressor::place_new_children(SpanTree& tree, size_t first_new, const Vec<uint32_t>& new_head,
                                        const Vec<uint32_t>& next_new) {
  // Sorted by rank, without reading the sibling nodes.
  const Vec<uint32_t> rank = name_ranks();
  auto by_rank = [&](uint32_t a, uint32_t b) { return rank[tree.node_names[a]] < rank[tree.node_names[b]]; };

  Trie& t = tree.trie;
  Vec<uint32_t> fresh, merged;
  for (size_t p = 0; p < new_head.size(); ++p) {
    if (new_head[p] == kNoNode) continue;
    fresh.clear();
    for (uint32_t c = new_head[p]; c != kNoNode; c = next_new[c - first_new]) fresh.push_back(c);
    std::sort(fresh.begin(), fresh.end(), by_rank);
    Vec<uint32_t>& list = p == 0 ? t.roots : t.nodes[p - 1].children;
    if (list.empty()) {
      list.assign(fresh.begin(), fresh.end());
    } else if (std::is_sorted(list.begin(), list.end(), by_rank)) {
      merged.clear();
      merged.reserve(list.size() + fresh.size());
      std::merge(list.begin(), list.end(), fresh.begin(), fresh.end(), std::back_inserter(merged), by_rank);
      list.assign(merged.begin(), merged.end());
    } else {
      // A root list after renumbering keeps its earlier order: each new
      // root goes before the first root that sorts after it.
      for (uint32_t c : fresh) list.insert(std::lower_bound(list.begin(), list.end(), c, by_rank), c);
    }
  }
}

void TrieCompressor::add_to_trie(std::string_view span_name, const AggregateMap& aggregates,
                                 const FuncNamePool& names) {
  const uint64_t threshold = threshold_us_ ? *threshold_us_ : calltree_threshold_us();
  if (aggregates.empty()) return;

  SpanTree* tree = nullptr;  // created with the span's first kept aggregate
  // The tree position that each aggregate's path leads to (kNoNode: a path
  // without any named function), so that a callee continues from its
  // caller's node: building is linear in the number of aggregates however
  // deep the paths are. Keyed by the aggregate's address: aggregates never
  // move, and each frame hash has one.
  KeyIndex position;
  position.reserve(aggregates.size());
  auto key_of = [](const SymbolAgg* a) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a)); };
  // The node name of each function id (its display name split at "::"),
  // found at the function's first frame; kNoFrame: id 0 or unknown.
  constexpr uint32_t kNotYet = UINT32_MAX, kNoFrame = UINT32_MAX - 1;
  Vec<uint32_t> func_names(names.size(), kNotYet);
  uint32_t empty_name = kNotYet;
  // The nodes this call creates are linked per parent (parent + 1; 0 = the
  // root list) and put in their sorted places at the end.
  size_t first_new = 0;
  Vec<uint32_t> new_head, next_new;
  Vec<const SymbolAgg*> chain;
  Vec<Touched> touched;
  touched.reserve(aggregates.size());

  auto name_of_func = [&](uint32_t func_id) -> uint32_t {
    if (func_id >= func_names.size()) return kNoFrame;
    uint32_t& name = func_names[func_id];
    if (name == kNotYet) {
      const String* text = func_id == 0 ? nullptr : names.name_of(func_id);
      if (!text) return name = kNoFrame;
      NodeIds ids;
      std::string_view rest(*text);
      for (;;) {
        const size_t cut = rest.find("::");
        ids.push_back(intern_part(rest.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 2);
      }
      name = name_index(ids);
    }
    return name;
  };

  auto child_key = [](uint32_t parent, uint32_t name) {
    return (static_cast<uint64_t>(parent == kNoNode ? 0 : parent + 1) << 32) | name;
  };

  // The child of `parent` (kNoNode: the root list) with that name, created
  // when missing.
  auto child = [&](uint32_t parent, uint32_t name) -> uint32_t {
    const size_t p = parent == kNoNode ? 0 : size_t{parent} + 1;
    uint32_t* slot = nullptr;
    const uint32_t first = tree->first_child[p];
    if (first != kNoNode) {
      if (tree->node_names[first] == name) return first;
      auto [at, fresh] = tree->child_index.try_emplace(child_key(parent, name), 0);
      if (!fresh) return *at;
      slot = at;
    }
    Trie& t = tree->trie;
    if (t.nodes.size() >= kNoNode) internal_failure("call tree too large");
    const uint32_t idx = static_cast<uint32_t>(t.nodes.size());
    t.nodes.emplace_back().ids = node_names_[name];
    tree->folds.emplace_back();
    tree->node_names.push_back(name);
    tree->first_child.push_back(kNoNode);
    if (slot) {
      *slot = idx;
    } else {
      tree->first_child[p] = idx;
    }
    new_head.push_back(kNoNode);
    next_new.push_back(new_head[p]);
    new_head[p] = idx;
    return idx;
  };

  // The caller's aggregate: the link the profiler keeps, else (tables built
  // without it) the aggregate of the caller's frame hash; null at the
  // outermost call and when the caller is not in the table.
  auto caller_of = [&](const SymbolAgg& a) -> const SymbolAgg* {
    if (!a.has_parent) return nullptr;
    if (a.parent) return a.parent;
    auto it = aggregates.find(a.parent_hash);
    return it == aggregates.end() ? nullptr : &it->second;
  };

  auto resolve = [&](const SymbolAgg& agg) -> uint32_t {
    // Up the parent links to the first aggregate whose position is known (or
    // the outermost caller), then down again, remembering each position. The
    // walk stops after as many links as the table has entries, as agg_path
    // does, which only a frame-hash collision could make necessary.
    chain.clear();
    uint32_t at = kNoNode;
    const SymbolAgg* a = &agg;
    for (;;) {
      if (const uint32_t* known = position.find(key_of(a))) {
        at = *known;
        break;
      }
      chain.push_back(a);
      if (chain.size() > aggregates.size()) break;
      a = caller_of(*a);
      if (!a) break;
    }
    for (size_t k = chain.size(); k-- > 0;) {
      const uint32_t name = name_of_func(chain[k]->func_id);
      if (name != kNoFrame) at = child(at, name);
      auto [slot, fresh] = position.try_emplace(key_of(chain[k]), at);
      if (!fresh) *slot = at;
    }
    return at;
  };

  // The aggregates are separate heap nodes in hash order. Their addresses
  // are collected first (a short loop whose loads overlap); then each is
  // fetched some iterations before it is read, then the slots of its
  // position and of its caller's, then its node's fold or the slot of its
  // node under the caller's.
  Vec<const AggregateMap::value_type*> items;
  items.reserve(aggregates.size());
  for (const auto& entry : aggregates) items.push_back(&entry);
  const size_t n = items.size();
  constexpr size_t kFetchAgg = 16, kFetchSlots = 8, kFetchNode = 3;
  for (size_t i = 0; i < n; ++i) {
    if (i + kFetchAgg < n) {
      // The frame hash and the whole aggregate: links, lead fields, figures.
      const char* p = reinterpret_cast<const char*>(items[i + kFetchAgg]);
      for (size_t line = 0; line < sizeof(AggregateMap::value_type); line += 64) __builtin_prefetch(p + line);
      __builtin_prefetch(p + sizeof(AggregateMap::value_type) - 1);
    }
    if (i + kFetchSlots < n) {
      const SymbolAgg* a = &items[i + kFetchSlots]->second;
      position.prefetch(key_of(a));
      if (a->has_parent && a->parent) {
        position.prefetch(key_of(a->parent));
        __builtin_prefetch(a->parent);
      }
    }
    if (tree && i + kFetchNode < n) {
      const SymbolAgg* a = &items[i + kFetchNode]->second;
      if (const uint32_t* at = position.find(key_of(a))) {
        if (*at < tree->folds.size()) {
          const char* f = reinterpret_cast<const char*>(&tree->folds[*at]);
          __builtin_prefetch(f);
          __builtin_prefetch(f + 64);
        }
      } else if (a->has_parent && a->parent) {
        if (const uint32_t* up = position.find(key_of(a->parent))) {
          if (*up != kNoNode) __builtin_prefetch(&tree->first_child[size_t{*up} + 1]);
          if (a->func_id < func_names.size() && func_names[a->func_id] < kNoFrame)
            tree->child_index.prefetch(child_key(*up, func_names[a->func_id]));
        } else if (const SymbolAgg* grand = a->parent->has_parent ? a->parent->parent : nullptr) {
          // The caller is new as well: its caller is the next link of the walk.
          position.prefetch(key_of(grand));
          __builtin_prefetch(grand);
        }
      }
    }

    const uint64_t hash = items[i]->first;
    const SymbolAgg& agg = items[i]->second;
    if (threshold != 0 && agg.wall_sum_ns / 1000 < threshold) {
      ++pruned_count_;
      continue;
    }
    if (!tree) {
      tree = &tries_.try_emplace(String(span_name)).first->second;
      // Each aggregate adds at most one node (its own), plus the empty name.
      const size_t room = tree->trie.nodes.size() + aggregates.size() + 1;
      tree->trie.nodes.reserve(room);
      tree->folds.reserve(room);
      tree->node_names.reserve(room);
      if (tree->first_child.empty()) tree->first_child.push_back(kNoNode);  // the root list
      tree->first_child.reserve(room + 1);
      tree->child_index.reserve(room / 2);
      first_new = tree->trie.nodes.size();
      new_head.assign(first_new + 1, kNoNode);
      new_head.reserve(room + 1);
      next_new.reserve(aggregates.size() + 1);
    }
    uint32_t node = resolve(agg);
    if (node == kNoNode) {
      // No named function on the path: the empty name, one empty part.
      if (empty_name == kNotYet) empty_name = name_index(NodeIds{intern_part("")});
      node = child(kNoNode, empty_name);
    }
    NodeFold& f = tree->folds[node];
    if (f.record == NodeFold::kNoRecord) {
      f.record = static_cast<uint32_t>(touched.size());
      touched.emplace_back().node = node;
    }
    fold_into(f, touched[f.record], hash, agg);
  }
  if (!tree) return;
  place_new_children(*tree, first_new, new_head, next_new);
  // Files are numbered in the order of the records that name them first.
  FileMemo file_memo;
  constexpr size_t kFetchRecord = 8;
  for (size_t k = 0; k < touched.size(); ++k) {
    if (k + kFetchRecord < touched.size()) {
      const uint32_t ahead = touched[k + kFetchRecord].node;
      const char* f = reinterpret_cast<const char*>(&tree->folds[ahead]);
      __builtin_prefetch(f);
      __builtin_prefetch(f + 64);
      const char* r = reinterpret_cast<const char*>(&tree->trie.nodes[ahead].function_data);
      __builtin_prefetch(r, 1);
      __builtin_prefetch(r + 64, 1);
      __builtin_prefetch(r + 128, 1);
    }
    const uint32_t node = touched[k].node;
    finish_record(tree->trie.nodes[node], tree->folds[node], touched[k], file_memo);
  }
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
  // Each node is one use of every id of its name (twice for an id it holds
  // twice): count the nodes of each distinct name, then the names' ids.
  Vec<uint64_t> per_name(node_names_.size(), 0);
  for (const auto& kv : tries_)
    for (uint32_t name : kv.second.node_names) ++per_name[name];
  Vec<uint64_t> counts(n, 0);
  for (size_t k = 0; k < node_names_.size(); ++k)
    for (uint64_t id : node_names_[k])
      if (id < n) counts[id] += per_name[k];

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

  // The distinct names take the new ids (and are found by them later).
  FlatMap<NodeIds, uint32_t, IdsHash> names;
  names.reserve(node_names_.size());
  for (size_t k = 0; k < node_names_.size(); ++k) {
    for (uint64_t& id : node_names_[k])
      if (id < n) id = new_ids[id];
    names.emplace(node_names_[k], static_cast<uint32_t>(k));
  }
  node_name_index_ = std::move(names);

  // As update_node_ids does, with siblings ordered by their names' ranks
  // (siblings have distinct names, so the order is the same).
  const Vec<uint32_t> rank = name_ranks();
  for (auto& kv : tries_) {
    SpanTree& tree = kv.second;
    auto by_rank = [&](uint32_t a, uint32_t b) { return rank[tree.node_names[a]] < rank[tree.node_names[b]]; };
    for (TrieNode& node : tree.trie.nodes) {
      for (uint64_t& id : node.ids)
        if (id < n) id = new_ids[id];
      if (node.children.size() >= 2) std::sort(node.children.begin(), node.children.end(), by_rank);
    }
  }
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
