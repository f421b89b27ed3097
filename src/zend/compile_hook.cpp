#include "zend/compile_hook.h"

#include <optional>

#include "flags.h"
#include "structs/runtime_events.h"
#include "thread_state.h"
#include "util/clock.h"
#include "util/fatal.h"
#include "zend/zend_string.h"

using namespace zv;

zorvanta_compile_file_t ORIGINAL_COMPILE_FILE = nullptr;

namespace zv::compile_hook {

namespace {

[[gnu::noinline]] void record_compile(uint64_t start_ns, const zend_file_handle* file_handle) noexcept {
  // Whole microseconds (the monotonic clock does not go back).
  const uint64_t end_ns = monotonic_ns();
  const uint64_t micros = end_ns > start_ns ? (end_ns - start_ns) / 1000 : 0;
  guard_entry("zorvanta_compile_file", [&] {
    RuntimeEvents* events = thread_state().profiler.events_gated(flag::FILE_COMPILATION);
    if (!events) return;
    std::optional<String> name;
    if (file_handle && events->wants_compiled_file()) {
      const std::string_view text = ZendStringExt::get_string(file_handle->filename);
      if (!text.empty()) name = to_string(text);
    }
    events->record_compile(micros, std::move(name));
  });
}

}  // namespace

zend_op_array* zorvanta_compile_file(zend_file_handle* file_handle, int type) {
  // Only trivially destructible values live in this frame: a compile that
  // fails with a fatal error unwinds with longjmp. That unwinding is caught
  // here, the compile recorded like any other, and then passed on.
  const uint64_t start_ns = monotonic_ns();
  zend_op_array* volatile result = nullptr;
  volatile bool bailed_out = false;
  zend_try {
    if (ORIGINAL_COMPILE_FILE) result = ORIGINAL_COMPILE_FILE(file_handle, type);
  } zend_catch {
    bailed_out = true;
  } zend_end_try();
  record_compile(start_ns, file_handle);
  if (bailed_out) zend_bailout();
  return result;
}

}  // namespace zv::compile_hook
