// The choice of host samples for the document's "h" columns: every sample
// in the 500 ms before and after the trace window, the samples inside it
// thinned with the retention thread's growing interval (the window's start
// and end and its last sample always kept), times made relative to the
// window start.
#pragma once

#include <cstdint>
#include <optional>

#include "structs/system.h"

namespace zv {

// The selected samples in ascending time order, t relative to start. An
// empty histogram falls back to the monitor's history ring.
SampleList select_histogram_samples(int32_t start, std::optional<int32_t> end, const SampleList& histogram);

// The same as columns; empty without a start (neither the histogram nor the
// ring is read then).
HistogramColumns downsample_histogram(std::optional<int32_t> start, std::optional<int32_t> end,
                                      const SampleList& histogram);

}  // namespace zv
