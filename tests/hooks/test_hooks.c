/* PHP functions of the test build (module name "zorvanta" still): they reach
 * core pieces that no public function calls yet. Never part of the real
 * module. */
#include "php.h"
#include "php_globals.h"
#include "zend_exceptions.h"
#include "zorvanta_core.h"
#include "test_hooks.h"

ZEND_FUNCTION(zorvanta_test_value) {
    zval *value;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zorvanta_test_value_text(value, 0, return_value);
    zorvanta_finish_core_call();
}

ZEND_FUNCTION(zorvanta_test_display) {
    zval *value;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zorvanta_test_value_text(value, 1, return_value);
    zorvanta_finish_core_call();
}

ZEND_FUNCTION(zorvanta_test_entries) {
    zval *value;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zorvanta_test_value_entries(value, return_value);
    zorvanta_finish_core_call();
}

/* The result of a call: null when it is undefined (no call made, or the call
 * failed); the helper's result is released as its callers release it. */
static void zorvanta_test_return_result(zval *return_value, zval *result) {
    if (Z_TYPE_P(result) == IS_UNDEF) {
        RETVAL_NULL();
        return;
    }
    ZVAL_COPY(return_value, result);
    cleanup_zval(result);
}

enum { TEST_CALL_PLAIN, TEST_CALL_GUARDED, TEST_CALL_PENDING, TEST_CALL_IN_CALLER };

static void zorvanta_test_call_by_name(INTERNAL_FUNCTION_PARAMETERS, int mode) {
    char *name;
    size_t name_len;
    zval *argument = NULL;
    zval result;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_STRING(name, name_len)
        Z_PARAM_OPTIONAL
        Z_PARAM_ZVAL(argument)
    ZEND_PARSE_PARAMETERS_END();
    if (mode == TEST_CALL_PENDING) {
        /* An exception is already on its way up when the core calls. */
        zend_throw_exception(zend_ce_exception, "pending before the call", 0);
    }
    if (mode == TEST_CALL_IN_CALLER) {
        /* As an observer entry calls: the current frame is the user code's. */
        zend_execute_data *self = EG(current_execute_data);
        EG(current_execute_data) = self->prev_execute_data;
        result = zorvanta_test_call_core(name, name_len, argument);
        EG(current_execute_data) = self;
    } else {
        result = mode == TEST_CALL_GUARDED ? zorvanta_test_call_guarded_core(name, name_len, argument)
                                           : zorvanta_test_call_core(name, name_len, argument);
    }
    zorvanta_finish_core_call();
    if (mode == TEST_CALL_PENDING) {
        /* The caller only sees the exception; the result goes to a global. */
        zval stored;
        if (Z_TYPE(result) == IS_UNDEF) {
            ZVAL_NULL(&stored);
        } else {
            ZVAL_COPY(&stored, &result);
            cleanup_zval(&result);
        }
        zval *slot = zend_hash_str_find_ind(&EG(symbol_table), "zv_pending_result", sizeof("zv_pending_result") - 1);
        if (slot) {
            zval_ptr_dtor(slot);
            ZVAL_COPY_VALUE(slot, &stored);
        } else {
            zend_hash_str_update(&EG(symbol_table), "zv_pending_result", sizeof("zv_pending_result") - 1, &stored);
        }
        return;
    }
    zorvanta_test_return_result(return_value, &result);
}

ZEND_FUNCTION(zorvanta_test_call) { zorvanta_test_call_by_name(INTERNAL_FUNCTION_PARAM_PASSTHRU, TEST_CALL_PLAIN); }

ZEND_FUNCTION(zorvanta_test_call_guarded) {
    zorvanta_test_call_by_name(INTERNAL_FUNCTION_PARAM_PASSTHRU, TEST_CALL_GUARDED);
}

/* Throws "pending before the call", then calls through the core's helper and
 * stores the result (null when there is none) in $zv_pending_result. */
ZEND_FUNCTION(zorvanta_test_call_pending) {
    zorvanta_test_call_by_name(INTERNAL_FUNCTION_PARAM_PASSTHRU, TEST_CALL_PENDING);
}

/* Calls through the core's helper with the calling user frame as the current
 * frame, as the observers' end entries do. */
ZEND_FUNCTION(zorvanta_test_call_in_caller) {
    zorvanta_test_call_by_name(INTERNAL_FUNCTION_PARAM_PASSTHRU, TEST_CALL_IN_CALLER);
}

ZEND_FUNCTION(zorvanta_test_guard_held) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETVAL_BOOL(zorvanta_test_guard_held());
}

ZEND_FUNCTION(zorvanta_test_heap) {
    ZEND_PARSE_PARAMETERS_NONE();
    zorvanta_test_heap(return_value);
    zorvanta_finish_core_call();
}

/* Another extension's heap handlers, as one would install them: they count
 * every call and pass it on to what was on the heap before (the engine's
 * own allocator, or the handlers of USE_ZEND_ALLOC=0). */
static zend_mm_heap *foreign_heap;
static void *(*foreign_prev_malloc)(size_t);
static void (*foreign_prev_free)(void *);
static void *(*foreign_prev_realloc)(void *, size_t);
static zend_long foreign_calls;
/* Non-zero: the next allocation of at least this many bytes fails. */
static size_t foreign_fail_size;

static void *foreign_malloc(size_t size) {
    foreign_calls++;
    if (UNEXPECTED(foreign_fail_size && size >= foreign_fail_size)) {
        /* The memory limit's fatal error, raised inside the allocation as
         * the engine's allocator raises it (the error's own allocations
         * pass). */
        foreign_fail_size = 0;
        zend_error_noreturn(E_ERROR, "Allowed memory size of " ZEND_LONG_FMT " bytes exhausted (tried to allocate %zu bytes)",
                            PG(memory_limit), size);
    }
    return foreign_prev_malloc ? foreign_prev_malloc(size) : zend_mm_alloc(foreign_heap, size);
}
static void foreign_free(void *p) {
    foreign_calls++;
    if (foreign_prev_free) {
        foreign_prev_free(p);
    } else {
        zend_mm_free(foreign_heap, p);
    }
}
static void *foreign_realloc(void *p, size_t size) {
    foreign_calls++;
    return foreign_prev_realloc ? foreign_prev_realloc(p, size) : zend_mm_realloc(foreign_heap, p, size);
}

ZEND_FUNCTION(zorvanta_test_foreign_handlers) {
    bool on;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_BOOL(on)
    ZEND_PARSE_PARAMETERS_END();
    if (on) {
        foreign_heap = zend_mm_get_heap();
        foreign_prev_malloc = NULL;
        foreign_prev_free = NULL;
        foreign_prev_realloc = NULL;
        if (zend_mm_is_custom_heap(foreign_heap)) {
            zend_mm_get_custom_handlers(foreign_heap, &foreign_prev_malloc, &foreign_prev_free, &foreign_prev_realloc);
        }
        zend_mm_set_custom_handlers(foreign_heap, foreign_malloc, foreign_free, foreign_realloc);
    } else {
        zend_mm_set_custom_handlers(foreign_heap, foreign_prev_malloc, foreign_prev_free, foreign_prev_realloc);
    }
}

/* With the handlers above on the heap: the next allocation of at least
 * `size` bytes ends in the memory limit's fatal error. */
ZEND_FUNCTION(zorvanta_test_fail_allocation) {
    zend_long size;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_LONG(size)
    ZEND_PARSE_PARAMETERS_END();
    foreign_fail_size = size > 0 ? (size_t)size : 1;
}

ZEND_FUNCTION(zorvanta_test_foreign_calls) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_LONG(foreign_calls);
}

/* Whose handlers are on top of the heap: "engine" (none), "tracking" (the
 * core's), "foreign" (the ones above) or "other". */
ZEND_FUNCTION(zorvanta_test_heap_handlers) {
    void *(*m)(size_t) = NULL;
    void (*f)(void *) = NULL;
    void *(*r)(void *, size_t) = NULL;
    zend_mm_heap *heap = zend_mm_get_heap();
    ZEND_PARSE_PARAMETERS_NONE();
    if (!zend_mm_is_custom_heap(heap)) RETURN_STRING("engine");
    zend_mm_get_custom_handlers(heap, &m, &f, &r);
    if (m == foreign_malloc) RETURN_STRING("foreign");
    if (zorvanta_test_is_tracking_malloc((void *)m)) RETURN_STRING("tracking");
    RETURN_STRING("other");
}

/* Another extension's hooks chained in front of the module's, as one loaded
 * after it would chain them: each counts and passes on to what it found. */
static void (*zorvanta_test_next_error_cb)(int, zend_string *, const uint32_t, zend_string *) = NULL;
static void (*zorvanta_test_next_throw_hook)(zend_object *) = NULL;
static zend_long zorvanta_test_chained_errors = 0;
static zend_long zorvanta_test_chained_throws = 0;

static void zorvanta_test_outer_error_cb(int type, zend_string *file, const uint32_t line, zend_string *message) {
    zorvanta_test_chained_errors++;
    if (zorvanta_test_next_error_cb) zorvanta_test_next_error_cb(type, file, line, message);
}

static void zorvanta_test_outer_throw_hook(zend_object *ex) {
    zorvanta_test_chained_throws++;
    if (zorvanta_test_next_throw_hook) zorvanta_test_next_throw_hook(ex);
}

ZEND_FUNCTION(zorvanta_test_chain_hooks) {
    ZEND_PARSE_PARAMETERS_NONE();
    if (zend_error_cb != zorvanta_test_outer_error_cb) {
        zorvanta_test_next_error_cb = zend_error_cb;
        zend_error_cb = zorvanta_test_outer_error_cb;
    }
    if (zend_throw_exception_hook != zorvanta_test_outer_throw_hook) {
        zorvanta_test_next_throw_hook = zend_throw_exception_hook;
        zend_throw_exception_hook = zorvanta_test_outer_throw_hook;
    }
}

/* [errors, throws] the chained hooks have seen. */
ZEND_FUNCTION(zorvanta_test_chained_counts) {
    ZEND_PARSE_PARAMETERS_NONE();
    array_init(return_value);
    add_next_index_long(return_value, zorvanta_test_chained_errors);
    add_next_index_long(return_value, zorvanta_test_chained_throws);
}
