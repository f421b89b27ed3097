// The profile document: one MessagePack map with the keys, in this order,
// "gp", "tb", "f", "s", "h", "a", "p", "d", "e", "op", "tn" ("gp", "tb" and
// "d" always, the others when they have content). document.cpp holds the
// key table: each key's presence rule and writer, in document order.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "serialization/msgpack.h"
#include "serialization/trie_compressor/builder.h"
#include "structs/data.h"
#include "structs/runtime_events.h"
#include "structs/system.h"
#include "util/alloc.h"
#include "zend/opcache/records.h"

namespace zv {

// What the document needs besides the builder.
struct DocumentInputs {
  std::optional<int32_t> trace_start_ms;  // present when a trace window started since reset
  std::optional<int32_t> trace_end_ms;    // present whenever start is present
  uint64_t flags = 0;                     // OR of the feature sets of all spans since reset
  HistogramColumns histogram;             // the selected samples, times relative to the start
  Vec<std::pair<String, String>> attributes;
  MonitorDebug debug;
  std::optional<RuntimeEvents> events;      // the thread's runtime events, when not empty
  // "op": read only with ZORVANTA_FLAG_OPCACHE, and present when the opcode
  // cache's status could be read.
  std::optional<opcache::OpcacheStats> opcache;
  Vec<ProcessSnapshot> processes;           // copied only with ZORVANTA_FLAG_PROCESS_LIST
  std::optional<SystemStats> system_stats;  // once the host information is collected
};

// Key "d" and the six figures (nil when absent).
bool write_monitor_debug_field(MsgpackWriter& w, const std::optional<MonitorDebug>& debug);

// The MessagePack document; empty on any write failure.
Vec<uint8_t> to_msgpack_with_histogram(const TrieCompressor& builder, const DocumentInputs& in);

// The Brotli stream of that document (quality from the window length);
// empty on any failure.
Vec<uint8_t> compress_to_bytes_with_histogram(const TrieCompressor& builder, const DocumentInputs& in);

}  // namespace zv
