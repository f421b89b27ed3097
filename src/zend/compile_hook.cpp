#include "zend/compile_hook.h"

#include <optional>

#include "flags.h"
#include "structs/runtime_events.h"
#include "thread_state.h"
#include "util/fatal.h"
#include "zend/zend_string.h"

using namespace zv;

zorvanta_compile_file_t ORIGINAL_COMPILE_FILE = nullptr;

namespace zv::compile_hook {

namespace {

[[gnu::noinline]] void record_compile(const timespec& start, const zend_file_handle* file_handle) noexcept {
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const uint64_t micros = elapsed_us(start, end);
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

uint64_t elapsed_us(const timespec& from, const timespec& to) noexcept {
  int64_t sec = static_cast<int64_t>(to.tv_sec) - static_cast<int64_t>(from.tv_sec);
  int64_t nsec = static_cast<int64_t>(to.tv_nsec) - static_cast<int64_t>(from.tv_nsec);
  if (nsec < 0) {
    sec -= 1;
    nsec += 1000000000;
  }
  if (sec < 0) return 0;  // the monotonic clock does not go back
  const unsigned __int128 us =
      static_cast<unsigned __int128>(sec) * 1000000u + static_cast<unsigned __int128>(nsec) / 1000u;
  return us > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(us);
}

zend_op_array* zorvanta_compile_file(zend_file_handle* file_handle, int type) {
  // Only trivially destructible values live in this frame: a compile that
  // fails with a fatal error unwinds with longjmp. That unwinding is caught
  // here, the compile recorded like any other, and then passed on.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  zend_op_array* volatile result = nullptr;
  volatile bool bailed_out = false;
  zend_try {
    if (ORIGINAL_COMPILE_FILE) result = ORIGINAL_COMPILE_FILE(file_handle, type);
  } zend_catch {
    bailed_out = true;
  } zend_end_try();
  record_compile(start, file_handle);
  if (bailed_out) zend_bailout();
  return result;
}

}  // namespace zv::compile_hook
