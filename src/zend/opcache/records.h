// The opcode cache's status and configuration as PHP reports them (read from
// the JSON text of json_encode), and the figures the profile document
// publishes under "op", with their MessagePack writers.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "serialization/msgpack.h"
#include "util/alloc.h"
#include "zend/opcache/json_reader.h"

namespace zv::opcache {

// Each member is named after its JSON key in PHP's status array.
struct RawMemoryUsage {
  uint64_t used_memory = 0;
  uint64_t free_memory = 0;
  uint64_t wasted_memory = 0;
  float current_wasted_percentage = 0.0f;
  static const json::RecordSchema& schema();
};

struct RawInternedStrings {
  uint64_t used_memory = 0;
  uint64_t free_memory = 0;
  uint64_t buffer_size = 0;
  uint32_t number_of_strings = 0;
  static const json::RecordSchema& schema();
};

struct RawOpcacheStatistics {
  uint32_t num_cached_scripts = 0;
  uint32_t num_cached_keys = 0;
  uint32_t max_cached_keys = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint32_t oom_restarts = 0;
  uint32_t hash_restarts = 0;
  uint32_t manual_restarts = 0;
  float opcache_hit_rate = 0.0f;
  static const json::RecordSchema& schema();
};

struct RawJit {
  bool enabled = false;
  bool on = false;
  uint32_t kind = 0;
  uint32_t opt_level = 0;
  uint64_t buffer_size = 0;
  uint64_t buffer_free = 0;
  static const json::RecordSchema& schema();
};

struct RawOpcacheStatus {
  bool opcache_enabled = false;
  bool cache_full = false;
  bool restart_pending = false;
  bool restart_in_progress = false;
  RawMemoryUsage memory_usage;
  RawInternedStrings interned_strings_usage;
  RawOpcacheStatistics opcache_statistics;
  std::optional<RawJit> jit;  // a JSON null is absent too
  static const json::RecordSchema& schema();
};

// The eight directives of opcache_get_configuration()["directives"] that the
// document carries; members named after the directive without "opcache.".
struct RawOpcacheDirectives {
  bool validate_timestamps = false;
  uint32_t revalidate_freq = 0;
  bool save_comments = false;
  bool huge_code_pages = false;
  String jit;
  String preload;
  uint64_t memory_consumption = 0;
  uint32_t max_accelerated_files = 0;
  static const json::RecordSchema& schema();
};

struct RawOpcacheConfiguration {
  RawOpcacheDirectives directives;
  static const json::RecordSchema& schema();
};

// "cfg": the directives as published, wire keys in the comments.
struct OpcacheConfig {
  bool validate_timestamps = false;    // "vt"
  uint32_t revalidate_freq = 0;        // "vf"
  bool save_comments = false;          // "sc"
  bool huge_code_pages = false;        // "hcp"
  String jit;                          // "jm"
  String preload;                      // "pl"
  uint64_t memory_consumption = 0;     // "mc"
  uint32_t max_accelerated_files = 0;  // "maf"
};

// "op": members named by their wire keys, in wire order.
struct OpcacheStats {
  bool e = false;
  bool cf = false;
  uint64_t hd = 0;
  uint64_t md = 0;
  uint32_t cs = 0;
  uint64_t mu = 0;
  uint64_t mf = 0;
  uint64_t mw = 0;
  uint64_t isu = 0;
  uint32_t isc = 0;
  float hr = 0.0f;
  bool rp = false;
  bool rip = false;
  float cwp = 0.0f;
  uint64_t isbs = 0;
  uint64_t isfb = 0;
  uint32_t nck = 0;
  uint32_t mck = 0;
  uint32_t oor = 0;
  uint32_t har = 0;
  uint32_t mar = 0;
  bool je = false;
  bool jon = false;
  uint32_t jk = 0;
  uint32_t jol = 0;
  uint64_t jbs = 0;
  uint64_t jbf = 0;
  std::optional<OpcacheConfig> cfg;
};

// Hits and misses when profiling began.
using StartSnapshot = std::pair<uint64_t, uint64_t>;

std::optional<RawOpcacheStatus> read_status(std::string_view json);
std::optional<OpcacheConfig> read_configuration(std::string_view json);

StartSnapshot start_snapshot_of(const RawOpcacheStatus& status);

// The published figures; hits and misses count from `start` (0 without it,
// and 0 for a counter that went backwards). "cfg" is left absent.
OpcacheStats derive_opcache_stats(const RawOpcacheStatus& status, const std::optional<StartSnapshot>& start);

OpcacheConfig config_from_directives(const RawOpcacheDirectives& d);

// The skip rules: a value that is zero is left out of its map.
inline bool is_zero_u64(uint64_t v) { return v == 0; }
inline bool is_zero_u32(uint32_t v) { return v == 0; }
inline bool is_zero_f32(float v) { return v == 0.0f; }  // -0.0 too, NaN not
inline bool is_false_bool(bool v) { return !v; }

// Key "op" and the figures' map (into the document's top-level map).
bool write_opcache_stats_field(MsgpackWriter& w, const OpcacheStats& stats);
// Key "cfg" and the configuration's map (inside "op").
bool write_opcache_config_field(MsgpackWriter& w, const OpcacheConfig& config);

}  // namespace zv::opcache
