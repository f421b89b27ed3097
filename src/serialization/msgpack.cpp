#include "serialization/msgpack.h"

#include <cstring>

namespace zv {

// ---------------------------------------------------------------- writer

void MsgpackWriter::put_be(uint64_t v, int n) {
  for (int k = n - 1; k >= 0; --k) put(static_cast<uint8_t>(v >> (8 * k)));
}

Vec<uint8_t> MsgpackWriter::take() {
  if (!ok_) return {};
  return std::move(out_);
}

bool MsgpackWriter::nil() {
  if (!ok_) return false;
  put(0xC0);
  return true;
}

bool MsgpackWriter::boolean(bool v) {
  if (!ok_) return false;
  put(v ? 0xC3 : 0xC2);
  return true;
}

bool MsgpackWriter::uint(uint64_t v) {
  if (!ok_) return false;
  if (v < 0x80) {
    put(static_cast<uint8_t>(v));
  } else if (v <= 0xFF) {
    put(0xCC);
    put_be(v, 1);
  } else if (v <= 0xFFFF) {
    put(0xCD);
    put_be(v, 2);
  } else if (v <= 0xFFFFFFFFu) {
    put(0xCE);
    put_be(v, 4);
  } else {
    put(0xCF);
    put_be(v, 8);
  }
  return true;
}

bool MsgpackWriter::sint(int64_t v) {
  if (v >= 0) return uint(static_cast<uint64_t>(v));
  if (!ok_) return false;
  const uint64_t bits = static_cast<uint64_t>(v);
  if (v >= -32) {
    put(static_cast<uint8_t>(bits));  // negative fixint 0xE0..0xFF
  } else if (v >= INT8_MIN) {
    put(0xD0);
    put_be(bits, 1);
  } else if (v >= INT16_MIN) {
    put(0xD1);
    put_be(bits, 2);
  } else if (v >= INT32_MIN) {
    put(0xD2);
    put_be(bits, 4);
  } else {
    put(0xD3);
    put_be(bits, 8);
  }
  return true;
}

bool MsgpackWriter::f32(float v) {
  if (!ok_) return false;
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put(0xCA);
  put_be(bits, 4);
  return true;
}

bool MsgpackWriter::f64(double v) {
  if (!ok_) return false;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put(0xCB);
  put_be(bits, 8);
  return true;
}

// The header of a length-prefixed form: a fix form below `fix_limit` (when
// the family has one), else the 8-, 16- or 32-bit length form (a zero marker
// means the family has no such form).
bool MsgpackWriter::length_form(size_t n, uint8_t fix_base, size_t fix_limit, uint8_t m8, uint8_t m16, uint8_t m32) {
  if (!ok_) return false;
  if (n < fix_limit) {
    put(static_cast<uint8_t>(fix_base | n));
  } else if (m8 != 0 && n <= 0xFF) {
    put(m8);
    put_be(n, 1);
  } else if (n <= 0xFFFF) {
    put(m16);
    put_be(n, 2);
  } else if (n <= 0xFFFFFFFFu) {
    put(m32);
    put_be(n, 4);
  } else {
    return fail();
  }
  return true;
}

bool MsgpackWriter::str(std::string_view s) {
  if (!length_form(s.size(), 0xA0, 32, 0xD9, 0xDA, 0xDB)) return false;
  out_.insert(out_.end(), s.begin(), s.end());
  return true;
}

bool MsgpackWriter::bin(std::span<const uint8_t> b) {
  if (!length_form(b.size(), 0, 0, 0xC4, 0xC5, 0xC6)) return false;
  out_.insert(out_.end(), b.begin(), b.end());
  return true;
}

bool MsgpackWriter::array_header(size_t n) { return length_form(n, 0x90, 16, 0, 0xDC, 0xDD); }

bool MsgpackWriter::map_header(size_t n) { return length_form(n, 0x80, 16, 0, 0xDE, 0xDF); }

// ---------------------------------------------------------------- reader

std::optional<uint32_t> MsgDoc::find(uint32_t map, std::string_view key) const {
  if (map >= nodes.size() || nodes[map].type != MsgType::Map) return std::nullopt;
  uint32_t c = map + 1;
  for (uint32_t k = 0; k < nodes[map].count; ++k) {
    const uint32_t value = nodes[c].end;
    if (nodes[c].type == MsgType::Str && nodes[c].bytes == key) return value;
    c = nodes[value].end;
  }
  return std::nullopt;
}

namespace {

class Parser {
 public:
  Parser(std::span<const uint8_t> d, MsgReadLimits lim) : d_(d), lim_(lim) {}

  MsgParse run() {
    MsgParse r;
    if (d_.size() > UINT32_MAX) return error(r, "input too large");
    // Every node takes at least one byte, so the input bounds the node count.
    r.doc.nodes.reserve(std::min<size_t>(d_.size(), size_t{1} << 16));
    struct Open {
      uint32_t node;
      uint64_t left;  // child nodes still to read
    };
    Vec<Open> open;
    do {
      if (open.size() > 0 && open.back().left == 0) {
        r.doc.nodes[open.back().node].end = static_cast<uint32_t>(r.doc.nodes.size());
        open.pop_back();
        continue;
      }
      if (!open.empty()) --open.back().left;
      MsgNode n;
      if (!read_one(n)) return error(r, err_);
      const uint32_t idx = static_cast<uint32_t>(r.doc.nodes.size());
      r.doc.nodes.push_back(n);
      if (n.type == MsgType::Array || n.type == MsgType::Map) {
        if (open.size() >= lim_.max_depth) return error(r, "nesting too deep");
        open.push_back({idx, n.type == MsgType::Map ? 2 * uint64_t{n.count} : n.count});
      } else {
        r.doc.nodes[idx].end = idx + 1;
      }
    } while (!open.empty());
    if (!lim_.allow_trailing && pos_ != d_.size()) return error(r, "trailing bytes after the value");
    r.ok = true;
    return r;
  }

 private:
  MsgParse& error(MsgParse& r, const char* what) {
    r.ok = false;
    r.doc.nodes.clear();
    r.error = what;
    r.error_offset = pos_;
    return r;
  }

  bool need(size_t n) {
    if (d_.size() - pos_ < n) {
      err_ = "truncated input";
      return false;
    }
    return true;
  }
  bool be(int n, uint64_t& v) {
    if (!need(n)) return false;
    v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | d_[pos_++];
    return true;
  }
  bool payload(uint64_t n, std::string_view& out) {
    if (!need(n)) return false;
    out = std::string_view(reinterpret_cast<const char*>(d_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool sized(MsgType t, int len_bytes, MsgNode& n) {
    uint64_t len;
    if (!be(len_bytes, len)) return false;
    n.type = t;
    return payload(len, n.bytes);
  }
  bool container(MsgType t, uint64_t count, MsgNode& n) {
    n.type = t;
    n.count = static_cast<uint32_t>(count);
    // Each announced element needs at least one more byte.
    const uint64_t min_bytes = t == MsgType::Map ? 2 * count : count;
    if (d_.size() - pos_ < min_bytes) {
      err_ = "truncated input";
      return false;
    }
    return true;
  }
  bool signed_of(int n, MsgNode& out) {
    uint64_t v;
    if (!be(n, v)) return false;
    out.type = MsgType::Int;
    const int shift = 64 - 8 * n;
    out.i = static_cast<int64_t>(v << shift) >> shift;
    return true;
  }
  bool ext(int len_bytes, uint64_t fixed_len, MsgNode& n) {
    uint64_t len = fixed_len;
    if (len_bytes > 0 && !be(len_bytes, len)) return false;
    uint64_t type;
    if (!be(1, type)) return false;
    n.type = MsgType::Ext;
    n.ext_type = static_cast<int8_t>(type);
    return payload(len, n.bytes);
  }

  bool read_one(MsgNode& n) {
    if (!need(1)) return false;
    const uint8_t m = d_[pos_++];
    uint64_t v;
    if (m <= 0x7F) {
      n.type = MsgType::UInt;
      n.u = m;
      return true;
    }
    if (m >= 0xE0) {
      n.type = MsgType::Int;
      n.i = static_cast<int8_t>(m);
      return true;
    }
    if ((m & 0xF0) == 0x80) return container(MsgType::Map, m & 0x0F, n);
    if ((m & 0xF0) == 0x90) return container(MsgType::Array, m & 0x0F, n);
    if ((m & 0xE0) == 0xA0) {
      n.type = MsgType::Str;
      return payload(m & 0x1F, n.bytes);
    }
    switch (m) {
      case 0xC0: n.type = MsgType::Nil; return true;
      case 0xC2: n.type = MsgType::Bool; n.b = false; return true;
      case 0xC3: n.type = MsgType::Bool; n.b = true; return true;
      case 0xC4: return sized(MsgType::Bin, 1, n);
      case 0xC5: return sized(MsgType::Bin, 2, n);
      case 0xC6: return sized(MsgType::Bin, 4, n);
      case 0xC7: return ext(1, 0, n);
      case 0xC8: return ext(2, 0, n);
      case 0xC9: return ext(4, 0, n);
      case 0xCA: {
        if (!be(4, v)) return false;
        const uint32_t bits = static_cast<uint32_t>(v);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        n.type = MsgType::Float32;
        n.f = f;
        return true;
      }
      case 0xCB: {
        if (!be(8, v)) return false;
        std::memcpy(&n.f, &v, sizeof n.f);
        n.type = MsgType::Float64;
        return true;
      }
      case 0xCC: case 0xCD: case 0xCE: case 0xCF:
        if (!be(1 << (m - 0xCC), v)) return false;
        n.type = MsgType::UInt;
        n.u = v;
        return true;
      case 0xD0: case 0xD1: case 0xD2: case 0xD3:
        return signed_of(1 << (m - 0xD0), n);
      case 0xD4: case 0xD5: case 0xD6: case 0xD7: case 0xD8:
        return ext(0, uint64_t{1} << (m - 0xD4), n);
      case 0xD9: return sized(MsgType::Str, 1, n);
      case 0xDA: return sized(MsgType::Str, 2, n);
      case 0xDB: return sized(MsgType::Str, 4, n);
      case 0xDC: if (!be(2, v)) return false; return container(MsgType::Array, v, n);
      case 0xDD: if (!be(4, v)) return false; return container(MsgType::Array, v, n);
      case 0xDE: if (!be(2, v)) return false; return container(MsgType::Map, v, n);
      case 0xDF: if (!be(4, v)) return false; return container(MsgType::Map, v, n);
      default:
        --pos_;
        err_ = "reserved marker byte 0xc1";
        return false;
    }
  }

  std::span<const uint8_t> d_;
  MsgReadLimits lim_;
  size_t pos_ = 0;
  const char* err_ = "";
};

}  // namespace

MsgParse parse_msgpack(std::span<const uint8_t> data, MsgReadLimits limits) { return Parser(data, limits).run(); }

}  // namespace zv
