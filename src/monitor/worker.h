// The environment monitor's lifecycle (start, stop, fork handling), its
// millisecond clock, the system sampler and the reads of the history ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "monitor/state.h"
#include "structs/data.h"
#include "structs/system.h"

namespace zv::monitor {

class HostReader;
class NetworkList;

// Starts the sampler threads unless an alive worker of this process runs.
// Registers the fork handler first (once per process).
void start_monitor_thread();
// Sets the stop flag and joins the sampler threads (nothing when stopped).
void stop_monitor();

// Registers child_after_fork as the child-side fork handler (once: the
// start calls it through MonitorState::atfork_once).
void register_atfork_handler();
// In the child of a fork: forgets the worker, the ring, the process list,
// the clock origin and the host information with plain stores only (no
// lock, free, join or allocation: it also runs in a child that is about to
// exec). The counters survive.
void child_after_fork() noexcept;

// Whole milliseconds since the clock origin, saturating at 4294967295; the
// first reading without an origin sets it (and gives 0).
uint32_t elapsed_ms_since_origin();
// The same, limited to 2147483647.
uint32_t elapsed_ms_capped();

void add_recursion_guard_fire();

// The document's "d" figures: the ring length under its lock, the counters,
// and the clock capped at 2147483647.
MonitorDebug debug_figures();

// The newest sample of the history ring, if any.
std::optional<SystemStatSnapshot> newest_sample();
// All samples of the ring, oldest first.
SampleList copy_history();
// The ring's samples with t >= lo, oldest first.
SampleList copy_history_since(int32_t lo);

// One system-sampler reading turned into a sample (t left 0): memory in use
// and own RSS in MiB, CPU figures in hundredths of a percent, storage and
// network bytes since the previous refresh.
SystemStatSnapshot sample_from(const HostReader& reader, const NetworkList& nets);

namespace detail {
// Test seam: when not 0, the samplers pause this many milliseconds between
// cycles instead of their own pauses.
extern std::atomic<uint64_t> sampler_pause_ms;
}  // namespace detail

// The pause a sampler waits between cycles (normal, unless the test seam
// sets another).
uint64_t pause_ms(uint64_t normal);

// Body of the system sampler thread.
void system_sampler_main(const std::shared_ptr<WorkerShared>& shared);

}  // namespace zv::monitor
