#include "serialization/trie_compressor/builder.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "serialization/trie_compressor/threshold.h"
#include "util/fatal.h"

namespace zv {

namespace {

constexpr uint32_t kNoNode = UINT32_MAX;  // the virtual parent of a tree's roots

uint64_t sat_to_u32_count(uint64_t v) { return std::min<uint64_t>(v, UINT32_MAX); }

// ns -> whole µs; a minimum still at its initial value gives 0.
uint64_t min_us(uint64_t min_ns) { return min_ns == kU64Max ? 0 : min_ns / 1000; }

// The position index is keyed by aggregate address: aggregates never move,
// and each frame hash has one.
uint64_t key_of(const SymbolAgg* a) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a)); }

// The key of a child beyond its parent's first: (parent + 1) << 32 | name.
uint64_t child_key(uint32_t parent, uint32_t name) {
  return (static_cast<uint64_t>(parent == kNoNode ? 0 : parent + 1) << 32) | name;
}

}  // namespace

// ---------------------------------------------------------------- builder state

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

// ---------------------------------------------------------------- records

void TrieCompressor::fold_into(NodeFold& f, Touched& t, uint64_t frame_hash, const SymbolAgg& a) {
  f.count = sat_add(f.count, a.count);
  fold_duration(f.wall_sum_ns, f.wall_min_ns, f.wall_max_ns, a.wall_sum_ns, a.wall_min_ns, a.wall_max_ns);
  fold_duration(f.cpu_sum_ns, f.cpu_min_ns, f.cpu_max_ns, a.cpu_sum_ns, a.cpu_min_ns, a.cpu_max_ns);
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

// ---------------------------------------------------------------- sibling order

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

// ---------------------------------------------------------------- one span

// One add_to_trie: the span's tree (made at its first kept aggregate), the
// tree position each visited aggregate's path leads to, the node name of each
// function id, the nodes made and the nodes folded into.
//
// Each aggregate continues from its caller's position, so building is linear
// in the number of aggregates however deep the paths are. New children are
// linked per parent while building and put in their sorted places once at
// the end; folded figures become records at the end too.
class TrieCompressor::SpanBuild {
 public:
  SpanBuild(TrieCompressor& b, std::string_view span_name, const AggregateMap& aggregates,
            const FuncNamePool& names)
      : b_(b), span_name_(span_name), aggregates_(aggregates), names_(names), func_names_(names.size(), kNotYet) {
    position_.reserve(aggregates.size());
    touched_.reserve(aggregates.size());
    // The aggregates are separate heap nodes in hash order: their addresses
    // are collected first (a short loop whose loads overlap), so that each
    // can be fetched ahead of its turn.
    items_.reserve(aggregates.size());
    for (const auto& entry : aggregates) items_.push_back(&entry);
  }

  size_t size() const { return items_.size(); }
  const AggregateMap::value_type& item(size_t i) const { return *items_[i]; }

  // Fetches what the visits some places ahead will read: the aggregate, then
  // the slots of its position and of its caller's, then its node's fold or
  // the slot of its node under the caller's.
  void fetch_ahead(size_t i) const;

  // Folds a kept aggregate into the node its path ends at.
  void fold(uint64_t frame_hash, const SymbolAgg& agg) {
    if (!tree_) open_tree();
    uint32_t node = resolve(agg);
    if (node == kNoNode) {
      // No named function on the path: the empty name, one empty part.
      if (empty_name_ == kNotYet) empty_name_ = b_.name_index(NodeIds{b_.intern_part("")});
      node = child(kNoNode, empty_name_);
    }
    NodeFold& f = tree_->folds[node];
    if (f.record == NodeFold::kNoRecord) {
      f.record = static_cast<uint32_t>(touched_.size());
      touched_.emplace_back().node = node;
    }
    fold_into(f, touched_[f.record], frame_hash, agg);
  }

  // Sorts the new children in and writes the records of the folded nodes.
  void finish();

 private:
  static constexpr uint32_t kNotYet = UINT32_MAX, kNoFrame = UINT32_MAX - 1;

  void open_tree();
  uint32_t name_of_func(uint32_t func_id);
  uint32_t child(uint32_t parent, uint32_t name);
  uint32_t resolve(const SymbolAgg& agg);

  TrieCompressor& b_;
  std::string_view span_name_;
  const AggregateMap& aggregates_;
  const FuncNamePool& names_;
  SpanTree* tree_ = nullptr;
  Vec<const AggregateMap::value_type*> items_;
  // The tree position each aggregate's path leads to (kNoNode: a path
  // without any named function), keyed by the aggregate's address.
  KeyIndex position_;
  // The node name of each function id (its display name split at "::"),
  // found at the function's first frame; kNoFrame: id 0 or unknown.
  Vec<uint32_t> func_names_;
  uint32_t empty_name_ = kNotYet;
  // The nodes this call creates, linked per parent (parent + 1; 0 = the root
  // list): the newest per parent and the next older of each.
  size_t first_new_ = 0;
  Vec<uint32_t> new_head_, next_new_;
  Vec<const SymbolAgg*> chain_;
  Vec<Touched> touched_;
};

void TrieCompressor::SpanBuild::open_tree() {
  tree_ = &b_.tries_.try_emplace(String(span_name_)).first->second;
  // Each aggregate adds at most one node (its own), plus the empty name.
  const size_t room = tree_->trie.nodes.size() + aggregates_.size() + 1;
  tree_->trie.nodes.reserve(room);
  tree_->folds.reserve(room);
  tree_->node_names.reserve(room);
  if (tree_->first_child.empty()) tree_->first_child.push_back(kNoNode);  // the root list
  tree_->first_child.reserve(room + 1);
  tree_->child_index.reserve(room / 2);
  first_new_ = tree_->trie.nodes.size();
  new_head_.assign(first_new_ + 1, kNoNode);
  new_head_.reserve(room + 1);
  next_new_.reserve(aggregates_.size() + 1);
}

uint32_t TrieCompressor::SpanBuild::name_of_func(uint32_t func_id) {
  if (func_id >= func_names_.size()) return kNoFrame;
  uint32_t& name = func_names_[func_id];
  if (name == kNotYet) {
    const String* text = func_id == 0 ? nullptr : names_.name_of(func_id);
    if (!text) return name = kNoFrame;
    NodeIds ids;
    std::string_view rest(*text);
    for (;;) {
      const size_t cut = rest.find("::");
      ids.push_back(b_.intern_part(rest.substr(0, cut)));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 2);
    }
    name = b_.name_index(ids);
  }
  return name;
}

// The child of `parent` (kNoNode: the root list) with that name, created
// when missing.
uint32_t TrieCompressor::SpanBuild::child(uint32_t parent, uint32_t name) {
  SpanTree& tree = *tree_;
  const size_t p = parent == kNoNode ? 0 : size_t{parent} + 1;
  uint32_t* slot = nullptr;
  const uint32_t first = tree.first_child[p];
  if (first != kNoNode) {
    if (tree.node_names[first] == name) return first;
    auto [at, fresh] = tree.child_index.try_emplace(child_key(parent, name), 0);
    if (!fresh) return *at;
    slot = at;
  }
  Trie& t = tree.trie;
  if (t.nodes.size() >= kNoNode) internal_failure("call tree too large");
  const uint32_t idx = static_cast<uint32_t>(t.nodes.size());
  t.nodes.emplace_back().ids = b_.node_names_[name];
  tree.folds.emplace_back();
  tree.node_names.push_back(name);
  tree.first_child.push_back(kNoNode);
  if (slot) {
    *slot = idx;
  } else {
    tree.first_child[p] = idx;
  }
  new_head_.push_back(kNoNode);
  next_new_.push_back(new_head_[p]);
  new_head_[p] = idx;
  return idx;
}

// The node the aggregate's path ends at: up the caller links to the first
// aggregate whose position is known (or the outermost caller), then down
// again, remembering each position. The walk stops after as many links as
// the table has entries, as agg_path does, which only a frame-hash collision
// could make necessary.
uint32_t TrieCompressor::SpanBuild::resolve(const SymbolAgg& agg) {
  chain_.clear();
  uint32_t at = kNoNode;
  const SymbolAgg* a = &agg;
  for (;;) {
    if (const uint32_t* known = position_.find(key_of(a))) {
      at = *known;
      break;
    }
    chain_.push_back(a);
    if (chain_.size() > aggregates_.size()) break;
    a = a->parent;
    if (!a) break;
  }
  for (size_t k = chain_.size(); k-- > 0;) {
    const uint32_t name = name_of_func(chain_[k]->func_id);
    if (name != kNoFrame) at = child(at, name);
    auto [slot, fresh] = position_.try_emplace(key_of(chain_[k]), at);
    if (!fresh) *slot = at;
  }
  return at;
}

void TrieCompressor::SpanBuild::fetch_ahead(size_t i) const {
  constexpr size_t kFetchAgg = 16, kFetchSlots = 8, kFetchNode = 3;
  const size_t n = items_.size();
  if (i + kFetchAgg < n) {
    // The frame hash and the whole aggregate: links, lead fields, figures.
    const char* p = reinterpret_cast<const char*>(items_[i + kFetchAgg]);
    for (size_t line = 0; line < sizeof(AggregateMap::value_type); line += 64) __builtin_prefetch(p + line);
    __builtin_prefetch(p + sizeof(AggregateMap::value_type) - 1);
  }
  if (i + kFetchSlots < n) {
    const SymbolAgg* a = &items_[i + kFetchSlots]->second;
    position_.prefetch(key_of(a));
    if (a->parent) {
      position_.prefetch(key_of(a->parent));
      __builtin_prefetch(a->parent);
    }
  }
  if (tree_ && i + kFetchNode < n) {
    const SymbolAgg* a = &items_[i + kFetchNode]->second;
    if (const uint32_t* at = position_.find(key_of(a))) {
      if (*at < tree_->folds.size()) {
        const char* f = reinterpret_cast<const char*>(&tree_->folds[*at]);
        __builtin_prefetch(f);
        __builtin_prefetch(f + 64);
      }
    } else if (a->parent) {
      if (const uint32_t* up = position_.find(key_of(a->parent))) {
        if (*up != kNoNode) __builtin_prefetch(&tree_->first_child[size_t{*up} + 1]);
        if (a->func_id < func_names_.size() && func_names_[a->func_id] < kNoFrame)
          tree_->child_index.prefetch(child_key(*up, func_names_[a->func_id]));
      } else if (const SymbolAgg* grand = a->parent->parent) {
        // The caller is new as well: its caller is the next link of the walk.
        position_.prefetch(key_of(grand));
        __builtin_prefetch(grand);
      }
    }
  }
}

void TrieCompressor::SpanBuild::finish() {
  if (!tree_) return;
  b_.place_new_children(*tree_, first_new_, new_head_, next_new_);
  // Files are numbered in the order of the records that name them first.
  FileMemo file_memo;
  constexpr size_t kFetchRecord = 8;
  for (size_t k = 0; k < touched_.size(); ++k) {
    if (k + kFetchRecord < touched_.size()) {
      const uint32_t ahead = touched_[k + kFetchRecord].node;
      const char* f = reinterpret_cast<const char*>(&tree_->folds[ahead]);
      __builtin_prefetch(f);
      __builtin_prefetch(f + 64);
      const char* r = reinterpret_cast<const char*>(&tree_->trie.nodes[ahead].function_data);
      __builtin_prefetch(r, 1);
      __builtin_prefetch(r + 64, 1);
      __builtin_prefetch(r + 128, 1);
    }
    const uint32_t node = touched_[k].node;
    b_.finish_record(tree_->trie.nodes[node], tree_->folds[node], touched_[k], file_memo);
  }
}

// ---------------------------------------------------------------- adding a span

void TrieCompressor::add_to_trie(std::string_view span_name, const AggregateMap& aggregates,
                                 const FuncNamePool& names) {
  const uint64_t threshold = threshold_us_ ? *threshold_us_ : calltree_threshold_us();
  if (aggregates.empty()) return;

  SpanBuild build(*this, span_name, aggregates, names);
  for (size_t i = 0; i < build.size(); ++i) {
    build.fetch_ahead(i);
    const auto& [frame_hash, agg] = build.item(i);
    if (threshold != 0 && agg.wall_sum_ns / 1000 < threshold) {
      ++pruned_count_;
      continue;
    }
    build.fold(frame_hash, agg);
  }
  build.finish();
}

}  // namespace zv
