// An owned copy of a PHP value that no longer depends on the engine.
#pragma once

#include <array>
#include <cstdint>

#include "util/alloc.h"

namespace zv {

class ZvalValue {
 public:
  enum class Tag : uint8_t { Undef = 0, Null, Bool, Long, Double, String, Array, Object, Resource, Reference };
  using Map = KeyedMap<zv::String, ZvalValue>;
  // The 16 bytes of the engine value that holds a reference; opaque.
  using RawValue = std::array<unsigned char, 16>;

  ZvalValue() = default;
  ZvalValue(ZvalValue&&) noexcept = default;
  ZvalValue& operator=(ZvalValue&&) noexcept = default;
  ~ZvalValue();

  static ZvalValue undef() { return ZvalValue(); }
  static ZvalValue null() { return ZvalValue(Tag::Null); }
  static ZvalValue boolean(bool b) {
    ZvalValue v(Tag::Bool);
    v.b_ = b;
    return v;
  }
  static ZvalValue integer(int64_t l) {
    ZvalValue v(Tag::Long);
    v.l_ = l;
    return v;
  }
  static ZvalValue real(double d) {
    ZvalValue v(Tag::Double);
    v.d_ = d;
    return v;
  }
  static ZvalValue string(zv::String s) {
    ZvalValue v(Tag::String);
    v.s_ = std::move(s);
    return v;
  }
  static ZvalValue array(Map m);
  static ZvalValue object() { return ZvalValue(Tag::Object); }
  static ZvalValue resource() { return ZvalValue(Tag::Resource); }
  static ZvalValue reference(const RawValue& raw) {
    ZvalValue v(Tag::Reference);
    v.raw_ = raw;
    return v;
  }

  Tag tag() const { return tag_; }
  bool as_bool() const { return b_; }
  int64_t as_long() const { return l_; }
  double as_double() const { return d_; }
  const zv::String& as_string() const { return s_; }
  const Map* as_array() const { return arr_.get(); }
  const RawValue& raw() const { return raw_; }

  // The text form used for call metadata.
  zv::String display() const;
  // A diagnostic form.
  zv::String debug() const;

 private:
  explicit ZvalValue(Tag t) : tag_(t) {}
  Tag tag_ = Tag::Undef;
  bool b_ = false;
  int64_t l_ = 0;
  double d_ = 0;
  zv::String s_;
  Box<Map> arr_;
  RawValue raw_{};
};

// Shortest decimal digits that read back as `d`, in plain positional notation
// ("1", "0.25", "1e21" as 22 digits, "-0", "NaN", "inf", "-inf").
zv::String display_double(double d);

}  // namespace zv
