// MessagePack: a writer into a growable byte buffer, and a strict reader.
//
// The writer always takes the smallest form: integers (a non-negative signed
// value uses the unsigned forms), str/bin lengths and container headers. A
// value that MessagePack cannot hold (a text, byte string or container above
// 2^32 - 1 elements) fails the writer; the failure is sticky, so a caller may
// write a whole record and test ok() once.
//
// The reader parses a whole buffer into a flat list of nodes in pre-order
// (no recursion, no per-node allocation: texts and byte strings are views into
// the input). It rejects truncated input, the reserved byte 0xC1, nesting
// deeper than a limit and, unless allowed, bytes after the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "util/alloc.h"

namespace zv {

class MsgpackWriter {
 public:
  MsgpackWriter() = default;
  explicit MsgpackWriter(size_t reserve) { out_.reserve(reserve); }

  bool nil();
  bool boolean(bool v);
  bool uint(uint64_t v);
  bool sint(int64_t v);
  bool f32(float v);
  bool f64(double v);
  bool str(std::string_view s);
  bool bin(std::span<const uint8_t> b);
  bool array_header(size_t n);
  bool map_header(size_t n);

  bool ok() const { return ok_; }
  const Vec<uint8_t>& bytes() const { return out_; }
  // The written bytes; empty when any write failed.
  Vec<uint8_t> take();

 private:
  bool fail() { return ok_ = false; }
  void put(uint8_t b) { out_.push_back(b); }
  void put_be(uint64_t v, int n);
  bool length_form(size_t n, uint8_t fix_base, size_t fix_limit, uint8_t m8, uint8_t m16, uint8_t m32);

  Vec<uint8_t> out_;
  bool ok_ = true;
};

enum class MsgType : uint8_t { Nil, Bool, UInt, Int, Float32, Float64, Str, Bin, Array, Map, Ext };

struct MsgNode {
  MsgType type = MsgType::Nil;
  int8_t ext_type = 0;   // Ext
  bool b = false;        // Bool
  uint32_t count = 0;    // Array: elements; Map: pairs (2 x count child nodes, key then value)
  uint32_t end = 0;      // index one past the last node of this node's subtree
  uint64_t u = 0;        // UInt
  int64_t i = 0;         // Int (any signed form, whatever its value)
  double f = 0;          // Float32, Float64
  std::string_view bytes;  // Str, Bin, Ext payload: a view into the parsed input
};

// A parsed value: nodes in pre-order; node 0 is the top-level value. The
// children of a container at index k start at k + 1; the next sibling of a
// child c is at nodes[c].end.
struct MsgDoc {
  Vec<MsgNode> nodes;

  const MsgNode& operator[](uint32_t i) const { return nodes[i]; }
  // The value under the first key equal to the text `key` in the map at
  // `map`, or nullopt (also when `map` is not a map).
  std::optional<uint32_t> find(uint32_t map, std::string_view key) const;
};

struct MsgReadLimits {
  uint32_t max_depth = 256;    // containers nested deeper fail the read
  bool allow_trailing = false;  // bytes after the top-level value
};

struct MsgParse {
  bool ok = false;
  MsgDoc doc;
  const char* error = nullptr;  // static text when !ok
  size_t error_offset = 0;
};

MsgParse parse_msgpack(std::span<const uint8_t> data, MsgReadLimits limits = {});

}  // namespace zv
