// Unsigned LEB128 varints of 64-bit values and the byte reader of the
// glossary and call-tree decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "util/alloc.h"

namespace zv {

constexpr size_t kMaxVarintBytes = 10;

// Seven bits per byte, low group first, 0x80 on every byte but the last;
// stored through a cursor with room for kMaxVarintBytes, returns the end.
inline uint8_t* put_varint(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// The same, appended to a byte vector.
inline void write_varint(Vec<uint8_t>& out, uint64_t v) {
  uint8_t buf[kMaxVarintBytes];
  out.insert(out.end(), buf, put_varint(buf, v));
}

// The ways a glossary or call-tree byte string can be malformed.
enum class DecodeError : uint8_t {
  DataEnded,      // the bytes stop inside a value
  VarintTooLong,  // a tenth varint byte still has its continuation bit
  PrefixTooLong,  // a glossary entry shares more bytes than the previous text has
  InvalidText,    // a text that is not valid UTF-8
};

const char* decode_error_name(DecodeError e);

struct DecodeFailure {
  DecodeError kind;
  String bytes;  // InvalidText: the offending bytes; else empty
};

// A decoder's result: the value, or the failure (never a partial value).
template <class T>
class Decoded {
 public:
  Decoded(T v) : v_(std::move(v)) {}
  Decoded(DecodeFailure f) : v_(std::move(f)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const DecodeFailure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, DecodeFailure> v_;
};

// Reads from a byte string, keeping the position. Every read returns false
// on failure and records the first failure.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  bool byte(uint8_t& out) {
    if (pos_ >= data_.size()) return fail(DecodeError::DataEnded);
    out = data_[pos_++];
    return true;
  }

  bool varint(uint64_t& out) {
    uint64_t v = 0;
    for (int k = 0; k < 10; ++k) {
      if (pos_ >= data_.size()) return fail(DecodeError::DataEnded);
      const uint8_t b = data_[pos_++];
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * k);  // k = 9 keeps only bit 63
      if ((b & 0x80) == 0) {
        out = v;
        return true;
      }
    }
    return fail(DecodeError::VarintTooLong);
  }

  // A varint that the reader keeps only the low 32 bits of.
  bool varint32(uint32_t& out) {
    uint64_t v = 0;
    if (!varint(v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }

  // `n` bytes as a view into the data.
  bool bytes(uint64_t n, std::string_view& out) {
    if (n > data_.size() - pos_) return fail(DecodeError::DataEnded);
    out = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return true;
  }

  bool fail(DecodeError kind, std::string_view bad = {}) {
    if (!failure_) failure_ = DecodeFailure{kind, String(bad.data(), bad.size())};
    return false;
  }

  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  size_t remaining() const { return data_.size() - pos_; }
  DecodeFailure take_failure() { return std::move(*failure_); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  std::optional<DecodeFailure> failure_;
};

}  // namespace zv
