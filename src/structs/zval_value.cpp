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
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (res.ec != std::errc()) return "NaN";
  return zv::String(buf, res.ptr);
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
