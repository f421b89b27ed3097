#include "zend/error_hook.h"

#include <optional>

#include "flags.h"
#include "structs/runtime_events.h"
#include "thread_state.h"
#include "util/fatal.h"
#include "zend/zend_string.h"

using namespace zv;

zorvanta_error_cb_t ORIGINAL_ERROR_CB = nullptr;

namespace {

// Everything of the recording lives and dies in here.
[[gnu::noinline]] void record_error(int type, const zend_string* file, uint32_t line, const zend_string* message) noexcept {
  guard_entry("zorvanta_error_cb", [&] {
    RuntimeEvents* events = thread_state().profiler.events_gated(flag::ERRORS);
    if (!events) return;
    const std::string_view severity = runtime_events::severity_bucket(static_cast<int32_t>(type));
    std::optional<ErrorSample> sample;
    if (events->wants_error_sample()) {
      sample = ErrorSample{to_string(severity), ZendStringPtrExt::get_string_owned(file), line,
                           ZendStringPtrExt::get_string_owned(message)};
    }
    events->record_error(severity, std::move(sample));
  });
}

}  // namespace

extern "C" void zorvanta_error_cb(int type, zend_string* error_filename, const uint32_t error_lineno,
                                  zend_string* message) {
  record_error(type, error_filename, error_lineno, message);
  // For fatal errors the previous callback does not return: it unwinds to
  // the engine's bailout point. The event is complete by now and this frame
  // holds nothing that would need destroying.
  if (ORIGINAL_ERROR_CB) ORIGINAL_ERROR_CB(type, error_filename, error_lineno, message);
}
