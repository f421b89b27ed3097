/*
 * Builds, prints and destroys copied PHP values. Both text forms switch on the tag and send
 * doubles through display_double, so numbers read alike in each; display collapses an array to one
 * word, while debug descends into its entries and quotes strings.
 */
#include "structs/zval_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zv {

ZvalValue::~ZvalValue() {
  // Nested arrays are released level by level without recursion, so a
  // deeply nested value cannot exhaust the machine stack when dropped.
  if (!arr_) return;
  Vec<Box<Map>> pending;
  pending.push_back(std::move(arr_));
  while (!pending.empty()) {
    // The map is moved out before the pop because the pushes below may reallocate the vector. By
    // the time m dies at the end of the pass, its values hold no arrays, so their destructors
    // return at once.
    Box<Map> m = std::move(pending.back());
    pending.pop_back();
    for (auto& kv : *m)
      if (kv.second.arr_) pending.push_back(std::move(kv.second.arr_));
  }
}

ZvalValue ZvalValue::array(Map m) {
  ZvalValue v(Tag::Array);
  v.arr_ = make_box<Map>(std::move(m));
  return v;
}

zv::String display_double(double d) {
  // NaN and the infinities must leave first: their to_chars text has no exponent to split at.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // The shortest digits in scientific form ("-d.ddde+XX"), then placed.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (res.ec != std::errc()) return "NaN";
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  zv::String out;
  size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const size_t e_pos = sci.find('e');
  zv::String digits;
  for (size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exp10 = 0;
  // from_chars rejects a leading plus, so it is skipped, while a minus is left for it to parse.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  // The value is 0.digits x 10^(exp10 + 1).
  const int point = exp10 + 1;
  const int n = static_cast<int>(digits.size());
  // With n digits, 0.25 gives digits 25 and point 0, so "0." is put in front; 1e21 gives digit 1
  // and point 22, so 21 zeros follow; 12.5 gives digits 125 and point 2, so the dot falls inside.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point), zv::String::npos);
  }
  return out;
}

zv::String ZvalValue::display() const {
  switch (tag_) {
    case Tag::Undef: return "Undefined";
    case Tag::Null: return "NULL";
    case Tag::Bool: return b_ ? "true" : "false";
    case Tag::Long: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, l_);
      return zv::String(buf, res.ptr);
    }
    case Tag::Double: return display_double(d_);
    case Tag::String: return s_;
    case Tag::Array: return "Array";
    case Tag::Object: return "Object";
    case Tag::Resource: return "Resource";
    case Tag::Reference: return "Reference to an engine reference";
  }
  return "Undefined";
}

namespace {

void append_quoted(zv::String& out, const zv::String& s) {
  out.push_back('"');
  // Reading bytes as unsigned keeps those from 0x80 up out of the control-character branch, so
  // UTF-8 text passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

zv::String ZvalValue::debug() const {
  switch (tag_) {
    case Tag::Undef: return "Undef";
    case Tag::Null: return "Null";
    case Tag::Object: return "Object";
    case Tag::Resource: return "Resource";
    case Tag::Reference: return "Reference(..)";
    case Tag::Bool: return b_ ? "Bool(true)" : "Bool(false)";
    case Tag::Long: return "Long(" + display() + ")";
    case Tag::Double: {
      zv::String s = display_double(d_);
      // A whole number gets ".0", so 1 prints as Double(1.0) and can't be mistaken for a Long; NaN
      // and the infinities stay bare.
      if (std::isfinite(d_) && s.find('.') == zv::String::npos) s += ".0";
      return "Double(" + s + ")";
    }
    case Tag::String: {
      zv::String out = "String(";
      append_quoted(out, s_);
      out += ")";
      return out;
    }
    case Tag::Array: {
      zv::String out = "Array({";
      bool first = true;
      // Entries appear in the hash map's iteration order, not in insertion order.
      for (const auto& kv : *arr_) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, kv.first);
        out += ": ";
        out += kv.second.debug();
      }
      out += "})";
      return out;
    }
  }
  return "Undef";
}

}  // namespace zv
