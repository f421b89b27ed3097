/*
 * Routes the extension's allocations through one table of function pointers, filled on first use
 * with either mimalloc or the C library. The choice then stays fixed for the process, so a block
 * is released by the allocator that produced it.
 */
#include "util/heap.h"

#include <dlfcn.h>
#include <valgrind/valgrind.h>

#include <cstdlib>
#include <cstring>

namespace zv::heap {
namespace {

struct Backend {
  void* (*malloc_aligned)(size_t, size_t) = nullptr;
  void* (*zalloc_aligned)(size_t, size_t) = nullptr;
  void (*free)(void*) = nullptr;
  const char* name = "libc";
};

void* libc_alloc(size_t size, size_t align) {
  // A zero size becomes one byte, so a null result means failure and nothing else.
  if (align <= alignof(std::max_align_t)) return std::malloc(size ? size : 1);
  void* p = nullptr;
  return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}

void* libc_zalloc(size_t size, size_t align) {
  if (align <= alignof(std::max_align_t)) return std::calloc(1, size ? size : 1);
  void* p = libc_alloc(size, align);
  if (p) std::memset(p, 0, size);
  return p;
}

void libc_free(void* p) { std::free(p); }

Backend load() {
  Backend b{libc_alloc, libc_zalloc, libc_free, "libc"};
  if (RUNNING_ON_VALGRIND) return b;
  // RTLD_NODELETE keeps the library mapped, so the stored pointers stay callable.
  void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!lib) return b;
  auto m = reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(lib, "mi_malloc_aligned"));
  auto z = reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(lib, "mi_zalloc_aligned"));
  auto f = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
  // The three functions are taken together or not at all; mixing them with libc's would free
  // blocks through a foreign heap.
  if (!m || !z || !f) return b;
  return Backend{m, z, f, "mimalloc"};
}

// Built on first use; trivially destructible, so threads that outlive the
// module's shutdown can still free memory.
const Backend& backend() noexcept {
  // Initialization of a function-local static is thread-safe, so threads racing on the first
  // allocation see the same table.
  static const Backend b = load();
  return b;
}

}  // namespace

void* alloc(size_t size, size_t align) noexcept { return backend().malloc_aligned(size, align); }
void* zalloc(size_t size, size_t align) noexcept { return backend().zalloc_aligned(size, align); }
void free(void* p) noexcept {
  if (p) backend().free(p);
}
const char* backend_name() noexcept { return backend().name; }

}  // namespace zv::heap
