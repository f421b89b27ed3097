#include "serialization/glossary_prefix.h"

#include <algorithm>
#include <string_view>

#include "util/utf8.h"

namespace zv {

const char* decode_error_name(DecodeError e) {
  switch (e) {
    case DecodeError::DataEnded: return "data ended";
    case DecodeError::VarintTooLong: return "varint too long";
    case DecodeError::PrefixTooLong: return "prefix too long";
    case DecodeError::InvalidText: return "invalid text";
  }
  return "unknown";
}

namespace glossary_prefix {

EncodedGlossary encode_glossary(const Vec<GlossaryEntry>& glossary) {
  const size_t n = glossary.size();
  Vec<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    // std::string comparison is by unsigned bytes (char_traits<char>::lt).
    return std::string_view(glossary[a].text) < std::string_view(glossary[b].text);
  });

  EncodedGlossary out;
  out.id_table.resize(n);
  out.bytes.reserve(16 * n + 16);
  write_varint(out.bytes, n);
  std::string_view prev;
  for (size_t k = 0; k < n; ++k) {
    out.id_table[order[k]] = k;
    const std::string_view text = glossary[order[k]].text;
    const size_t limit = std::min(prev.size(), text.size());
    size_t shared = 0;
    while (shared < limit && prev[shared] == text[shared]) ++shared;
    write_varint(out.bytes, shared);
    write_varint(out.bytes, text.size() - shared);
    out.bytes.insert(out.bytes.end(), text.begin() + shared, text.end());
    prev = text;
  }
  return out;
}

Decoded<Vec<GlossaryEntry>> decode_glossary(std::span<const uint8_t> data) {
  ByteReader r(data);
  uint64_t n = 0;
  if (!r.varint(n)) return r.take_failure();
  Vec<GlossaryEntry> out;
  // Every entry takes at least two bytes: do not trust the count further.
  out.reserve(std::min<uint64_t>(n, r.remaining() / 2));
  String prev;
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t shared = 0, len = 0;
    std::string_view suffix;
    if (!r.varint(shared) || !r.varint(len)) return r.take_failure();
    if (shared > prev.size()) return DecodeFailure{DecodeError::PrefixTooLong, {}};
    if (!r.bytes(len, suffix)) return r.take_failure();
    String text(prev.data(), shared);
    text.append(suffix);
    if (!valid_utf8(text)) return DecodeFailure{DecodeError::InvalidText, std::move(text)};
    prev = text;
    out.emplace_back(std::move(text));
  }
  return out;
}

Decoded<uint64_t> read_varint(std::span<const uint8_t> data, size_t& pos) {
  ByteReader r(data);
  r.set_pos(std::min(pos, data.size()));
  uint64_t v = 0;
  const bool ok = r.varint(v);
  pos = r.pos();
  if (!ok) return r.take_failure();
  return v;
}

}  // namespace glossary_prefix
}  // namespace zv
