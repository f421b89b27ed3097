#include "zend/exception_hook.h"

#include <cstdint>

#include "flags.h"
#include "structs/runtime_events.h"
#include "thread_state.h"
#include "util/fatal.h"
#include "zend/utils.h"
#include "zend/zend_string.h"

using namespace zv;

zorvanta_throw_hook_t ORIGINAL_THROW_HOOK = nullptr;

namespace zv {

namespace {

// Reads one property silently (no notice for a missing one) and hands the
// value to `use` while the scratch value is alive; the scratch value (a
// getter's result) is released afterwards. The read allocates in the engine
// (the name's string): at the memory limit it gives no value and the fatal
// error is re-raised once the hook's recording has unwound.
template <class F>
auto with_property(zend_object* object, std::string_view name, F&& use) {
  zval scratch;
  ZVAL_UNDEF(&scratch);
  const zval* value = nullptr;
  auto read = [&] { value = zend_read_property(object->ce, object, name.data(), name.size(), true, &scratch); };
  if (!engine_work(read)) value = nullptr;
  auto result = use(value);
  zval_ptr_dtor(&scratch);
  return result;
}

// The "line" property: an integer from 0 to 4294967295, else 0.
uint32_t read_line(zend_object* object) {
  return with_property(object, "line", [](const zval* v) -> uint32_t {
    if (!v || Z_TYPE_P(v) != IS_LONG) return 0;
    const zend_long l = Z_LVAL_P(v);
    return l >= 0 && static_cast<uint64_t>(l) <= UINT32_MAX ? static_cast<uint32_t>(l) : 0;
  });
}

[[gnu::noinline]] void record_exception(zend_object* ex) noexcept {
  guard_entry("zorvanta_exception_hook", [&] {
    RuntimeEvents* events = thread_state().profiler.events_gated(flag::EXCEPTIONS);
    if (!events) return;
    if (!ex->ce || !events->wants_exception_sample()) {
      events->record_exception(std::nullopt);
      return;
    }
    // Reading properties runs engine code: the record is looked up again
    // afterwards rather than held across it.
    ExceptionSample sample;
    sample.class_name = ZendStringPtrExt::get_string_owned(ex->ce->name);
    sample.message = read_property_string(ex, "message").value_or(String());
    sample.file = read_property_string(ex, "file").value_or(String());
    sample.line = read_line(ex);
    if (RuntimeEvents* now = thread_state().profiler.events_gated(flag::EXCEPTIONS)) now->record_exception(std::move(sample));
  });
}

}  // namespace

std::optional<String> read_property_string(zend_object* object, std::string_view name) {
  if (!object || !object->ce) return std::nullopt;
  return with_property(object, name, [](const zval* v) -> std::optional<String> {
    // Only a string value gives a text (as its converted value would);
    // references and every other kind are absent.
    if (!v || Z_TYPE_P(v) != IS_STRING) return std::nullopt;
    return ZendStringPtrExt::get_string_owned(Z_STR_P(v));
  });
}

}  // namespace zv

extern "C" void zorvanta_exception_hook(zend_object* ex) {
  if (ex) record_exception(ex);
  // Nothing of the recording is on the stack any more.
  zorvanta_finish_core_call();
  if (ORIGINAL_THROW_HOOK) ORIGINAL_THROW_HOOK(ex);
}
