// The extension's heap on the C library's allocator, so that the sanitizers
// see every block of the fuzzed code.
#include <cstdlib>
#include <cstring>

#include "util/heap.h"

namespace zv::heap {

void* alloc(size_t size, size_t align) noexcept {
  void* p = nullptr;
  if (align < sizeof(void*)) align = sizeof(void*);
  return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}
void* zalloc(size_t size, size_t align) noexcept {
  void* p = alloc(size, align);
  if (p) std::memset(p, 0, size ? size : 1);
  return p;
}
void free(void* p) noexcept { std::free(p); }
const char* backend_name() noexcept { return "libc"; }

}  // namespace zv::heap
