#include "fake_engine.h"

#include "php_globals.h"

#include "thread_state.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// The module layer's globals the core writes (module/zorvanta.c defines them
// in the module).
extern "C" {
int32_t zorvanta_active_span_count = 0;
int32_t zorvanta_draining_span_count = 0;
int32_t zorvanta_fiber_is_main = 1;

// The engine's memory manager, as memory tracking sees it under valgrind: a
// custom heap, which it leaves alone (no memory figures in these tests).
static char fake_heap;
ZEND_API zend_mm_heap* zend_mm_get_heap(void) { return reinterpret_cast<zend_mm_heap*>(&fake_heap); }
ZEND_API bool zend_mm_is_custom_heap(zend_mm_heap*) { return true; }
ZEND_API void zend_mm_set_custom_handlers(zend_mm_heap*, void* (*)(size_t), void (*)(void*), void* (*)(void*, size_t)) {}
ZEND_API void zend_mm_get_custom_handlers(zend_mm_heap*, void* (**m)(size_t), void (**f)(void*),
                                          void* (**r)(void*, size_t)) {
  *m = nullptr;
  *f = nullptr;
  *r = nullptr;
}
ZEND_API void* ZEND_FASTCALL _zend_mm_alloc(zend_mm_heap*, size_t size ZEND_FILE_LINE_DC ZEND_FILE_LINE_ORIG_DC) {
  return malloc(size);
}
ZEND_API void ZEND_FASTCALL _zend_mm_free(zend_mm_heap*, void* p ZEND_FILE_LINE_DC ZEND_FILE_LINE_ORIG_DC) { free(p); }
// The executor's and the core's globals (zeroed: no request runs), the
// memory figure and the bailout, which no test reaches.
ZEND_API zend_executor_globals executor_globals;
ZEND_API php_core_globals core_globals;
ZEND_API size_t zend_memory_usage(bool) { return 0; }
ZEND_API ZEND_COLD ZEND_NORETURN void _zend_bailout(const char*, uint32_t) { abort(); }
ZEND_API void* ZEND_FASTCALL _zend_mm_realloc(zend_mm_heap*, void* p, size_t size ZEND_FILE_LINE_DC ZEND_FILE_LINE_ORIG_DC) {
  return realloc(p, size);
}
}

namespace zv {

// The core's thread-local state lives in lib.cpp with the exported entry
// points, which these tests do not link: a stand-in for the code that
// reaches it through thread_state().
std::atomic<void*> OWNER_THREAD_POINTER{nullptr};
std::atomic<ThreadState*> OWNER_THREAD_STATE{nullptr};
ThreadState& thread_state_slow() noexcept {
  static ThreadState* const state = new ThreadState();
  return *state;
}

}  // namespace zv

namespace zv::test {

zend_string* FakeEngine::text(std::string_view s) {
  // A zend_string is a header and the bytes with a terminating NUL.
  auto block = std::make_unique<char[]>(_ZSTR_STRUCT_SIZE(s.size()) + 8);
  auto* z = reinterpret_cast<zend_string*>(block.get());
  std::memset(z, 0, sizeof(zend_string));
  GC_SET_REFCOUNT(z, 1);
  GC_TYPE_INFO(z) = GC_STRING;
  ZSTR_LEN(z) = s.size();
  std::memcpy(ZSTR_VAL(z), s.data(), s.size());
  ZSTR_VAL(z)[s.size()] = '\0';
  strings_.push_back(std::move(block));
  return z;
}

const zend_function* FakeEngine::internal(std::string_view name) {
  zend_function& fn = functions_.emplace_back();
  std::memset(&fn, 0, sizeof fn);
  fn.type = ZEND_INTERNAL_FUNCTION;
  fn.common.function_name = text(name);
  return &fn;
}

const zend_function* FakeEngine::user(std::string_view name, std::string_view file, uint32_t line) {
  zend_function& fn = functions_.emplace_back();
  std::memset(&fn, 0, sizeof fn);
  fn.type = ZEND_USER_FUNCTION;
  fn.common.fn_flags = ZEND_ACC_PUBLIC;
  fn.common.function_name = text(name);
  fn.op_array.filename = text(file);
  fn.op_array.line_start = line;
  return &fn;
}

zend_execute_data* FakeEngine::frame(const zend_function* fn) {
  zend_execute_data& ex = frames_.emplace_back();
  std::memset(&ex, 0, sizeof ex);
  ex.func = const_cast<zend_function*>(fn);
  return &ex;
}

}  // namespace zv::test
