/* Test-only entry points of the core that the test functions of the test
 * build call (C linkage; see test_hooks_core.cpp). */
#ifndef ZORVANTA_TEST_HOOKS_H
#define ZORVANTA_TEST_HOOKS_H

#include <stddef.h>

#include "php.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts `value` to the core's owned value and puts its Debug form
 * (`display` zero) or its Display form into `out` as a string. */
void zorvanta_test_value_text(const zval *value, int display, zval *out);

/* When `value` converts to an array: a list of [key, Debug, Display] of its
 * entries, sorted by key bytes (the core's map has no order). Else null. */
void zorvanta_test_value_entries(const zval *value, zval *out);

/* Calls the PHP function `name` (`len` bytes, NUL bytes included) through
 * the core's call helper with no argument (`argument` NULL) or one. */
zval zorvanta_test_call_core(const char *name, size_t len, zval *argument);

/* The same call made while the thread's recursion guard is held, as an
 * observer entry holds it; the guard is released when the helper returns. */
zval zorvanta_test_call_guarded_core(const char *name, size_t len, zval *argument);

/* Non-zero while the thread's recursion guard is held. */
int zorvanta_test_guard_held(void);

/* The core's heap as it runs: an array with "backend" (the heap's own
 * "mimalloc" or "libc"), "valgrind" (running under valgrind),
 * "mimalloc_installed" (libmimalloc.so.2 can be loaded; not tried under
 * valgrind) and "block_in_mimalloc" (a block of a core container lies in
 * mimalloc's heap, by mi_is_in_heap_region). */
void zorvanta_test_heap(zval *out);

/* Non-zero when `fn` is memory tracking's allocation handler. */
int zorvanta_test_is_tracking_malloc(void *fn);

#ifdef __cplusplus
}
#endif

#endif
