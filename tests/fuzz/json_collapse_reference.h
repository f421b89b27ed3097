// The array collapse of JSON texts written step by step as its rules read
// (an outer scan that examines each "[" afresh, rescanning the inside of an
// array that stays whole), for comparison with the one-pass version of
// query_normalizer::collapse_json_arrays. Quadratic on deep nesting: for
// tests only.
#pragma once

#include <string>
#include <string_view>

namespace reference {

inline std::string collapse_json_arrays(std::string_view s) {
  const size_t n = s.size();
  // From an opening quote: through the next unescaped quote, or the end.
  auto skip_string = [&](size_t i) {
    ++i;
    while (i < n) {
      if (s[i] == '\\') {
        i += 2;
      } else if (s[i++] == '"') {
        return i;
      }
    }
    return n;
  };
  // Pre-test: a comma with at least four commas and a "[" before it.
  {
    size_t commas = 0;
    bool open = false, found = false;
    for (size_t i = 0; i < n && !found; ++i) {
      if (s[i] == '[') open = true;
      if (s[i] == ',') {
        if (commas >= 4 && open) found = true;
        ++commas;
      }
    }
    if (!found) return std::string(s);
  }
  std::string out;
  size_t copy = 0, p = 0;
  bool collapsed = false;
  while (p < n) {
    if (s[p] == '"') {
      p = skip_string(p);
      continue;
    }
    if (s[p] != '[') {
      ++p;
      continue;
    }
    const size_t a = p;
    if (a + 1 == n) {
      p = n;
      continue;
    }
    size_t q = a + 1, count = 0, third = 0;
    long depth = 1;
    bool non_empty = false;
    while (q < n && depth != 0) {
      const char c = s[q];
      if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
        ++q;
      } else if (c == '"') {
        non_empty = true;
        q = skip_string(q);
      } else if (c == ',' && depth == 1) {
        if (++count == 3) third = q;
        ++q;
      } else if (c == ',') {
        non_empty = true;
        ++q;
      } else if (c == '[' || c == '{') {
        ++depth;
        non_empty = true;
        ++q;
      } else if (c == ']' || c == '}') {
        --depth;
        ++q;
      } else {
        non_empty = true;
        ++q;
      }
    }
    if (non_empty && count >= 5) {
      out.append(s.substr(copy, third - copy));
      out += ", \"\u2026+" + std::to_string(count - 2) + " more\"]";
      copy = q;
      collapsed = true;
      p = q;
    } else {
      p = a + 1;
    }
  }
  if (!collapsed) return std::string(s);
  out.append(s.substr(copy));
  return out;
}

}  // namespace reference
