#include "serialization/binary_trie.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "util/saturating.h"
#include "util/utf8.h"

namespace zv::binary_trie {

namespace {

// Appends to a byte vector through a raw cursor: room for a whole record is
// made once, then every byte is a plain store. finish() cuts the vector to
// the bytes written.
class Appender {
 public:
  explicit Appender(Vec<uint8_t>& out) : out_(out), len_(out.size()) {}
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;
  void finish() { out_.resize(len_); }

  // A cursor with at least `n` bytes of room.
  uint8_t* room(size_t n) {
    if (out_.size() - len_ < n) out_.resize(std::max(out_.size() * 2, len_ + n + 256));
    return out_.data() + len_;
  }
  void commit(uint8_t* end) { len_ = static_cast<size_t>(end - out_.data()); }

 private:
  Vec<uint8_t>& out_;
  size_t len_;
};

constexpr size_t kMaxVarint = kMaxVarintBytes;

inline uint8_t* put_text(uint8_t* p, std::string_view s) {
  p = put_varint(p, s.size());
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Flag byte and the groups up to function flags, without the metadata.
constexpr size_t kMaxFiguresBytes = 1 + 15 * kMaxVarint;

// The metadata group: count, then the pairs by ascending key bytes.
void put_metadata(Appender& out, const RecordMetadata& metadata) {
  Vec<const RecordMetadata::value_type*> pairs;
  pairs.reserve(metadata.size());
  size_t bound = kMaxVarint;
  for (const auto& kv : metadata) {
    pairs.push_back(&kv);
    bound += 2 * kMaxVarint + kv.first.size() + kv.second.size();
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](auto* a, auto* b) {
    return std::string_view(a->first) < std::string_view(b->first);
  });
  uint8_t* p = out.room(bound);
  p = put_varint(p, pairs.size());
  for (const auto* kv : pairs) {
    p = put_text(p, kv->first);
    p = put_text(p, kv->second);
  }
  out.commit(p);
}

void put_function_data(Appender& out, const FunctionData& fd) {
  uint8_t flags = 0;
  const bool cpu = fd.cpu_total_us != 0 || fd.cpu_min_us != 0 || fd.cpu_max_us != 0;
  if (cpu) flags |= flag::CPU;
  if (fd.allocated_bytes != 0 || fd.net_bytes != 0 || fd.allocation_count != 0 || fd.peak_net_bytes != 0 ||
      fd.freed_bytes != 0)
    flags |= flag::MEMORY;
  if (fd.file_id || fd.line) flags |= flag::LOCATION;
  if (!fd.is_empty_hashmap()) flags |= flag::METADATA;
  if (fd.func_flags != 0) flags |= flag::FUNC_FLAGS;
  const bool compact = fd.count == 1 && fd.wall_total_us == fd.wall_min_us && fd.wall_total_us == fd.wall_max_us &&
                       (!cpu || (fd.cpu_total_us == fd.cpu_min_us && fd.cpu_total_us == fd.cpu_max_us));
  if (compact) flags |= flag::COMPACT;

  uint8_t* p = out.room(kMaxFiguresBytes);
  *p++ = flags;
  if (compact) {
    p = put_varint(p, fd.wall_total_us);
  } else {
    p = put_varint(p, fd.count);
    p = put_varint(p, fd.wall_total_us);
    p = put_varint(p, fd.wall_min_us);
    p = put_varint(p, fd.wall_max_us);
  }
  if (cpu) {
    p = put_varint(p, fd.cpu_total_us);
    if (!compact) {
      p = put_varint(p, fd.cpu_min_us);
      p = put_varint(p, fd.cpu_max_us);
    }
  }
  if (flags & flag::MEMORY) {
    p = put_varint(p, fd.allocated_bytes);
    p = put_varint(p, fd.net_bytes);
    p = put_varint(p, fd.allocation_count);
    p = put_varint(p, fd.peak_net_bytes);
    p = put_varint(p, fd.freed_bytes);
  }
  if (flags & flag::LOCATION) {
    p = put_varint(p, fd.file_id.value_or(0));
    p = put_varint(p, fd.line.value_or(0));
  }
  out.commit(p);
  if (flags & flag::METADATA) put_metadata(out, fd.metadata);
  if (flags & flag::FUNC_FLAGS) {
    p = out.room(kMaxVarint);
    out.commit(put_varint(p, fd.func_flags));
  }
}

// One node record without its children.
void put_node(Appender& out, const TrieNode& n, std::span<const uint64_t> id_table) {
  const size_t nids = n.ids.size();
  const size_t nkids = n.children.size();
  uint8_t* p = out.room(1 + kMaxVarint * (nids + 2));
  *p++ = static_cast<uint8_t>(std::min<size_t>(nids == 0 ? 0 : nids - 1, 3) | (std::min<size_t>(nkids, 31) << 2) |
                              (n.function_data ? 0x80 : 0));
  if (nids >= 4) p = put_varint(p, nids - 4);
  for (uint64_t id : n.ids) p = put_varint(p, id < id_table.size() ? id_table[id] : id);
  if (nkids >= 31) p = put_varint(p, nkids - 31);
  out.commit(p);
  if (n.function_data) put_function_data(out, *n.function_data);
}

// Pre-order with an explicit stack: children are pushed in reverse so that
// the first child is written next.
void put_subtrees(Appender& out, const Trie& trie, std::span<const uint32_t> roots,
                  std::span<const uint64_t> id_table) {
  Vec<uint32_t> stack;
  for (size_t r = roots.size(); r-- > 0;) stack.push_back(roots[r]);
  while (!stack.empty()) {
    const TrieNode& n = trie.nodes[stack.back()];
    stack.pop_back();
    put_node(out, n, id_table);
    for (size_t k = n.children.size(); k-- > 0;) stack.push_back(n.children[k]);
  }
}

// The nodes of the subtrees of `roots` in pre-order, computed from subtree
// sizes when every child comes after its parent in the arena (as the
// builder and the decoder make them) and every node has at most one parent;
// false otherwise. Reading the arena front to back this way, instead of
// hopping from node to node, lets the writer fetch nodes ahead of use.
bool preorder_by_arena(const Trie& trie, std::span<const uint32_t> roots, Vec<uint32_t>& order) {
  const size_t n = trie.nodes.size();
  Vec<uint32_t> size(n, 1);
  Vec<uint8_t> linked(n, 0);
  for (uint32_t r : roots) {
    if (r >= n || linked[r]) return false;
    linked[r] = 1;
  }
  for (size_t i = n; i-- > 0;) {
    for (uint32_t c : trie.nodes[i].children) {
      if (c <= i || c >= n || linked[c]) return false;
      linked[c] = 1;
      size[i] += size[c];
    }
  }
  constexpr uint32_t kUnplaced = UINT32_MAX;
  Vec<uint32_t> pos(n, kUnplaced);
  size_t total = 0;
  for (uint32_t r : roots) {
    pos[r] = static_cast<uint32_t>(total);
    total += size[r];
  }
  order.assign(total, 0);
  for (size_t i = 0; i < n; ++i) {
    if (pos[i] == kUnplaced) continue;  // not below any root
    order[pos[i]] = static_cast<uint32_t>(i);
    uint32_t next = pos[i] + 1;
    for (uint32_t c : trie.nodes[i].children) {
      pos[c] = next;
      next += size[c];
    }
  }
  return true;
}

// The records of the subtrees of `roots`, in list order: in arena order when
// the arena allows it, else by walking the links.
void put_roots(Appender& a, const Trie& trie, std::span<const uint32_t> roots, std::span<const uint64_t> id_table) {
  Vec<uint32_t> order;
  if (!preorder_by_arena(trie, roots, order)) {
    put_subtrees(a, trie, roots, id_table);
    return;
  }
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + kAhead < order.size()) {
      const char* p = reinterpret_cast<const char*>(&trie.nodes[order[k + kAhead]]);
      for (size_t line = 0; line < sizeof(TrieNode); line += 64) __builtin_prefetch(p + line);
    }
    put_node(a, trie.nodes[order[k]], id_table);
  }
}

}  // namespace

void encode_function_data(Vec<uint8_t>& out, const FunctionData& fd) {
  Appender a(out);
  put_function_data(a, fd);
  a.finish();
}

void encode_node(Vec<uint8_t>& out, const Trie& trie, uint32_t root, std::span<const uint64_t> id_table) {
  Appender a(out);
  put_roots(a, trie, std::span<const uint32_t>(&root, 1), id_table);
  a.finish();
}

Vec<uint8_t> encode_trie(const Trie& trie, std::span<const uint64_t> id_table) {
  Vec<uint8_t> out;
  out.reserve(24 * trie.nodes.size() + 32);
  write_varint(out, trie.roots.size());
  // Every root's encode_node, with the arena order computed once for all.
  Appender a(out);
  put_roots(a, trie, trie.roots, id_table);
  a.finish();
  return out;
}

bool decode_function_data(Reader& r, FunctionData& fd) {
  fd = FunctionData();
  uint8_t flags = 0;
  if (!r.byte(flags)) return false;
  if (flags & flag::COMPACT) {
    uint64_t wall = 0;
    if (!r.varint(wall)) return false;
    fd.count = 1;
    fd.wall_total_us = fd.wall_min_us = fd.wall_max_us = wall;
    if (flags & flag::CPU) {
      uint64_t cpu = 0;
      if (!r.varint(cpu)) return false;
      fd.cpu_total_us = fd.cpu_min_us = fd.cpu_max_us = cpu;
    }
  } else {
    if (!r.varint32(fd.count) || !r.varint(fd.wall_total_us) || !r.varint(fd.wall_min_us) ||
        !r.varint(fd.wall_max_us))
      return false;
    if ((flags & flag::CPU) && (!r.varint(fd.cpu_total_us) || !r.varint(fd.cpu_min_us) || !r.varint(fd.cpu_max_us)))
      return false;
  }
  if ((flags & flag::MEMORY) && (!r.varint(fd.allocated_bytes) || !r.varint(fd.net_bytes) ||
                                 !r.varint(fd.allocation_count) || !r.varint(fd.peak_net_bytes) ||
                                 !r.varint(fd.freed_bytes)))
    return false;
  if (flags & flag::LOCATION) {
    uint32_t file = 0, line = 0;
    if (!r.varint32(file) || !r.varint32(line)) return false;
    fd.file_id = file;
    fd.line = line;
  }
  if (flags & flag::METADATA) {
    uint64_t pairs = 0;
    if (!r.varint(pairs)) return false;
    for (uint64_t k = 0; k < pairs; ++k) {
      uint64_t klen = 0, vlen = 0;
      std::string_view key, value;
      if (!r.varint(klen) || !r.bytes(klen, key) || !r.varint(vlen) || !r.bytes(vlen, value)) return false;
      if (!valid_utf8(key)) return r.fail(DecodeError::InvalidText, key);
      if (!valid_utf8(value)) return r.fail(DecodeError::InvalidText, value);
      fd.metadata.insert_or_assign(String(key), String(value));
    }
  }
  if ((flags & flag::FUNC_FLAGS) && !r.varint32(fd.func_flags)) return false;
  return true;
}

namespace {

// Reads `count` nodes with their subtrees into the arena, appending the
// index of each to `list`. Pre-order with an explicit stack of the nodes
// whose children are still being read.
bool decode_list(Reader& r, Trie& t, uint64_t count, Vec<uint32_t>& list) {
  struct Open {
    uint32_t node = 0;
    uint64_t left = 0;
  };
  Vec<Open> open;
  uint64_t top_left = count;
  for (;;) {
    while (!open.empty() && open.back().left == 0) open.pop_back();
    if (open.empty() && top_left == 0) return true;

    uint8_t header = 0;
    if (!r.byte(header)) return false;
    TrieNode n;
    uint64_t nids = (header & 0x03) + 1;
    if ((header & 0x03) == 3) {
      uint64_t extra = 0;
      if (!r.varint(extra)) return false;
      nids = sat_add(extra, 4);
    }
    n.ids.reserve(std::min<uint64_t>(nids, r.remaining()));
    for (uint64_t k = 0; k < nids; ++k) {
      uint64_t id = 0;
      if (!r.varint(id)) return false;
      n.ids.push_back(id);
    }
    uint64_t nkids = (header >> 2) & 0x1F;
    if (nkids == 31) {
      uint64_t extra = 0;
      if (!r.varint(extra)) return false;
      nkids = sat_add(extra, 31);
    }
    if (header & 0x80) {
      n.function_data.emplace();
      if (!decode_function_data(r, *n.function_data)) return false;
    }
    // Every node takes at least two bytes.
    if (nkids > 0) n.children.reserve(std::min<uint64_t>(nkids, r.remaining() / 2));

    if (t.nodes.size() >= UINT32_MAX) return r.fail(DecodeError::DataEnded);
    const uint32_t idx = static_cast<uint32_t>(t.nodes.size());
    t.nodes.push_back(std::move(n));
    if (open.empty()) {
      --top_left;
      list.push_back(idx);
    } else {
      t.nodes[open.back().node].children.push_back(idx);
      --open.back().left;
    }
    if (nkids > 0) open.push_back({idx, nkids});
  }
}

}  // namespace

bool decode_node(Reader& r, Trie& into, uint32_t& index) {
  Vec<uint32_t> one;
  if (!decode_list(r, into, 1, one)) return false;
  index = one[0];
  return true;
}

Decoded<Trie> decode_trie(std::span<const uint8_t> data) {
  Reader r(data);
  uint64_t roots = 0;
  if (!r.varint(roots)) return r.take_failure();
  Trie t;
  t.roots.reserve(std::min<uint64_t>(roots, r.remaining() / 2));
  if (!decode_list(r, t, roots, t.roots)) return r.take_failure();
  return t;
}

}  // namespace zv::binary_trie
