// zorvanta-dump: prints a profile document (the string zorvanta_get_data()
// returns) as JSON, or as a short summary.
//
//   zorvanta-dump [--summary | --raw] [--plain] [FILE]
//
// Reads FILE (or standard input when FILE is absent or "-"), decodes the
// Brotli stream (--plain: the input is the MessagePack document itself) and
// the MessagePack map. A corrupt document prints one line "zorvanta-dump:
// <reason>" on standard error and exits with 1; bad options exit with 2.
//
// Default output: one JSON object. "keys" comes first: the document's keys
// in document order. Then every key of the document, in document order:
//   "gp": the decoded glossary, a list of the name parts in stored order;
//   "tb": {span name: [root node, ...]}; a node is
//         {"name": the parts joined with "::", "ids": [glossary positions],
//          ...figures..., "children": [node, ...]}
//         where the figures are present only when the node holds a call
//         record: "count", "wall_us", "wall_min_us", "wall_max_us", "cpu_us",
//         "cpu_min_us", "cpu_max_us", "alloc_bytes", "net_bytes",
//         "alloc_count", "peak_net_bytes", "freed_bytes", "file_id" and
//         "line" (null when the record has no location), "file" (the path
//         of file_id in "f", null when there is none), "meta" ({key: value})
//         and "flags" (the function flags);
//   every other key ("f", "s", "h", "a", "p", "d", "e", "op", "tn", and any
//   key a later format adds): its MessagePack value as JSON: maps as
//   objects (a key that is not a text becomes its JSON text), arrays as
//   lists, bin as a lower-case hex text, ext as {"ext": type, "hex": ...},
//   nil as null, floats as numbers (NaN and infinities as null).
// Texts that are not valid UTF-8 are printed with U+FFFD replacements.
//
// --raw: the whole MessagePack value as JSON, by the generic rules above,
// without decoding "gp" and "tb".
//
// --summary: the document keys, the glossary, file and pruned-record counts,
// and per span its node and record counts and the calls with the largest
// wall time (wall µs, count, call path).
//
// Every walk over the trees and the MessagePack value uses an explicit
// stack, so documents of any depth print without exhausting the stack.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/decode.h>

#include "serialization/binary_trie.h"
#include "serialization/glossary_prefix.h"
#include "serialization/msgpack.h"
#include "util/utf8.h"

using namespace zv;

namespace {

constexpr size_t kMaxDocument = size_t{1} << 31;  // refuse to inflate beyond 2 GiB

struct Failure {
  std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ---------------------------------------------------------------- input

std::vector<uint8_t> read_all(const char* path) {
  std::FILE* f = (!path || std::strcmp(path, "-") == 0) ? stdin : std::fopen(path, "rb");
  if (!f) fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool err = std::ferror(f);
  if (f != stdin) std::fclose(f);
  if (err) fail("read error");
  return out;
}

std::vector<uint8_t> brotli_decode(const std::vector<uint8_t>& in) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) fail("out of memory");
  std::vector<uint8_t> out;
  const uint8_t* next_in = in.data();
  size_t avail_in = in.size();
  uint8_t buf[65536];
  BrotliDecoderResult r;
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
    if (out.size() > kMaxDocument) {
      BrotliDecoderDestroyInstance(s);
      fail("document larger than 2 GiB");
    }
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string err;
  if (r == BROTLI_DECODER_RESULT_ERROR)
    err = std::string("corrupt Brotli stream: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(s));
  else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
    err = "truncated Brotli stream";
  else if (avail_in != 0)
    err = "bytes after the end of the Brotli stream";
  BrotliDecoderDestroyInstance(s);
  if (!err.empty()) fail(err);
  return out;
}

// ---------------------------------------------------------------- JSON

class Json {
 public:
  std::string out;

  void raw(std::string_view s) { out.append(s); }
  void u(uint64_t v) { out.append(std::to_string(v)); }
  void i(int64_t v) { out.append(std::to_string(v)); }
  void f(double v) {
    if (!std::isfinite(v)) {
      out.append("null");
      return;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out.append(buf);
  }
  void str(std::string_view s) {
    const String text = decode_lossy(s.data(), s.size());
    out.push_back('"');
    for (unsigned char c : text) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out.append(esc);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
    out.push_back('"');
  }
  void hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : s) {
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
    out.push_back('"');
  }
  void key(std::string_view k) {
    str(k);
    out.push_back(':');
  }
  void opt_u(const std::optional<uint32_t>& v) {
    if (v)
      u(*v);
    else
      raw("null");
  }
};

// A scalar MessagePack node as JSON.
void scalar_json(Json& j, const MsgNode& n) {
  switch (n.type) {
    case MsgType::Nil: j.raw("null"); break;
    case MsgType::Bool: j.raw(n.b ? "true" : "false"); break;
    case MsgType::UInt: j.u(n.u); break;
    case MsgType::Int: j.i(n.i); break;
    case MsgType::Float32:
    case MsgType::Float64: j.f(n.f); break;
    case MsgType::Str: j.str(n.bytes); break;
    case MsgType::Bin: j.hex(n.bytes); break;
    case MsgType::Ext:
      j.raw("{\"ext\":");
      j.i(n.ext_type);
      j.raw(",\"hex\":");
      j.hex(n.bytes);
      j.raw("}");
      break;
    case MsgType::Array:
    case MsgType::Map: break;
  }
}

// The text a map key becomes: a text as it is, any other scalar as its JSON
// text, a container as "[array]" or "[map]".
std::string key_text(const MsgNode& n) {
  if (n.type == MsgType::Str) return std::string(n.bytes);
  if (n.type == MsgType::Array) return "[array]";
  if (n.type == MsgType::Map) return "[map]";
  Json j;
  scalar_json(j, n);
  return j.out;
}

// Any MessagePack value as JSON, with an explicit stack of open containers.
void value_json(Json& j, const MsgDoc& d, uint32_t root) {
  struct Open {
    uint32_t next;  // node index of the next child
    uint64_t left;  // children still to print (keys and values for maps)
    uint64_t done;
    bool map;
  };
  std::vector<Open> open;
  auto start = [&](uint32_t idx) {
    const MsgNode& n = d[idx];
    if (n.type == MsgType::Array || n.type == MsgType::Map) {
      const bool map = n.type == MsgType::Map;
      j.raw(map ? "{" : "[");
      open.push_back({idx + 1, map ? 2 * uint64_t{n.count} : n.count, 0, map});
    } else {
      scalar_json(j, n);
    }
  };
  start(root);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.left == 0) {
      j.raw(top.map ? "}" : "]");
      open.pop_back();
      continue;
    }
    const uint32_t idx = top.next;
    top.next = d[idx].end;
    --top.left;
    const bool is_key = top.map && top.done % 2 == 0;
    if (top.done++ > 0 && (!top.map || is_key)) j.raw(",");
    if (is_key) {
      j.key(key_text(d[idx]));
      continue;
    }
    start(idx);  // may grow `open`: `top` is not used after this
  }
}

// ---------------------------------------------------------------- document

struct Span {
  std::string_view name;
  Trie trie;
};

struct Document {
  MsgDoc msg;
  std::vector<std::pair<std::string_view, uint32_t>> entries;  // key -> value node, document order
  Vec<GlossaryEntry> glossary;
  std::vector<Span> spans;
  std::vector<std::string_view> files;
  bool has_gp = false;
};

std::string node_name(const Document& doc, const TrieNode& n, const std::string& where) {
  std::string out;
  for (size_t k = 0; k < n.ids.size(); ++k) {
    if (n.ids[k] >= doc.glossary.size())
      fail(where + ": glossary position " + std::to_string(n.ids[k]) + " beyond the glossary of " +
           std::to_string(doc.glossary.size()));
    if (k) out += "::";
    out.append(doc.glossary[n.ids[k]].text);
  }
  return out;
}

Document read_document(const std::vector<uint8_t>& bytes, bool decode_trees) {
  Document doc;
  MsgReadLimits lim;
  lim.max_depth = 512;
  MsgParse p = parse_msgpack(bytes, lim);
  if (!p.ok) fail(std::string("corrupt MessagePack at byte ") + std::to_string(p.error_offset) + ": " + p.error);
  doc.msg = std::move(p.doc);
  const MsgDoc& d = doc.msg;
  if (d[0].type != MsgType::Map) fail("the document is not a MessagePack map");
  uint32_t c = 1;
  for (uint32_t k = 0; k < d[0].count; ++k) {
    if (d[c].type != MsgType::Str) fail("a document key is not a text");
    doc.entries.emplace_back(d[c].bytes, d[c].end);
    c = d[d[c].end].end;
  }
  if (!decode_trees) return doc;

  for (const auto& [key, v] : doc.entries) {
    if (key == "gp") {
      if (d[v].type != MsgType::Bin) fail("\"gp\" is not a byte string");
      auto g = glossary_prefix::decode_glossary(as_bytes(d[v].bytes));
      if (!g.ok()) fail(std::string("\"gp\": ") + decode_error_name(g.failure().kind));
      doc.glossary = std::move(g.value());
      doc.has_gp = true;
    } else if (key == "f") {
      if (d[v].type != MsgType::Array) fail("\"f\" is not an array");
      for (uint32_t e = v + 1; e < d[v].end; e = d[e].end) {
        if (d[e].type != MsgType::Str) fail("\"f\" holds a value that is not a text");
        doc.files.push_back(d[e].bytes);
      }
    }
  }
  for (const auto& [key, v] : doc.entries) {
    if (key != "tb") continue;
    if (d[v].type != MsgType::Map) fail("\"tb\" is not a map");
    if (d[v].count > 0 && !doc.has_gp) fail("\"tb\" without \"gp\"");
    uint32_t e = v + 1;
    for (uint32_t k = 0; k < d[v].count; ++k) {
      const uint32_t val = d[e].end;
      if (d[e].type != MsgType::Str) fail("a \"tb\" key is not a text");
      if (d[val].type != MsgType::Bin) fail("\"tb\" value of a span is not a byte string");
      auto t = binary_trie::decode_trie(as_bytes(d[val].bytes));
      const std::string where = "\"tb\" span \"" + std::string(d[e].bytes) + "\"";
      if (!t.ok()) fail(where + ": " + decode_error_name(t.failure().kind));
      doc.spans.push_back({d[e].bytes, std::move(t.value())});
      for (const TrieNode& n : doc.spans.back().trie.nodes) node_name(doc, n, where);  // every id resolves
      e = d[val].end;
    }
  }
  return doc;
}

void node_json(Json& j, const Document& doc, const TrieNode& n) {
  j.raw("{\"name\":");
  j.str(node_name(doc, n, ""));
  j.raw(",\"ids\":[");
  for (size_t k = 0; k < n.ids.size(); ++k) {
    if (k) j.raw(",");
    j.u(n.ids[k]);
  }
  j.raw("]");
  if (const auto& f = n.function_data) {
    const std::pair<const char*, uint64_t> figures[] = {
        {"count", f->count},
        {"wall_us", f->wall_total_us},
        {"wall_min_us", f->wall_min_us},
        {"wall_max_us", f->wall_max_us},
        {"cpu_us", f->cpu_total_us},
        {"cpu_min_us", f->cpu_min_us},
        {"cpu_max_us", f->cpu_max_us},
        {"alloc_bytes", f->allocated_bytes},
        {"net_bytes", f->net_bytes},
        {"alloc_count", f->allocation_count},
        {"peak_net_bytes", f->peak_net_bytes},
        {"freed_bytes", f->freed_bytes},
    };
    for (const auto& [k, v] : figures) {
      j.raw(",");
      j.key(k);
      j.u(v);
    }
    j.raw(",\"file_id\":");
    j.opt_u(f->file_id);
    j.raw(",\"line\":");
    j.opt_u(f->line);
    j.raw(",\"file\":");
    if (f->file_id && *f->file_id < doc.files.size())
      j.str(doc.files[*f->file_id]);
    else
      j.raw("null");
    // metadata by key bytes, as the encoding stores it
    std::vector<std::pair<std::string_view, std::string_view>> meta;
    for (const auto& kv : f->metadata) meta.emplace_back(kv.first, kv.second);
    std::sort(meta.begin(), meta.end());
    j.raw(",\"meta\":{");
    for (size_t k = 0; k < meta.size(); ++k) {
      if (k) j.raw(",");
      j.key(meta[k].first);
      j.str(meta[k].second);
    }
    j.raw("},\"flags\":");
    j.u(f->func_flags);
  }
  j.raw(",\"children\":[");
}

void tree_json(Json& j, const Document& doc, const Trie& t) {
  struct Open {
    uint32_t node;
    size_t next;
  };
  std::vector<Open> open;
  j.raw("[");
  for (size_t r = 0; r < t.roots.size(); ++r) {
    if (r) j.raw(",");
    node_json(j, doc, t.nodes[t.roots[r]]);
    open.push_back({t.roots[r], 0});
    while (!open.empty()) {
      Open& top = open.back();
      const TrieNode& n = t.nodes[top.node];
      if (top.next == n.children.size()) {
        j.raw("]}");
        open.pop_back();
        continue;
      }
      if (top.next > 0) j.raw(",");
      const uint32_t kid = n.children[top.next++];
      node_json(j, doc, t.nodes[kid]);
      open.push_back({kid, 0});
    }
  }
  j.raw("]");
}

std::string document_json(const Document& doc) {
  Json j;
  j.raw("{\"keys\":[");
  for (size_t k = 0; k < doc.entries.size(); ++k) {
    if (k) j.raw(",");
    j.str(doc.entries[k].first);
  }
  j.raw("]");
  for (const auto& [key, v] : doc.entries) {
    j.raw(",");
    j.key(key);
    if (key == "gp") {
      j.raw("[");
      for (size_t k = 0; k < doc.glossary.size(); ++k) {
        if (k) j.raw(",");
        j.str(doc.glossary[k].text);
      }
      j.raw("]");
    } else if (key == "tb") {
      j.raw("{");
      for (size_t s = 0; s < doc.spans.size(); ++s) {
        if (s) j.raw(",");
        j.key(doc.spans[s].name);
        tree_json(j, doc, doc.spans[s].trie);
      }
      j.raw("}");
    } else {
      value_json(j, doc.msg, v);
    }
  }
  j.raw("}\n");
  return std::move(j.out);
}

// ---------------------------------------------------------------- summary

std::string lossy(std::string_view s) {
  const String t = decode_lossy(s.data(), s.size());
  return std::string(t.data(), t.size());
}

std::string summary(const Document& doc) {
  std::string out = "document keys:";
  for (const auto& e : doc.entries) out += " " + lossy(e.first);
  out += "\nglossary: " + std::to_string(doc.glossary.size()) + " name parts; files: " +
         std::to_string(doc.files.size());
  for (const auto& [key, v] : doc.entries)
    if (key == "tn" && doc.msg[v].type == MsgType::UInt)
      out += "; records below the threshold: " + std::to_string(doc.msg[v].u);
  out += "\n";
  constexpr size_t kTop = 10;
  constexpr size_t kShownLevels = 4;
  for (const Span& s : doc.spans) {
    const Trie& t = s.trie;
    std::vector<uint32_t> parent(t.nodes.size(), UINT32_MAX);
    std::vector<uint32_t> records;
    uint64_t calls = 0;
    for (uint32_t k = 0; k < t.nodes.size(); ++k) {
      for (uint32_t c : t.nodes[k].children) parent[c] = k;
      if (t.nodes[k].function_data) {
        records.push_back(k);
        calls += t.nodes[k].function_data->count;
      }
    }
    auto wall = [&](uint32_t k) { return t.nodes[k].function_data->wall_total_us; };
    const size_t top = std::min(kTop, records.size());
    std::partial_sort(records.begin(), records.begin() + top, records.end(),
                      [&](uint32_t a, uint32_t b) { return wall(a) != wall(b) ? wall(a) > wall(b) : a < b; });
    out += "span \"" + lossy(s.name) + "\": " + std::to_string(t.roots.size()) +
           " roots, " + std::to_string(t.nodes.size()) + " nodes, " + std::to_string(records.size()) +
           " call records, " + std::to_string(calls) + " calls\n";
    if (top > 0) out += "  largest wall time:\n  " + std::string("    wall_us      count  call path\n");
    for (size_t r = 0; r < top; ++r) {
      const uint32_t k = records[r];
      std::vector<uint32_t> path;
      for (uint32_t at = k; at != UINT32_MAX; at = parent[at]) path.push_back(at);
      std::string line;
      if (path.size() > kShownLevels) line = "... > ";
      for (size_t p = std::min(path.size(), kShownLevels); p-- > 0;) {
        line += node_name(doc, t.nodes[path[p]], "");
        if (p) line += " > ";
      }
      char figures[64];
      std::snprintf(figures, sizeof figures, "  %12" PRIu64 " %10" PRIu32 "  ", wall(k), t.nodes[k].function_data->count);
      out += figures + lossy(line) + "\n";
    }
  }
  return out;
}

int usage() {
  std::fputs("usage: zorvanta-dump [--summary | --raw] [--plain] [FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool want_summary = false, raw = false, plain = false;
  const char* path = nullptr;
  for (int k = 1; k < argc; ++k) {
    const std::string_view a = argv[k];
    if (a == "--summary")
      want_summary = true;
    else if (a == "--raw")
      raw = true;
    else if (a == "--plain")
      plain = true;
    else if (a == "--help" || a == "-h")
      return usage();
    else if (a.size() > 1 && a[0] == '-')
      return usage();
    else if (path)
      return usage();
    else
      path = argv[k];
  }
  if (want_summary && raw) return usage();
  try {
    const std::vector<uint8_t> input = read_all(path);
    if (input.empty()) fail("empty input (a failed document build gives an empty string)");
    const std::vector<uint8_t> bytes = plain ? input : brotli_decode(input);
    const Document doc = read_document(bytes, !raw);
    std::string text;
    if (raw) {
      Json j;
      value_json(j, doc.msg, 0);
      text = std::move(j.out) + "\n";
    } else {
      text = want_summary ? summary(doc) : document_json(doc);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const Failure& f) {
    std::fprintf(stderr, "zorvanta-dump: %s\n", f.what.c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs("zorvanta-dump: out of memory\n", stderr);
    return 1;
  }
}
