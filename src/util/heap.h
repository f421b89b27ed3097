// The extension's own heap. In production this is mimalloc, loaded with
// dlopen(RTLD_LOCAL) and called through its entry points: Debian's
// libmimalloc exports malloc/free, and linked plainly it would take over the
// module's malloc/free under PHP's RTLD_DEEPBIND, so libmimalloc is never a
// link-time dependency of the module. Under valgrind (and when libmimalloc
// cannot be loaded) the C library's allocator serves instead, so that memory
// checkers see every block of the extension.
#pragma once

#include <cstddef>

namespace zv::heap {

void* alloc(size_t size, size_t align) noexcept;   // null on failure
void* zalloc(size_t size, size_t align) noexcept;  // zeroed; null on failure
void free(void* p) noexcept;
// "mimalloc" or "libc".
const char* backend_name() noexcept;

}  // namespace zv::heap
