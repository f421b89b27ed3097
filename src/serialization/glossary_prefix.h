// The glossary byte string ("gp"): the name parts sorted by bytes and
// front-coded. Format: varint count n, then per text varint shared (bytes in
// common with the previous text), varint suffix length, suffix bytes.
#pragma once

#include <cstdint>
#include <span>

#include "serialization/varint.h"
#include "structs/glossary.h"
#include "util/alloc.h"

namespace zv::glossary_prefix {

struct EncodedGlossary {
  Vec<uint8_t> bytes;
  // id_table[glossary id] = position of that text in the sorted order.
  Vec<uint64_t> id_table;
};

EncodedGlossary encode_glossary(const Vec<GlossaryEntry>& glossary);

// The entries in stored (sorted) order. Bytes after the last entry are
// ignored; failures: DataEnded, VarintTooLong, PrefixTooLong, InvalidText
// (the failure carries the text's bytes).
Decoded<Vec<GlossaryEntry>> decode_glossary(std::span<const uint8_t> data);

// One varint at `pos`; `pos` moves past every byte read.
Decoded<uint64_t> read_varint(std::span<const uint8_t> data, size_t& pos);

}  // namespace zv::glossary_prefix
