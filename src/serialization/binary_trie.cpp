#include "serialization/binary_trie.h"

#include <algorithm>
#include <string_view>

#include "util/utf8.h"

namespace zv::binary_trie {

namespace {

void write_text(Vec<uint8_t>& out, std::string_view s) {
  write_varint(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

void encode_function_data(Vec<uint8_t>& out, const FunctionData& fd) {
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
  out.push_back(flags);

  if (compact) {
    write_varint(out, fd.wall_total_us);
  } else {
    write_varint(out, fd.count);
    write_varint(out, fd.wall_total_us);
    write_varint(out, fd.wall_min_us);
    write_varint(out, fd.wall_max_us);
  }
  if (cpu) {
    write_varint(out, fd.cpu_total_us);
    if (!compact) {
      write_varint(out, fd.cpu_min_us);
      write_varint(out, fd.cpu_max_us);
    }
  }
  if (flags & flag::MEMORY) {
    write_varint(out, fd.allocated_bytes);
    write_varint(out, fd.net_bytes);
    write_varint(out, fd.allocation_count);
    write_varint(out, fd.peak_net_bytes);
    write_varint(out, fd.freed_bytes);
  }
  if (flags & flag::LOCATION) {
    write_varint(out, fd.file_id.value_or(0));
    write_varint(out, fd.line.value_or(0));
  }
  if (flags & flag::METADATA) {
    Vec<const TextMap::value_type*> pairs;
    pairs.reserve(fd.metadata.size());
    for (const auto& kv : fd.metadata) pairs.push_back(&kv);
    std::stable_sort(pairs.begin(), pairs.end(), [](auto* a, auto* b) {
      return std::string_view(a->first) < std::string_view(b->first);
    });
    write_varint(out, pairs.size());
    for (const auto* kv : pairs) {
      write_text(out, kv->first);
      write_text(out, kv->second);
    }
  }
  if (flags & flag::FUNC_FLAGS) write_varint(out, fd.func_flags);
}

void encode_node(Vec<uint8_t>& out, const Trie& trie, uint32_t root, std::span<const uint64_t> id_table) {
  // Pre-order with an explicit stack: children are pushed in reverse so that
  // the first child is written next.
  Vec<uint32_t> stack;
  stack.push_back(root);
  while (!stack.empty()) {
    const TrieNode& n = trie.nodes[stack.back()];
    stack.pop_back();
    const size_t nids = n.ids.size();
    const size_t nkids = n.children.size();
    const uint8_t header = static_cast<uint8_t>(std::min<size_t>(nids == 0 ? 0 : nids - 1, 3) |
                                                (std::min<size_t>(nkids, 31) << 2) |
                                                (n.function_data ? 0x80 : 0));
    out.push_back(header);
    if (nids >= 4) write_varint(out, nids - 4);
    for (uint64_t id : n.ids) write_varint(out, id < id_table.size() ? id_table[id] : id);
    if (nkids >= 31) write_varint(out, nkids - 31);
    if (n.function_data) encode_function_data(out, *n.function_data);
    for (size_t k = nkids; k-- > 0;) stack.push_back(n.children[k]);
  }
}

Vec<uint8_t> encode_trie(const Trie& trie, std::span<const uint64_t> id_table) {
  Vec<uint8_t> out;
  out.reserve(32 * trie.roots.size() + 32);
  write_varint(out, trie.roots.size());
  for (uint32_t root : trie.roots) encode_node(out, trie, root, id_table);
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

uint64_t sat_add_u64(uint64_t a, uint64_t b) {
  uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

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
      nids = sat_add_u64(extra, 4);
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
      nkids = sat_add_u64(extra, 31);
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
