// Call trees. A tree's nodes live in one arena and refer to their children by
// index, so a tree as deep as the profiled program's recursion costs no
// machine stack to build, walk, copy or free.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include <boost/container/small_vector.hpp>

#include "structs/function_data.h"
#include "util/alloc.h"

namespace zv {

// Most names have one or two "::" parts: those live inside the node, so
// comparing siblings reads one node, and building a node allocates nothing
// for its name.
using NodeIds = boost::container::small_vector<uint64_t, 2, Alloc<uint64_t>>;

// Sibling order: element-wise unsigned comparison, a prefix before the
// longer list.
inline bool ids_less(const NodeIds& a, const NodeIds& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

struct TrieNode {
  NodeIds ids;              // glossary ids of the "::" parts of one name; never empty
  Vec<uint32_t> children;   // arena indices, sorted by the children's ids
  std::optional<FunctionData> function_data;
};

struct Trie {
  Vec<TrieNode> nodes;   // the arena
  Vec<uint32_t> roots;   // arena indices of the root nodes, in list order

  const TrieNode& operator[](uint32_t i) const { return nodes[i]; }
  TrieNode& operator[](uint32_t i) { return nodes[i]; }
};

}  // namespace zv
