#include "serialization/trie_compressor/document.h"

#include <algorithm>
#include <iterator>

#include "flags.h"
#include "serialization/binary_trie.h"
#include "serialization/compression.h"
#include "serialization/glossary_prefix.h"

namespace zv {

bool write_monitor_debug_field(MsgpackWriter& w, const std::optional<MonitorDebug>& debug) {
  w.str("d");
  if (!debug) return w.nil();
  w.map_header(6);
  w.str("stats_iters");
  w.uint(debug->stats_iters);
  w.str("process_iters");
  w.uint(debug->process_iters);
  w.str("worker_starts");
  w.uint(debug->worker_starts);
  w.str("buffer_size");
  w.uint(debug->buffer_size);
  w.str("uptime_ms");
  w.uint(std::min<uint32_t>(debug->uptime_ms, 2147483647u));
  w.str("recursion_guard_fires");
  w.uint(debug->recursion_guard_fires);
  return w.ok();
}

namespace {

// What the key writers read: the builder, the inputs, and the encoded
// glossary, whose id table the trees are written with.
struct Document {
  const TrieCompressor& builder;
  const DocumentInputs& in;
  glossary_prefix::EncodedGlossary gp;
};

// One key of the map: whether it is present, and its writer (the key, then
// the value; a record's own field writer fits here as it is).
struct Key {
  bool (*present)(const Document&);
  void (*write)(MsgpackWriter&, const Document&);
};

bool always(const Document&) { return true; }

void write_glossary(MsgpackWriter& w, const Document& d) {
  w.str("gp");
  w.bin(d.gp.bytes);
}

void write_trees(MsgpackWriter& w, const Document& d) {
  w.str("tb");
  w.map_header(d.builder.tries().size());
  for (const auto& [span, tree] : d.builder.tries()) {
    w.str(span);
    w.bin(binary_trie::encode_trie(tree.trie, d.gp.id_table));
  }
}

bool has_files(const Document& d) { return !d.builder.files().empty(); }
void write_files(MsgpackWriter& w, const Document& d) {
  w.str("f");
  w.array_header(d.builder.files().size());
  for (const String& path : d.builder.files()) w.str(path);
}

// Samples exist only for a trace window; the caller selected them.
bool has_histogram(const Document& d) { return d.in.trace_start_ms.has_value() && !d.in.histogram.is_empty(); }
void write_histogram(MsgpackWriter& w, const Document& d) { write_histogram_field(w, d.in.histogram); }

bool has_attributes(const Document& d) { return !d.in.attributes.empty(); }
void write_attributes(MsgpackWriter& w, const Document& d) {
  w.str("a");
  w.map_header(d.in.attributes.size());
  for (const auto& [key, value] : d.in.attributes) {
    w.str(key);
    w.str(value);
  }
}

bool has_system_stats(const Document& d) { return d.in.system_stats.has_value(); }
void write_system_stats(MsgpackWriter& w, const Document& d) { write_system_stats_field(w, *d.in.system_stats); }

bool has_processes(const Document& d) {
  return ZorvantaFeatureFlags(d.in.flags).contains(flag::PROCESS_LIST) && !d.in.processes.empty();
}
void write_processes(MsgpackWriter& w, const Document& d) { write_process_list_field(w, d.in.processes); }

void write_debug(MsgpackWriter& w, const Document& d) { write_monitor_debug_field(w, d.in.debug); }

bool has_events(const Document& d) { return d.in.events.has_value() && !d.in.events->is_empty(); }
void write_events(MsgpackWriter& w, const Document& d) { d.in.events->serialize(w); }
bool has_opcache(const Document& d) { return d.in.opcache.has_value(); }
void write_opcache(MsgpackWriter& w, const Document& d) { opcache::write_opcache_stats_field(w, *d.in.opcache); }

bool has_pruned(const Document& d) { return d.builder.pruned_count() != 0; }
void write_pruned(MsgpackWriter& w, const Document& d) {
  w.str("tn");
  w.uint(d.builder.pruned_count());
}

// The keys in document order. A coming record takes its marked place with
// its presence rule and its field writer.
constexpr Key kKeys[] = {
    {always, write_glossary},          // "gp"
    {always, write_trees},             // "tb"
    {has_files, write_files},          // "f"
    {has_system_stats, write_system_stats},  // "s"
    {has_histogram, write_histogram},  // "h"
    {has_attributes, write_attributes},  // "a"
    {has_processes, write_processes},  // "p"
    {always, write_debug},             // "d"
    {has_events, write_events},        // "e"
    {has_opcache, write_opcache},      // "op"
    {has_pruned, write_pruned},        // "tn"
};

}  // namespace

Vec<uint8_t> to_msgpack_with_histogram(const TrieCompressor& builder, const DocumentInputs& in) {
  const Document doc{builder, in, glossary_prefix::encode_glossary(builder.glossary())};
  const Key* present[std::size(kKeys)];
  size_t count = 0;
  for (const Key& k : kKeys)
    if (k.present(doc)) present[count++] = &k;

  MsgpackWriter w;
  w.map_header(count);
  for (size_t i = 0; i < count; ++i) present[i]->write(w, doc);
  return w.take();
}

Vec<uint8_t> compress_to_bytes_with_histogram(const TrieCompressor& builder, const DocumentInputs& in) {
  const Vec<uint8_t> doc = to_msgpack_with_histogram(builder, in);
  if (doc.empty()) return {};
  return brotli_compress(doc, document_quality(in.trace_start_ms, in.trace_end_ms));
}

}  // namespace zv
