#include "monitor/state.h"

#include "monitor/utils.h"

namespace zv::monitor {

namespace {

// Holds a value that is constructed at load (constant initialisation) and
// whose destructor never runs.
template <class T>
union NoDestroy {
  constexpr NoDestroy() : value() {}
  ~NoDestroy() {}
  T value;
};

constinit NoDestroy<MonitorState> MONITOR_STATE;

}  // namespace

MonitorState& monitor_state() noexcept { return MONITOR_STATE.value; }

void HistoryRing::push_and_trim(const SystemStatSnapshot& s) {
  if (count_ == kSlots) pop_front();  // cannot happen: the trim below keeps at most 22
  slots_[(head_ + count_) % kSlots] = s;
  ++count_;
  const int32_t cutoff = saturating_sub_i32(s.t, kMaxAgeMs);
  while (count_ > 0 && front().t < cutoff) pop_front();
  while (count_ > kMaxSamples) pop_front();
}

bool Worker::alive() const {
  if (!shared) return false;
  if (system_sampler && shared->system_sampler_done.load(std::memory_order_acquire)) return false;
  if (process_sampler && shared->process_sampler_done.load(std::memory_order_acquire)) return false;
  return system_sampler.has_value();
}

}  // namespace zv::monitor
