/*
 * Turns the JSON text of PHP's opcode cache status and configuration into records, derives the
 * published figures from them and writes those as MessagePack maps. Each raw record ties its JSON
 * keys to members through a schema. The status passes through derive_opcache_stats, which needs
 * the counters saved earlier by start_snapshot_of to give differences; the configuration passes
 * through config_from_directives. Both published records share one map writer, which walks the
 * entries twice, first to count and then to write, so the skip rules must give the same answer in
 * both walks.
 */
#include "zend/opcache/records.h"

#include <array>
#include <type_traits>

namespace zv::opcache {

using json::field;

// The field table is static like the schema built from it, so the returned reference, and whatever
// the schema keeps of the table, stays valid until the process ends. The other schema functions
// follow the same pattern.
const json::RecordSchema& RawMemoryUsage::schema() {
  static constexpr std::array fields{
      field<&RawMemoryUsage::used_memory>("used_memory"),
      field<&RawMemoryUsage::free_memory>("free_memory"),
      field<&RawMemoryUsage::wasted_memory>("wasted_memory"),
      field<&RawMemoryUsage::current_wasted_percentage>("current_wasted_percentage"),
  };
  // Built on the first call only; C++ makes this initialisation thread-safe.
  static const json::RecordSchema s{fields};
  return s;
}

const json::RecordSchema& RawInternedStrings::schema() {
  static constexpr std::array fields{
      field<&RawInternedStrings::used_memory>("used_memory"),
      field<&RawInternedStrings::free_memory>("free_memory"),
      field<&RawInternedStrings::buffer_size>("buffer_size"),
      field<&RawInternedStrings::number_of_strings>("number_of_strings"),
  };
  static const json::RecordSchema s{fields};
  return s;
}

const json::RecordSchema& RawOpcacheStatistics::schema() {
  static constexpr std::array fields{
      field<&RawOpcacheStatistics::num_cached_scripts>("num_cached_scripts"),
      field<&RawOpcacheStatistics::num_cached_keys>("num_cached_keys"),
      field<&RawOpcacheStatistics::max_cached_keys>("max_cached_keys"),
      field<&RawOpcacheStatistics::hits>("hits"),
      field<&RawOpcacheStatistics::misses>("misses"),
      field<&RawOpcacheStatistics::oom_restarts>("oom_restarts"),
      field<&RawOpcacheStatistics::hash_restarts>("hash_restarts"),
      field<&RawOpcacheStatistics::manual_restarts>("manual_restarts"),
      field<&RawOpcacheStatistics::opcache_hit_rate>("opcache_hit_rate"),
  };
  static const json::RecordSchema s{fields};
  return s;
}

const json::RecordSchema& RawJit::schema() {
  static constexpr std::array fields{
      field<&RawJit::enabled>("enabled"),         field<&RawJit::on>("on"),
      field<&RawJit::kind>("kind"),               field<&RawJit::opt_level>("opt_level"),
      field<&RawJit::buffer_size>("buffer_size"), field<&RawJit::buffer_free>("buffer_free"),
  };
  static const json::RecordSchema s{fields};
  return s;
}

const json::RecordSchema& RawOpcacheStatus::schema() {
  static constexpr std::array fields{
      field<&RawOpcacheStatus::opcache_enabled>("opcache_enabled"),
      field<&RawOpcacheStatus::cache_full>("cache_full"),
      field<&RawOpcacheStatus::restart_pending>("restart_pending"),
      field<&RawOpcacheStatus::restart_in_progress>("restart_in_progress"),
      field<&RawOpcacheStatus::memory_usage>("memory_usage"),
      field<&RawOpcacheStatus::interned_strings_usage>("interned_strings_usage"),
      field<&RawOpcacheStatus::opcache_statistics>("opcache_statistics"),
      field<&RawOpcacheStatus::jit>("jit"),
  };
  static const json::RecordSchema s{fields};
  return s;
}

// These JSON keys contain a dot as plain text: "opcache.jit" is one flat key, not a path into a
// nested object.
const json::RecordSchema& RawOpcacheDirectives::schema() {
  static constexpr std::array fields{
      field<&RawOpcacheDirectives::validate_timestamps>("opcache.validate_timestamps"),
      field<&RawOpcacheDirectives::revalidate_freq>("opcache.revalidate_freq"),
      field<&RawOpcacheDirectives::save_comments>("opcache.save_comments"),
      field<&RawOpcacheDirectives::huge_code_pages>("opcache.huge_code_pages"),
      field<&RawOpcacheDirectives::jit>("opcache.jit"),
      field<&RawOpcacheDirectives::preload>("opcache.preload"),
      field<&RawOpcacheDirectives::memory_consumption>("opcache.memory_consumption"),
      field<&RawOpcacheDirectives::max_accelerated_files>("opcache.max_accelerated_files"),
  };
  static const json::RecordSchema s{fields};
  return s;
}

// One wrapper level: the directives sit under their own key in the configuration, and
// read_configuration unwraps them again.
const json::RecordSchema& RawOpcacheConfiguration::schema() {
  static constexpr std::array fields{field<&RawOpcacheConfiguration::directives>("directives")};
  static const json::RecordSchema s{fields};
  return s;
}

std::optional<RawOpcacheStatus> read_status(std::string_view json) { return json::read<RawOpcacheStatus>(json); }

std::optional<OpcacheConfig> read_configuration(std::string_view json) {
  std::optional<RawOpcacheConfiguration> raw = json::read<RawOpcacheConfiguration>(json);
  if (!raw) return std::nullopt;
  return config_from_directives(raw->directives);
}

StartSnapshot start_snapshot_of(const RawOpcacheStatus& status) {
  // Hits come first and misses second. Both are uint64_t, so a swap would still compile;
  // derive_opcache_stats relies on this order.
  return {status.opcache_statistics.hits, status.opcache_statistics.misses};
}

OpcacheStats derive_opcache_stats(const RawOpcacheStatus& s, const std::optional<StartSnapshot>& start) {
  // With 120 hits now and 100 at the start the result is 20. With 5 now and 100 at the start, as
  // after a counter reset, it is 0, where a plain unsigned subtraction would wrap to a huge
  // number.
  const auto since = [](uint64_t now, uint64_t then) { return now >= then ? now - then : 0; };
  const RawOpcacheStatistics& st = s.opcache_statistics;
  OpcacheStats o;
  o.e = s.opcache_enabled;
  o.cf = s.cache_full;
  // Without a snapshot both differences keep their default of 0, and the writer then leaves "hd"
  // and "md" out of the map.
  if (start) {
    o.hd = since(st.hits, start->first);
    o.md = since(st.misses, start->second);
  }
  o.cs = st.num_cached_scripts;
  o.mu = s.memory_usage.used_memory;
  o.mf = s.memory_usage.free_memory;
  o.mw = s.memory_usage.wasted_memory;
  o.isu = s.interned_strings_usage.used_memory;
  o.isc = s.interned_strings_usage.number_of_strings;
  o.hr = st.opcache_hit_rate;
  o.rp = s.restart_pending;
  o.rip = s.restart_in_progress;
  o.cwp = s.memory_usage.current_wasted_percentage;
  o.isbs = s.interned_strings_usage.buffer_size;
  o.isfb = s.interned_strings_usage.free_memory;
  o.nck = st.num_cached_keys;
  o.mck = st.max_cached_keys;
  o.oor = st.oom_restarts;
  o.har = st.hash_restarts;
  o.mar = st.manual_restarts;
  // When the status has no JIT part, these six figures keep their zero defaults and so drop out of
  // the written map.
  if (s.jit) {
    o.je = s.jit->enabled;
    o.jon = s.jit->on;
    o.jk = s.jit->kind;
    o.jol = s.jit->opt_level;
    o.jbs = s.jit->buffer_size;
    o.jbf = s.jit->buffer_free;
  }
  return o;
}

// A new directive needs a member in both records, a line in the raw schema, a copy here and a key
// in the each_entry overload for OpcacheConfig.
OpcacheConfig config_from_directives(const RawOpcacheDirectives& d) {
  OpcacheConfig c;
  c.validate_timestamps = d.validate_timestamps;
  c.revalidate_freq = d.revalidate_freq;
  c.save_comments = d.save_comments;
  c.huge_code_pages = d.huge_code_pages;
  c.jit = d.jit;
  c.preload = d.preload;
  c.memory_consumption = d.memory_consumption;
  c.max_accelerated_files = d.max_accelerated_files;
  return c;
}

namespace {

// These overloads and the write_value ones below are chosen by a member's type. A new member type
// needs one in each set, or it would be converted silently or be ambiguous.
bool is_zero(bool v) { return is_false_bool(v); }
bool is_zero(uint32_t v) { return is_zero_u32(v); }
bool is_zero(uint64_t v) { return is_zero_u64(v); }
bool is_zero(float v) { return is_zero_f32(v); }
bool is_zero(const String& v) { return v.empty(); }
// Lets "cfg" pass through the same filter as the plain figures: an absent configuration counts as
// zero.
bool is_zero(const std::optional<OpcacheConfig>& v) { return !v; }

void write_value(MsgpackWriter& w, bool v) { w.boolean(v); }
void write_value(MsgpackWriter& w, uint32_t v) { w.uint(v); }
void write_value(MsgpackWriter& w, uint64_t v) { w.uint(v); }
void write_value(MsgpackWriter& w, float v) { w.f32(v); }
void write_value(MsgpackWriter& w, const String& v) { w.str(v); }

// Calls visit(key, value) for every entry of the map in wire order.
template <class Visit>
void each_entry(const OpcacheStats& o, Visit&& visit) {
  // Both walks of write_kept_map use this one list, so the count and the written entries cannot
  // drift apart.
  visit("e", o.e);
  visit("cf", o.cf);
  visit("hd", o.hd);
  visit("md", o.md);
  visit("cs", o.cs);
  visit("mu", o.mu);
  visit("mf", o.mf);
  visit("mw", o.mw);
  visit("isu", o.isu);
  visit("isc", o.isc);
  visit("hr", o.hr);
  visit("rp", o.rp);
  visit("rip", o.rip);
  visit("cwp", o.cwp);
  visit("isbs", o.isbs);
  visit("isfb", o.isfb);
  visit("nck", o.nck);
  visit("mck", o.mck);
  visit("oor", o.oor);
  visit("har", o.har);
  visit("mar", o.mar);
  visit("je", o.je);
  visit("jon", o.jon);
  visit("jk", o.jk);
  visit("jol", o.jol);
  visit("jbs", o.jbs);
  visit("jbf", o.jbf);
  visit("cfg", o.cfg);
}

template <class Visit>
void each_entry(const OpcacheConfig& c, Visit&& visit) {
  visit("vt", c.validate_timestamps);
  visit("vf", c.revalidate_freq);
  visit("sc", c.save_comments);
  visit("hcp", c.huge_code_pages);
  visit("jm", c.jit);
  visit("pl", c.preload);
  visit("mc", c.memory_consumption);
  visit("maf", c.max_accelerated_files);
}

// A map of the entries the skip rules keep ("e" always).
template <class Record>
bool write_kept_map(MsgpackWriter& w, const Record& r) {
  // "e" is kept even when false, so the "op" map is never empty. No configuration key is named
  // "e", so a configuration of zeros gives an empty map. A NaN rate is not equal to zero and is
  // therefore written.
  const auto kept = [](std::string_view key, const auto& v) { return key == "e" || !is_zero(v); };
  size_t count = 0;
  each_entry(r, [&](std::string_view key, const auto& v) { count += kept(key, v); });
  // A MessagePack map header states the number of entries before them, hence the counting walk.
  // With e false, cs 12 and the rest zero, the header says 2.
  w.map_header(count);
  each_entry(r, [&](std::string_view key, const auto& v) {
    if (!kept(key, v)) return;
    // The configuration's writer puts the key "cfg" itself, so the key is not written here.
    // Dereferencing is valid because kept() has already refused an empty optional. The test must
    // be constexpr, as write_value has no overload for this type.
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<OpcacheConfig>>) {
      write_opcache_config_field(w, *v);
    } else {
      w.str(key);
      write_value(w, v);
    }
  });
  return w.ok();
}

}  // namespace

bool write_opcache_stats_field(MsgpackWriter& w, const OpcacheStats& stats) {
  w.str("op");
  return write_kept_map(w, stats);
}

// Called from write_kept_map while the "op" map is being written, so the key and its map together
// form one entry of that outer map.
bool write_opcache_config_field(MsgpackWriter& w, const OpcacheConfig& config) {
  w.str("cfg");
  return write_kept_map(w, config);
}

}  // namespace zv::opcache
