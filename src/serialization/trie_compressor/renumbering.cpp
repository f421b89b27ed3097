// Renumbering the glossary by use: the most used name parts get the smallest
// ids, every node takes the new ids and every child list is re-sorted under
// them; root lists keep their order.
#include <algorithm>

#include "serialization/trie_compressor/builder.h"

namespace zv {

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

  // The distinct names take the new ids (and are found by them later).
  FlatMap<NodeIds, uint32_t, IdsHash> names;
  names.reserve(node_names_.size());
  for (size_t k = 0; k < node_names_.size(); ++k) {
    for (uint64_t& id : node_names_[k])
      if (id < n) id = new_ids[id];
    names.emplace(node_names_[k], static_cast<uint32_t>(k));
  }
  node_name_index_ = std::move(names);

  for (auto& kv : tries_) update_node_ids(kv.second.trie, new_ids);
}

}  // namespace zv
