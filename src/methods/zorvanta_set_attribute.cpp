// Attributes of the profile: kept once any span exists since the last reset.
#include "php.h"

#include "thread_state.h"
#include "util/fatal.h"
#include "util/utf8.h"
#include "zorvanta_core.h"

using namespace zv;

extern "C" void zorvanta_set_attribute_internal(const char* key, const char* value) {
  if (!key || !value) return;
  guard_entry("zorvanta_set_attribute_internal", [&] {
    ThreadState& ts = thread_state();
    if (ts.profiler.containers.empty()) return;
    String k = decode_c_string(key);
    String v = decode_c_string(value);
    ts.attributes.borrow()->insert_or_assign(std::move(k), std::move(v));
  });
}
