#include "query_normalizer.h"

#include <charconv>
#include <cstring>

#include "util/unicode.h"

namespace zv::query_normalizer {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_byte(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// Space, tab, line feed and carriage return: the separators inside lists.
bool is_list_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void append_decimal(String& out, size_t n) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

// Step 1 of the query type: whitespace and leading comments go.
std::string_view skip_leading_comments(std::string_view s) {
  for (;;) {
    s = unicode::trim(s);
    if (s.size() < 2) return s;
    if (starts_with(s, "--")) {
      const size_t nl = s.find('\n');
      s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
    } else if (starts_with(s, "/*")) {
      // Searched from the start, so "/*/" already closes itself here.
      const size_t end = s.find("*/");
      s = end == std::string_view::npos ? std::string_view() : s.substr(end + 2);
    } else {
      return s;
    }
  }
}

// Behind a WITH: the statement after the last common table expression.
std::string_view common_table_expression_type(std::string_view text) {
  const String upper = unicode::to_upper(text);
  const std::string_view u(upper);
  if (u.size() < 5) return "SELECT";
  long depth = 0;
  bool seen_open = false;
  for (size_t i = 4; i < u.size(); ++i) {
    const char c = u[i];
    if (c == '(') {
      ++depth;
      seen_open = true;
    } else if (c == ')') {
      if (depth == 1 && seen_open) {
        const std::string_view rest = unicode::trim_start(u.substr(i + 1));
        if (rest.empty()) return "OTHER";
        if (rest[0] != ',') return extract_query_type_from_start(rest);
        depth = 0;
        seen_open = false;
      } else {
        --depth;
      }
    }
  }
  return "SELECT";
}

// The last character of the built text lets a digit start a number: none,
// Unicode whitespace, or one of "=<>!,()+-*/%".
bool number_may_start(std::string_view built) {
  if (built.empty()) return true;
  const auto last = static_cast<unsigned char>(built.back());
  if (last < 0x80) return (last != 0 && std::strchr("=<>!,()+-*/%", last) != nullptr) || unicode::is_white_space(last);
  const int32_t c = unicode::char_before(built, built.size());
  return c >= 0 && unicode::is_white_space(static_cast<char32_t>(c));
}

}  // namespace

std::string_view extract_query_type_from_start(std::string_view u) noexcept {
  struct Row {
    std::string_view prefix, word;
  };
  static constexpr Row ROWS[] = {
      {"SELECT", "SELECT"},     {"INSERT", "INSERT"},     {"UPDATE", "UPDATE"},       {"DELETE", "DELETE"},
      {"CREATE", "CREATE"},     {"ALTER", "ALTER"},       {"DROP", "DROP"},           {"TRUNCATE", "TRUNCATE"},
      {"REPLACE", "REPLACE"},   {"CALL", "CALL"},         {"BEGIN", "TRANSACTION"},   {"START", "TRANSACTION"},
      {"COMMIT", "COMMIT"},     {"ROLLBACK", "ROLLBACK"}, {"SET", "SET"},             {"SHOW", "SHOW"},
      {"DESCRIBE", "DESCRIBE"}, {"DESC ", "DESCRIBE"},    {"EXPLAIN", "EXPLAIN"},
  };
  for (const Row& r : ROWS)
    if (starts_with(u, r.prefix)) return r.word;
  return "OTHER";
}

std::string_view extract_query_type(std::string_view sql) {
  const std::string_view text = skip_leading_comments(sql);
  const String prefix = unicode::to_upper(unicode::first_chars(text, 10));
  if (starts_with(prefix, "WITH")) return common_table_expression_type(text);
  return extract_query_type_from_start(prefix);
}

String replace_literals_comments_numbers(String sql) {
  const std::string_view in(sql);
  bool relevant = false;
  for (char c : in) {
    if (c == '\'' || c == '"' || c == '-' || c == '/' || is_digit(c)) {
      relevant = true;
      break;
    }
  }
  if (!relevant) return sql;

  const size_t n = in.size();
  String out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const char c = in[i];
    const char next = i + 1 < n ? in[i + 1] : '\0';
    if (c == '\'' || c == '"') {
      // A literal: a backslash takes the next character along, a doubled
      // quote stands for one; unclosed, it runs to the end. Every byte that
      // ends or escapes is ASCII, so a byte walk cuts no character apart.
      out.push_back('?');
      size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (in[j] == '\\') {
          j += 2;
        } else if (in[j] == c) {
          if (j + 1 < n && in[j + 1] == c) {
            j += 2;
          } else {
            ++j;
            closed = true;
            break;
          }
        } else {
          ++j;
        }
      }
      i = closed ? j : n;
    } else if (c == '-' && next == '-') {
      const size_t nl = in.find('\n', i + 2);
      if (nl == std::string_view::npos) {
        i = n;
      } else {
        out.push_back('\n');
        i = nl + 1;
      }
    } else if (c == '/' && next == '*') {
      const size_t end = in.find("*/", i + 2);
      if (end == std::string_view::npos) {
        i = n;
      } else {
        out.push_back(' ');
        i = end + 2;
      }
    } else if (c == '`') {
      const size_t end = in.find('`', i + 1);
      const size_t stop = end == std::string_view::npos ? n : end + 1;
      out.append(in.substr(i, stop - i));
      i = stop;
    } else if ((is_digit(c) || (c == '-' && is_digit(next))) && number_may_start(out)) {
      out.push_back('?');
      size_t j = c == '-' ? i + 1 : i;
      while (j < n && (is_digit(in[j]) || in[j] == '.')) ++j;
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

String shorten_placeholder_lists(String sql) {
  const std::string_view s(sql);
  size_t marks = 0;
  for (char c : s) marks += c == '?';
  if (marks < 6) return sql;

  const size_t n = s.size();
  String out;
  bool built = false;
  size_t copied = 0;
  size_t i = s.find('?');
  while (i != std::string_view::npos) {
    size_t last = i, count = 1;
    for (;;) {
      size_t j = last + 1;
      while (j < n && is_list_space(s[j])) ++j;
      if (j >= n || s[j] != ',') break;
      ++j;
      while (j < n && is_list_space(s[j])) ++j;
      if (j >= n || s[j] != '?') break;
      last = j;
      ++count;
    }
    if (count >= 6) {
      if (!built) {
        out.reserve(n);
        built = true;
      }
      out.append(s.substr(copied, i - copied));
      out += "?, ?, ? /* +";
      append_decimal(out, count - 3);
      out += " more */";
      copied = last + 1;
      i = s.find('?', last + 1);
    } else {
      i = s.find('?', i + 1);
    }
  }
  if (!built) return sql;
  out.append(s.substr(copied));
  return out;
}

String shorten_values_rows(String sql) {
  const std::string_view s(sql);
  const size_t n = s.size();
  String out;
  bool built = false;
  size_t copied = 0;
  auto is_values_at = [&](size_t i) {
    static constexpr char WORD[] = "values";
    if (i + 6 >= n) return false;  // the word must be followed by a byte
    for (size_t k = 0; k < 6; ++k) {
      char c = s[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != WORD[k]) return false;
    }
    return (i == 0 || !is_word_byte(s[i - 1])) && !is_word_byte(s[i + 6]);
  };
  size_t i = 0;
  while (i + 6 < n) {
    if ((s[i] != 'v' && s[i] != 'V') || !is_values_at(i)) {
      ++i;
      continue;
    }
    size_t j = i + 6;
    while (j < n && is_list_space(s[j])) ++j;
    if (j >= n || s[j] != '(') {
      ++i;
      continue;
    }
    size_t rows = 0, third_end = 0, last_end = 0;
    bool unclosed = false;
    size_t p = j;  // at a row's "("
    for (;;) {
      size_t depth = 0, k = p;
      bool closed = false;
      while (k < n) {
        const char c = s[k];
        if (c == '`') {
          const size_t end = s.find('`', k + 1);
          if (end == std::string_view::npos) {
            k = n;
            break;
          }
          k = end + 1;
          continue;
        }
        ++k;
        if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          closed = true;
          break;
        }
      }
      if (!closed) {
        unclosed = true;
        break;
      }
      ++rows;
      if (rows == 3) third_end = k;
      last_end = k;
      size_t q = k;
      while (q < n && is_list_space(s[q])) ++q;
      if (q >= n || s[q] != ',') break;
      ++q;
      while (q < n && is_list_space(s[q])) ++q;
      if (q >= n || s[q] != '(') break;
      p = q;
    }
    if (rows >= 6) {
      if (!built) {
        out.reserve(n);
        built = true;
      }
      out.append(s.substr(copied, third_end - copied));
      out += " /* +";
      append_decimal(out, rows - 3);
      out += " more rows */";
      copied = last_end;
    }
    // A row left open reaches the end of the text: nothing behind it can
    // start another list outside it, and scanning on keeps this linear.
    i = unclosed ? n : last_end;
  }
  if (!built) return sql;
  out.append(s.substr(copied));
  return out;
}

String truncate_long_text(String text) {
  if (text.size() <= TEXT_CAP) return text;
  const std::string_view s(text);
  const size_t cut = unicode::boundary_at_or_before(s, TEXT_CUT_POINT);
  const size_t removed = s.size() - cut;
  text.resize(cut);
  text += "\u2026[truncated, ";
  append_decimal(text, removed);
  text += " more bytes]";
  return text;
}

String collapse_json_arrays(String json) {
  const std::string_view s(json);
  const size_t n = s.size();
  // Quick pre-test: an array with five top-level commas needs five commas
  // behind the first "[".
  {
    const size_t open = s.find('[');
    if (open == std::string_view::npos) return json;
    size_t commas = 0;
    for (size_t i = open + 1; i < n && commas < 5; ++i) commas += s[i] == ',';
    if (commas < 5) return json;
  }

  // One left-to-right pass with a stack of open brackets. An array collapses
  // when it has at least five top-level commas and any content, unless an
  // enclosing array collapses (its kept items are copied as written). The
  // decisions are settled as arrays close, innermost first, so every byte is
  // read once whatever the nesting depth.
  struct Open {
    size_t start;
    size_t commas = 0;
    size_t third_comma = 0;
    bool is_array;
    bool non_empty = false;
  };
  struct Collapse {
    size_t start, third_comma, end, commas;
  };
  Vec<Open> stack;
  Vec<Collapse> collapses;
  auto close_top = [&](size_t end) {
    const Open top = stack.back();
    stack.pop_back();
    if (!top.is_array || !top.non_empty || top.commas < 5) return;
    // Collapses recorded inside this array are superseded by it.
    while (!collapses.empty() && collapses.back().start > top.start) collapses.pop_back();
    collapses.push_back(Collapse{top.start, top.third_comma, end, top.commas});
  };
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '"') {
      if (!stack.empty()) stack.back().non_empty = true;
      ++i;
      while (i < n) {
        if (s[i] == '\\') {
          i += 2;
        } else if (s[i++] == '"') {
          break;
        }
      }
      continue;
    }
    if (stack.empty()) {
      if (c == '[') stack.push_back(Open{i, 0, 0, true});
      ++i;
      continue;
    }
    Open& top = stack.back();
    switch (c) {
      case '\t': case '\n': case '\f': case '\r': case ' ':
        break;
      case ',':
        // Top-level for the innermost open bracket only; the enclosing
        // arrays were made non-empty by that bracket already.
        if (++top.commas == 3) top.third_comma = i;
        break;
      case '[': case '{':
        top.non_empty = true;
        stack.push_back(Open{i, 0, 0, c == '['});
        break;
      case ']': case '}':
        close_top(i + 1);
        break;
      default:
        top.non_empty = true;
        break;
    }
    ++i;
  }
  while (!stack.empty()) close_top(n);
  if (collapses.empty()) return json;

  String out;
  out.reserve(n);
  size_t copied = 0;
  for (const Collapse& c : collapses) {
    out.append(s.substr(copied, c.third_comma - copied));
    out += ", \"\u2026+";
    append_decimal(out, c.commas - 2);
    out += " more\"]";
    copied = c.end;
  }
  out.append(s.substr(std::min(copied, n)));
  return out;
}

}  // namespace zv::query_normalizer

namespace zv::trace_callbacks {

String process_captured_query(String sql) {
  using namespace query_normalizer;
  return truncate_long_text(shorten_values_rows(shorten_placeholder_lists(replace_literals_comments_numbers(std::move(sql)))));
}

}  // namespace zv::trace_callbacks
