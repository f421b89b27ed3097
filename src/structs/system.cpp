/*
 * Turns host samples, process records and host information into MessagePack fields. Samples are
 * first transposed into parallel columns, one push per sample, and the histogram writer then
 * publishes those columns, leaving out figures that stayed zero. The write_*_field functions emit
 * a key followed by its value, so the caller must already have opened a map and counted that
 * entry. Map headers carry their entry count ahead of the entries, so the conditions used for
 * counting and for writing must agree.
 */
#include "structs/system.h"

#include <algorithm>

#include "serialization/msgpack.h"

namespace zv {

void HistogramColumns::reserve(size_t n) {
  t.reserve(n);
  sm.reserve(n);
  pm.reserve(n);
  sc.reserve(n);
  pc.reserve(n);
  dr.reserve(n);
  dw.reserve(n);
  nr.reserve(n);
  nt.reserve(n);
}

// Appends to all nine columns, so index i is the same sample in each; filling only some would
// shift later rows against "t".
void HistogramColumns::push(const SystemStatSnapshot& s) {
  t.push_back(s.t);
  sm.push_back(s.sys_mem);
  pm.push_back(s.proc_mem);
  sc.push_back(s.sys_cpu);
  pc.push_back(s.proc_cpu);
  dr.push_back(s.disk_read);
  dw.push_back(s.disk_write);
  nr.push_back(s.net_rx);
  nt.push_back(s.net_tx);
}

// True for an empty column too, so a histogram without samples is written as a map holding just an
// empty "t".
bool all_zero_u32(const Vec<uint32_t>& v) {
  return std::all_of(v.begin(), v.end(), [](uint32_t x) { return x == 0; });
}

bool all_zero_u64(const Vec<uint64_t>& v) {
  return std::all_of(v.begin(), v.end(), [](uint64_t x) { return x == 0; });
}

namespace {

template <class T>
bool write_column(MsgpackWriter& w, std::string_view key, const Vec<T>& col) {
  w.str(key);
  w.array_header(col.size());
  for (T v : col) {
    if constexpr (std::is_signed_v<T>)
      w.sint(v);
    else
      w.uint(v);
  }
  return w.ok();
}

}  // namespace

bool write_histogram_field(MsgpackWriter& w, const HistogramColumns& h) {
  const Vec<uint32_t>* narrow[] = {&h.sm, &h.pm, &h.sc, &h.pc};
  const Vec<uint64_t>* wide[] = {&h.dr, &h.dw, &h.nr, &h.nt};
  static constexpr std::string_view narrow_keys[] = {"sm", "pm", "sc", "pc"};
  static constexpr std::string_view wide_keys[] = {"dr", "dw", "nr", "nt"};
  // Starts at 1 for "t", which is written even when all zero. With only sm and dr holding nonzero
  // values the count is 3.
  size_t count = 1;
  for (auto* c : narrow) count += !all_zero_u32(*c);
  for (auto* c : wide) count += !all_zero_u64(*c);
  w.str("h");
  w.map_header(count);
  write_column(w, "t", h.t);
  // Keys and columns are paired by index k, so both arrays must keep the same order.
  for (size_t k = 0; k < 4; ++k)
    if (!all_zero_u32(*narrow[k])) write_column(w, narrow_keys[k], *narrow[k]);
  for (size_t k = 0; k < 4; ++k)
    if (!all_zero_u64(*wide[k])) write_column(w, wide_keys[k], *wide[k]);
  return w.ok();
}

bool ProcessSnapshot::serialize(MsgpackWriter& w) const {
  w.map_header(7);
  w.str("pid");
  w.uint(pid);
  w.str("name");
  w.str(name);
  w.str("user");
  if (user)
    w.str(*user);
  else
    w.nil();
  w.str("cpu_usage");
  w.uint(cpu_usage);
  w.str("memory_rss_bytes");
  w.uint(memory_rss_bytes);
  w.str("memory_percent");
  w.uint(memory_percent);
  w.str("run_time_s");
  w.uint(run_time_s);
  return w.ok();
}

bool write_process_list_field(MsgpackWriter& w, const Vec<ProcessSnapshot>& list) {
  w.str("p");
  w.array_header(list.size());
  for (const ProcessSnapshot& p : list) p.serialize(w);
  return w.ok();
}

namespace {

// key, then a map from text to records of two entries, each written by entry.
template <class Map, class F>
bool write_map_of_pairs(MsgpackWriter& w, std::string_view key, const Map& m, F&& entry) {
  w.str(key);
  w.map_header(m.size());
  for (const auto& [name, value] : m) {
    w.str(name);
    w.map_header(2);
    // The callback must write exactly two keys with their values, to match the header above.
    entry(value);
  }
  return w.ok();
}

}  // namespace

bool write_disks_field(MsgpackWriter& w, const KeyedMap<String, Disk>& disks) {
  return write_map_of_pairs(w, "disks", disks, [&](const Disk& d) {
    w.str("total_space");
    w.uint(d.total_space);
    w.str("available_space");
    w.uint(d.available_space);
  });
}

bool write_cpus_field(MsgpackWriter& w, const KeyedMap<String, Cpu>& cpus) {
  return write_map_of_pairs(w, "cpus", cpus, [&](const Cpu& c) {
    w.str("vendor_id");
    w.str(c.vendor_id);
    w.str("count");
    w.sint(c.count);
  });
}

bool write_system_stats_field(MsgpackWriter& w, const SystemStats& s) {
  w.str("s");
  // Seven fixed entries: two memory figures and five texts. Each non-empty map adds one, so disks
  // without cpus gives 8.
  w.map_header(7 + !s.disks.empty() + !s.cpus.empty());
  w.str("total_memory");
  w.sint(s.total_memory);
  w.str("total_swap");
  w.sint(s.total_swap);
  const std::pair<std::string_view, const String*> texts[] = {
      {"system_name", &s.system_name}, {"kernel_version", &s.kernel_version}, {"os_version", &s.os_version},
      {"host_name", &s.host_name},     {"cpu_arch", &s.cpu_arch},
  };
  for (const auto& [key, text] : texts) {
    w.str(key);
    w.str(*text);
  }
  if (!s.disks.empty()) write_disks_field(w, s.disks);
  if (!s.cpus.empty()) write_cpus_field(w, s.cpus);
  return w.ok();
}

}  // namespace zv
