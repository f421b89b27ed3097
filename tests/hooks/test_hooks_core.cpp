// Core side of the test build's functions: engine values through the core's
// conversion, and calls by name through the core's call helper.
#include "php.h"

#include <dlfcn.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <array>

#include "thread_state.h"
#include "util/alloc.h"
#include "util/fatal.h"
#include "util/heap.h"
#include "zend/memory_tracking.h"
#include "zend/utils.h"
#include "zend/zval.h"
#include "zorvanta_core.h"
#include "test_hooks.h"

using namespace zv;

namespace {

// Turns engine values, calls by name and the state of the heap into results that the PHP test
// functions can hand back. Most entries run inside guard_entry. Those that build strings or arrays
// first work out everything in core containers, then make the PHP values in one closure passed to
// engine_work, so that those engine allocations come last. The two yes-or-no queries read their
// answer directly, without either wrapper.
void put_text(zval* out, const String& s) { ZVAL_STRINGL(out, s.data(), s.size()); }

}  // namespace

extern "C" {

void zorvanta_test_value_text(const zval* value, int display, zval* out) {
  guard_entry("zorvanta_test_value_text", [&] {
    ZvalValue v = zval_to_value(value);
    const String text = display ? v.display() : v.debug();
    auto put = [&] { put_text(out, text); };
    engine_work(put);
  });
}

void zorvanta_test_value_entries(const zval* value, zval* out) {
  guard_entry("zorvanta_test_value_entries", [&] {
    ZvalValue v = zval_to_value(value);
    const ZvalValue::Map* map = v.as_array();
    if (v.tag() != ZvalValue::Tag::Array || !map) {
      ZVAL_NULL(out);
      return;
    }
    // Pointers to the map's own entries are sorted, so no entry is copied; they hold as long as v
    // lives and the map is not changed.
    Vec<const ZvalValue::Map::value_type*> entries;
    for (const auto& kv : *map) entries.push_back(&kv);
    // Bytes decide the order, not numeric value: key "10" comes before key "9".
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    Vec<std::array<String, 3>> rows;
    rows.reserve(entries.size());
    for (const auto* kv : entries) rows.push_back({kv->first, kv->second.debug(), kv->second.display()});
    auto fill = [&] {
      array_init_size(out, static_cast<uint32_t>(rows.size()));
      for (const auto& texts : rows) {
        zval row, text;
        array_init_size(&row, 3);
        for (const String& t : texts) {
          put_text(&text, t);
          // The row takes over the string without a new reference, so text can be reused in the
          // next round and is not released here.
          add_next_index_zval(&row, &text);
        }
        add_next_index_zval(out, &row);
      }
    };
    engine_work(fill);
  });
}

zval zorvanta_test_call_core(const char* name, size_t len, zval* argument) {
  return guard_entry("zorvanta_test_call_core", [&] { return call_php_function({name, len}, argument); });
}

zval zorvanta_test_call_guarded_core(const char* name, size_t len, zval* argument) {
  return guard_entry("zorvanta_test_call_guarded_core", [&] {
    ThreadState& ts = thread_state();
    ts.recursion_guard = true;
    // The result is kept in a local so that the flag can be cleared before returning.
    zval result = call_php_function({name, len}, argument);
    ts.recursion_guard = false;
    return result;
  });
}

int zorvanta_test_guard_held(void) { return thread_state().recursion_guard ? 1 : 0; }

void zorvanta_test_heap(zval* out) {
  guard_entry("zorvanta_test_heap", [&] {
    const bool valgrind = RUNNING_ON_VALGRIND;
    bool installed = false, in_mimalloc = false;
    // A block of a core container, made through the core's allocator.
    Vec<uint64_t> block(64, 0);
    if (!valgrind) {
      if (void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
        installed = true;
        using InHeap = bool (*)(const void*);
        // If the library loads but lacks this symbol, installed stays true and in_mimalloc stays
        // false.
        if (auto in_heap = reinterpret_cast<InHeap>(dlsym(lib, "mi_is_in_heap_region"))) in_mimalloc = in_heap(block.data());
        dlclose(lib);
      }
    }
    auto fill = [&] {
      array_init_size(out, 4);
      add_assoc_string(out, "backend", heap::backend_name());
      add_assoc_bool(out, "valgrind", valgrind);
      add_assoc_bool(out, "mimalloc_installed", installed);
      add_assoc_bool(out, "block_in_mimalloc", in_mimalloc);
    };
    engine_work(fill);
  });
}

int zorvanta_test_is_tracking_malloc(void* fn) {
  return fn == reinterpret_cast<void*>(&memory_tracking::custom_malloc) ? 1 : 0;
}

}  // extern "C"
