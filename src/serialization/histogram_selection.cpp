#include "serialization/histogram_selection.h"

#include <algorithm>

#include "monitor/utils.h"
#include "monitor/worker.h"
#include "structs/trace_window.h"

namespace zv {

using monitor::saturating_add_i32;
using monitor::saturating_sub_i32;

SampleList select_histogram_samples(int32_t start, std::optional<int32_t> end, const SampleList& histogram) {
  const int32_t lo = saturating_sub_i32(start, 500);
  const int32_t hi = end ? saturating_add_i32(*end, 500) : INT32_MAX;
  const auto in_range = [&](const SystemStatSnapshot& s) { return s.t >= lo && s.t <= hi; };

  SampleList candidates;
  if (!histogram.empty()) {
    candidates.reserve(static_cast<size_t>(std::count_if(histogram.begin(), histogram.end(), in_range)));
    for (const SystemStatSnapshot& s : histogram)
      if (in_range(s)) candidates.push_back(s);
  } else {
    candidates = monitor::copy_history_since(lo);  // t >= lo under the ring's lock
    std::erase_if(candidates, [&](const SystemStatSnapshot& s) { return s.t > hi; });
  }

  if (candidates.size() >= 2) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SystemStatSnapshot& a, const SystemStatSnapshot& b) { return a.t < b.t; });
    // Of several samples with one time only the first stays.
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const SystemStatSnapshot& a, const SystemStatSnapshot& b) { return a.t == b.t; }),
                     candidates.end());
  }

  const int32_t window_end = end ? *end : INT32_MAX;
  SampleList kept;
  kept.reserve(candidates.size());
  SampleList after;
  std::optional<SystemStatSnapshot> last_inside;
  int32_t next = start;
  for (const SystemStatSnapshot& s : candidates) {
    if (s.t < start) {
      kept.push_back(s);
    } else if (s.t > window_end) {
      after.push_back(s);
    } else {
      if (s.t == start || s.t == window_end || s.t >= next) {
        kept.push_back(s);
        const int32_t age = std::max(saturating_sub_i32(s.t, start), 0);
        next = saturating_add_i32(s.t, static_cast<int32_t>(sample_interval_ms(age)));
      }
      last_inside = s;
    }
  }
  if (last_inside && (kept.empty() || kept.back().t < last_inside->t)) kept.push_back(*last_inside);
  kept.insert(kept.end(), after.begin(), after.end());
  for (SystemStatSnapshot& s : kept) s.t = saturating_sub_i32(s.t, start);
  return kept;
}

HistogramColumns downsample_histogram(std::optional<int32_t> start, std::optional<int32_t> end,
                                      const SampleList& histogram) {
  HistogramColumns columns;
  if (!start) return columns;
  const SampleList kept = select_histogram_samples(*start, end, histogram);
  columns.reserve(kept.size());
  for (const SystemStatSnapshot& s : kept) columns.push(s);
  return columns;
}

}  // namespace zv
