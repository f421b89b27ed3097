#include "argument_capture.h"

#include <algorithm>
#include <charconv>

#include "util/unicode.h"

namespace zv::argument_capture {

size_t captured_count(const ArgumentCaptureConfig& config, size_t passed) noexcept {
  return static_cast<size_t>(std::min<uint64_t>({config.max_args, static_cast<uint64_t>(passed), MAX_KEYS}));
}

std::string_view key(size_t i) noexcept {
  static constexpr std::string_view KEYS[MAX_KEYS] = {"arg1", "arg2", "arg3", "arg4", "arg5",
                                                      "arg6", "arg7", "arg8", "arg9", "arg10"};
  return i >= 1 && i <= MAX_KEYS ? KEYS[i - 1] : std::string_view();
}

bool looks_like_credential(std::string_view s) {
  const String lower = unicode::to_lower(s);
  const std::string_view l(lower);
  for (std::string_view w : {"password", "passwd", "secret", "token", "api_key", "apikey", "api-key", "auth", "bearer",
                             "credential", "private"})
    if (l.find(w) != std::string_view::npos) return true;
  return false;
}

String string_text(std::string_view s, uint64_t max_length) {
  if (looks_like_credential(s)) return "[REDACTED]";
  if (s.size() <= max_length) return String(s);
  const size_t cut = unicode::boundary_at_or_before(s, static_cast<size_t>(max_length));
  String out(s.substr(0, cut));
  out += "...";
  return out;
}

String value_text(const ZvalValue& v, const ArgumentCaptureConfig& config) {
  switch (v.tag()) {
    case ZvalValue::Tag::Reference: return "[reference]";
    case ZvalValue::Tag::Undef: return "undefined";
    case ZvalValue::Tag::Null: return "null";
    case ZvalValue::Tag::Bool: return v.as_bool() ? "true" : "false";
    case ZvalValue::Tag::Long: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.as_long());
      return String(buf, res.ptr);
    }
    case ZvalValue::Tag::Double: {
      // Fixed-point with six decimals; the largest double needs 309 digits.
      char buf[400];
      auto res = std::to_chars(buf, buf + sizeof buf, v.as_double(), std::chars_format::fixed, 6);
      return res.ec == std::errc() ? String(buf, res.ptr) : String("nan");
    }
    case ZvalValue::Tag::String: return string_text(v.as_string(), config.max_string_length);
    case ZvalValue::Tag::Array: return "[array]";
    case ZvalValue::Tag::Object: return "[object]";
    case ZvalValue::Tag::Resource: return "[resource]";
  }
  return String();
}

}  // namespace zv::argument_capture
