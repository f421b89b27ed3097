#include "structs/trace_text.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "query_normalizer.h"
#include "util/unicode.h"

namespace zv::trace_callbacks {
namespace {

using Range = std::pair<size_t, size_t>;  // [first, last) of a secret

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The first position of `needle` (lower case) in `hay` in any ASCII letter
// case, or npos.
size_t find_ascii_ci(std::string_view hay, std::string_view needle) noexcept {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool contains_ascii_ci(std::string_view hay, std::string_view needle) noexcept {
  return find_ascii_ci(hay, needle) != std::string_view::npos;
}

// Replaces each range (in order, not overlapping) by the mask.
String apply_masks(String text, const Vec<Range>& ranges) {
  if (ranges.empty()) return text;
  const std::string_view s(text);
  String out;
  out.reserve(s.size() + ranges.size() * SECRET_MASK.size());
  size_t copied = 0;
  for (const Range& r : ranges) {
    out.append(s.substr(copied, r.first - copied));
    out.append(SECRET_MASK);
    copied = r.second;
  }
  out.append(s.substr(copied));
  return out;
}

// The end of a quoted value that starts at `v` with a quote: through the
// closing quote (a backslash escapes the next byte), or the end.
size_t quoted_end(std::string_view s, size_t v) {
  const char q = s[v];
  size_t j = v + 1;
  while (j < s.size()) {
    if (s[j] == '\\' && q != '{') {
      j += 2;
    } else if (q == '{' && s[j] == '}') {
      // ODBC braces: "}}" stands for one "}" inside.
      if (j + 1 < s.size() && s[j + 1] == '}') {
        j += 2;
      } else {
        return j + 1;
      }
    } else if (q != '{' && s[j] == q) {
      return j + 1;
    } else {
      ++j;
    }
  }
  return s.size();
}

// At k: optional spaces, a name, optional spaces and "=". Gives the end of
// the name run in `name_end` either way.
bool component_follows(std::string_view s, size_t k, size_t& name_end) {
  while (k < s.size() && s[k] == ' ') ++k;
  const size_t ns = k;
  while (k < s.size() && is_name_byte(s[k])) ++k;
  name_end = k;
  if (k == ns) return false;
  while (k < s.size() && s[k] == ' ') ++k;
  return k < s.size() && s[k] == '=';
}

// The end of an unquoted DSN value: the next ";", or a space or "&" that
// another name=value component follows.
size_t dsn_value_end(std::string_view s, size_t v) {
  size_t j = v;
  while (j < s.size()) {
    const char c = s[j];
    if (c == ';') return j;
    if (is_ascii_space(c) || c == '&') {
      size_t name_end = 0;
      if (component_follows(s, j + 1, name_end)) return j;
      j = name_end > j ? name_end : j + 1;
      continue;
    }
    ++j;
  }
  return j;
}

// The end of an unquoted word of a command line.
size_t command_word_end(std::string_view s, size_t v) {
  size_t j = v;
  while (j < s.size() && !is_ascii_space(s[j]) && !std::strchr("'\"`;&|<>()", s[j])) ++j;
  return j;
}

size_t command_value_end(std::string_view s, size_t v) {
  if (v < s.size() && (s[v] == '\'' || s[v] == '"')) return quoted_end(s, v);
  return command_word_end(s, v);
}

}  // namespace

String value_text(const ZvalValue& v) {
  switch (v.tag()) {
    case ZvalValue::Tag::Undef: return "undefined";
    case ZvalValue::Tag::Null: return "null";
    case ZvalValue::Tag::Bool: return v.as_bool() ? "true" : "false";
    case ZvalValue::Tag::Long: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.as_long());
      return String(buf, res.ptr);
    }
    case ZvalValue::Tag::Double: return display_double(v.as_double());
    case ZvalValue::Tag::String: return v.as_string();
    case ZvalValue::Tag::Array: return "Array";
    case ZvalValue::Tag::Object: return "Object";
    case ZvalValue::Tag::Resource: return "Resource";
    case ZvalValue::Tag::Reference: return "Reference";
  }
  return String();
}

bool names_secret(std::string_view name) noexcept {
  for (std::string_view w : {"password", "passwd", "pwd", "secret", "token", "key"})
    if (contains_ascii_ci(name, w)) return true;
  return false;
}

String mask_url_credentials(String text) {
  const std::string_view s(text);
  Vec<Range> ranges;
  size_t from = 0, pos;
  while ((pos = s.find("://", from)) != std::string_view::npos) {
    const size_t a = pos + 3;
    size_t e = a, at = std::string_view::npos;
    for (; e < s.size() && s[e] != '/' && !is_ascii_space(s[e]) && s[e] != '\'' && s[e] != '"'; ++e)
      if (s[e] == '@') at = e;
    if (at != std::string_view::npos) {
      const size_t colon = s.substr(a, at - a).find(':');
      if (colon != std::string_view::npos && a + colon + 1 < at) ranges.emplace_back(a + colon + 1, at);
    }
    from = a;
  }
  return apply_masks(std::move(text), ranges);
}

String sanitize_path(String path) {
  path = mask_url_credentials(std::move(path));
  const size_t q = path.find('?');
  if (q != String::npos) path.resize(q);
  if (path.size() <= PATH_LIMIT) return path;
  const std::string_view s(path);
  const size_t from = unicode::boundary_at_or_after(s, s.size() - PATH_KEPT);
  String out;
  out.reserve(3 + s.size() - from);
  out += "...";
  out.append(s.substr(from));
  return out;
}

String mask_dsn_credentials(String dsn) {
  dsn = mask_url_credentials(std::move(dsn));
  const std::string_view s(dsn);
  const size_t n = s.size();
  Vec<Range> ranges;
  const size_t colon = s.find(':');
  size_t i = colon == std::string_view::npos ? 0 : colon + 1;
  bool component_start = true;
  while (i < n) {
    if (component_start) {
      component_start = false;
      size_t k = i;
      while (k < n && s[k] == ' ') ++k;
      const size_t ns = k;
      while (k < n && is_name_byte(s[k])) ++k;
      const size_t ne = k;
      while (k < n && s[k] == ' ') ++k;
      if (ne > ns && k < n && s[k] == '=') {
        size_t v = k + 1;
        while (v < n && s[v] == ' ') ++v;
        const size_t ve = v < n && (s[v] == '{' || s[v] == '\'' || s[v] == '"') ? quoted_end(s, v) : dsn_value_end(s, v);
        if (ve > v && names_secret(s.substr(ns, ne - ns))) ranges.emplace_back(v, ve);
        i = ve;
        continue;
      }
      i = ne > ns ? ne : ns;
      continue;
    }
    const char c = s[i];
    component_start = c == ';' || c == '?' || c == '&' || is_ascii_space(c);
    ++i;
  }
  return apply_masks(std::move(dsn), ranges);
}

String mask_command_credentials(String command) {
  command = mask_url_credentials(std::move(command));
  const std::string_view s(command);
  const size_t n = s.size();
  const size_t sshpass_at = find_ascii_ci(s, "sshpass");
  const bool short_password_option =
      contains_ascii_ci(s, "mysql") || contains_ascii_ci(s, "mariadb") || sshpass_at != std::string_view::npos;
  Vec<Range> ranges;
  size_t floor = 0;  // bytes before it belong to a masked value already
  auto word_start = [&](size_t i) { return i == 0 || is_ascii_space(s[i - 1]) || s[i - 1] == '\'' || s[i - 1] == '"'; };
  auto starts_ci = [&](size_t i, std::string_view w) {
    if (i + w.size() > n) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (ascii_lower(s[i + k]) != w[k]) return false;
    return true;
  };
  // Masks [from, end of the value at `from`); a closing quote stays.
  auto mask_value = [&](size_t from, size_t value) {
    size_t end = command_value_end(s, value);
    if (value < n && (s[value] == '\'' || s[value] == '"') && end > value + 1 && s[end - 1] == s[value] && from > value)
      --end;
    if (end <= from) return false;
    ranges.emplace_back(from, end);
    floor = end;
    return true;
  };
  for (size_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '-' && i + 2 < n && word_start(i)) {
      // -pVALUE of the MySQL/MariaDB clients and sshpass.
      if (short_password_option && s[i + 1] == 'p' && s[i + 2] != '=' && mask_value(i + 2, i + 2)) {
        i = floor;
        continue;
      }
      // sshpass takes its password as the next word too ("-p secret"); for
      // the MySQL clients a lone -p asks for it and the next word is not one.
      if (s[i + 1] == 'p' && is_ascii_space(s[i + 2]) && sshpass_at != std::string_view::npos && i > sshpass_at) {
        size_t v = i + 2;
        while (v < n && is_ascii_space(s[v])) ++v;
        if (v < n && mask_value(v, v)) {
          i = floor;
          continue;
        }
      }
      // The user:password of -u / --user (curl, wget and the like), attached,
      // after "=" or as the next word: the part behind the first ":".
      size_t value = std::string_view::npos;
      if (s[i + 1] == 'u' && !is_ascii_space(s[i + 2])) {
        value = i + 2;
      } else if (s[i + 1] == 'u' || starts_ci(i, "--user ") || starts_ci(i, "--user=") || starts_ci(i, "--proxy-user")) {
        size_t v = i + 2;
        while (v < n && !is_ascii_space(s[v]) && s[v] != '=') ++v;
        if (v < n) ++v;
        while (v < n && is_ascii_space(s[v])) ++v;
        value = v;
      }
      if (value != std::string_view::npos && value < n) {
        const size_t end = command_value_end(s, value);
        const size_t colon = s.substr(value, end - value).find(':');
        if (colon != std::string_view::npos && mask_value(value + colon + 1, value)) {
          i = floor;
          continue;
        }
      }
    }
    // An Authorization header: its credentials behind the scheme word
    // ("Authorization: Bearer X", "Basic X"), or the whole value when it
    // is one word.
    if ((c == 'A' || c == 'a') && (i == 0 || !is_name_byte(s[i - 1])) && starts_ci(i, "authorization:")) {
      size_t v = i + 14;
      while (v < n && s[v] == ' ') ++v;
      size_t w = v;
      while (w < n && is_name_byte(s[w])) ++w;
      size_t t = w;
      while (t < n && s[t] == ' ') ++t;
      const bool token_follows = t > w && t < n && command_word_end(s, t) > t;
      if (v < n && mask_value(token_follows ? t : v, token_follows ? t : v)) {
        i = floor;
        continue;
      }
    }
    // A header whose name denotes a secret, as curl -H takes it
    // ("X-Api-Key: abc", 'X-Auth-Token: a b'): its value, to the end of the
    // quoted argument or of the word.
    if (is_name_byte(c) && word_start(i)) {
      size_t k = i;
      while (k < n && is_name_byte(s[k])) ++k;
      if (k + 1 < n && s[k] == ':' && s[k + 1] == ' ' && names_secret(s.substr(i, k - i))) {
        size_t v = k + 1;
        while (v < n && s[v] == ' ') ++v;
        size_t end = command_word_end(s, v);
        if (i > 0 && (s[i - 1] == '\'' || s[i - 1] == '"')) {
          end = s.find(s[i - 1], v);
          if (end == std::string_view::npos) end = n;
        }
        if (end > v) {
          ranges.emplace_back(v, end);
          floor = end;
          i = end;
          continue;
        }
      }
    }
    if (c == '=') {
      size_t ns = i;
      while (ns > floor && is_name_byte(s[ns - 1])) --ns;
      if (ns < i && names_secret(s.substr(ns, i - ns)) && mask_value(i + 1, i + 1)) {
        i = floor;
        continue;
      }
      // The text behind this "=" belongs to no name before it.
      floor = i + 1;
    }
    ++i;
  }
  return query_normalizer::truncate_long_text(apply_masks(std::move(command), ranges));
}

}  // namespace zv::trace_callbacks
