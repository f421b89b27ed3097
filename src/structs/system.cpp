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
  size_t count = 1;
  for (auto* c : narrow) count += !all_zero_u32(*c);
  for (auto* c : wide) count += !all_zero_u64(*c);
  w.str("h");
  w.map_header(count);
  write_column(w, "t", h.t);
  for (size_t k = 0; k < 4; ++k)
    if (!all_zero_u32(*narrow[k])) write_column(w, narrow_keys[k], *narrow[k]);
  for (size_t k = 0; k < 4; ++k)
    if (!all_zero_u64(*wide[k])) write_column(w, wide_keys[k], *wide[k]);
  return w.ok();
}

}  // namespace zv
