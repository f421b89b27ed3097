// The call-tree byte string (one "tb" value): varint root count, then every
// root's node record followed by its subtree, in pre-order.
//
// Node record: header byte (bits 0-1: ids - 1 capped at 3; bits 2-6: children
// capped at 31; 0x80: a figures record follows), [varint ids - 4], the ids as
// sorted glossary positions, [varint children - 31], [figures], children.
//
// Figures record: flag byte (0x01 CPU, 0x02 memory, 0x04 location,
// 0x08 metadata, 0x10 function flags, 0x20 compact), then the wall group
// (compact: total; else count, total, min, max), and the selected groups in
// the order CPU (compact: total; else total, min, max), memory (allocated,
// net, allocation count, peak net, freed), location (file id, line; 0 for a
// missing part), metadata (count, then key length, key, value length, value,
// by ascending key bytes), function flags. Every number is a varint.
//
// Every walk here is iterative: a tree as deep as the program's recursion
// costs heap, not machine stack.
#pragma once

#include <cstdint>
#include <span>

#include "serialization/varint.h"
#include "structs/function_data.h"
#include "structs/trie.h"
#include "util/alloc.h"

namespace zv::binary_trie {

namespace flag {
constexpr uint8_t CPU = 0x01;
constexpr uint8_t MEMORY = 0x02;
constexpr uint8_t LOCATION = 0x04;
constexpr uint8_t METADATA = 0x08;
constexpr uint8_t FUNC_FLAGS = 0x10;
constexpr uint8_t COMPACT = 0x20;
}  // namespace flag

using Reader = ByteReader;

// The whole byte string of the tree's root list. `id_table` maps glossary
// ids to sorted positions; an id beyond the table is written unchanged.
Vec<uint8_t> encode_trie(const Trie& trie, std::span<const uint64_t> id_table);

// Appends the record of node `root` and of its whole subtree.
void encode_node(Vec<uint8_t>& out, const Trie& trie, uint32_t root, std::span<const uint64_t> id_table);

// Appends one figures record.
void encode_function_data(Vec<uint8_t>& out, const FunctionData& fd);

// The tree, ids as glossary positions; bytes after the last root are
// ignored. Failures: DataEnded, VarintTooLong, InvalidText.
Decoded<Trie> decode_trie(std::span<const uint8_t> data);

// One node with its subtree, appended to `into`; returns its arena index.
bool decode_node(Reader& r, Trie& into, uint32_t& index);

bool decode_function_data(Reader& r, FunctionData& out);

}  // namespace zv::binary_trie
