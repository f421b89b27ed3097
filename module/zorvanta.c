/* The zorvanta module: entry, lifecycle, observers, constants and the eight
 * PHP functions. Deliberately thin: it parses arguments, forwards to one core
 * entry point per function and copies results into PHP values. */
#include "php.h"
#include "ext/standard/info.h"
#include "zend_observer.h"
#include "zend_fibers.h"
#include "zorvanta_core.h"

#include <string.h>

/* ZORVANTA_VERSION: the project version, defined by the build. */
#define ZORVANTA_SUPPORT_URL "https://zorvanta.dev/support"

/* Connects the PHP engine to the profiling core. Module startup registers the call and
   fiber-switch observers and the flag constants, then starts the core's monitor and runtime
   events; after that, observed calls and the PHP functions are forwarded to the core. The span
   counts below are shared with the core and let the call observers return early when there is
   nothing to record. A bailout caught inside the core is re-raised here, after its frames have
   left the stack. Each request begins and ends with a reset. */
int32_t zorvanta_active_span_count = 0;
int32_t zorvanta_draining_span_count = 0;
/* Starts non-zero because no fiber has been reported to the core yet. */
int32_t zorvanta_fiber_resync = 1;

/* Tells the core which fiber runs, where the fiber-switch observer has not
 * (after a reset). */
static inline void zorvanta_sync_fiber(void) {
    if (EXPECTED(!zorvanta_fiber_resync)) return;
    zorvanta_sync_current_fiber(EG(current_fiber_context), EG(main_fiber_context));
}

/* ---------------------------------------------------------------- observers */

static void zorvanta_fcall_start(zend_execute_data *execute_data) {
    /* A call that begins while no span is active is not reported, even if a span is still
       draining; zorvanta_fcall_end tests both counts. */
    if (EXPECTED(zorvanta_active_span_count == 0)) return;
    /* The fiber comes first, so that the core handles the call under the context that is really
       running. */
    zorvanta_sync_fiber();
    zorvanta_symbol_begin(execute_data);
    zorvanta_finish_core_call();
}

static void zorvanta_fcall_end(zend_execute_data *execute_data, zval *return_value) {
    /* With 0 active and 1 draining span the end of a call still reaches the core, although a new
       begin would not. */
    if (EXPECTED(zorvanta_active_span_count == 0 && zorvanta_draining_span_count == 0)) return;
    zorvanta_sync_fiber();
    zorvanta_symbol_end(execute_data, return_value);
    zorvanta_finish_core_call();
}

/* Compared by name in zorvanta_observe_userspace to keep the profiler's own controls out of its
   data. A further control function needs its name here as well as in zorvanta_functions. */
static const char *const zorvanta_control_functions[] = {
    "zorvanta_enable",  "zorvanta_disable",      "zorvanta_set_attribute", "zorvanta_get_data",
    "zorvanta_version", "zorvanta_wire_version", "zorvanta_get_flags",     "zorvanta_reset",
};

/* The engine asks when a function is first called and keeps the answer for later calls. The choice
   therefore does not look at the span counts; the two callbacks test those on each call. */
static zend_observer_fcall_handlers zorvanta_observe_userspace(zend_execute_data *execute_data) {
    zend_observer_fcall_handlers none = {NULL, NULL};
    zend_observer_fcall_handlers both = {zorvanta_fcall_start, zorvanta_fcall_end};
    zend_function *func = execute_data ? execute_data->func : NULL;

    /* Code without a function name, such as the top level of a script or an included file, gets no
       handlers. */
    if (!func || !func->common.function_name) return none;

    /* Only global internal functions are compared, so a method or a userspace function that shares
       one of the names is still observed. */
    if (!func->common.scope && func->type == ZEND_INTERNAL_FUNCTION) {
        const char *name = ZSTR_VAL(func->common.function_name);
        size_t i;
        for (i = 0; i < sizeof(zorvanta_control_functions) / sizeof(zorvanta_control_functions[0]); i++) {
            if (strcmp(name, zorvanta_control_functions[i]) == 0) return none;
        }
    }

    if (func->common.fn_flags & ZEND_ACC_CALL_VIA_TRAMPOLINE) return none;

    /* A generator body resumed through a method such as current() or send() has that Generator
       method as its caller and gets no handlers. With any other caller, such as the function
       running a foreach over it, it does. */
    if (func->common.fn_flags & ZEND_ACC_GENERATOR) {
        zend_execute_data *caller = execute_data->prev_execute_data;
        if (caller && caller->func && caller->func->common.scope && caller->func->common.scope->name &&
            zend_string_equals_literal(caller->func->common.scope->name, "Generator")) {
            return none;
        }
    }

    return both;
}

static void zorvanta_fiber_switch_observer(zend_fiber_context *from, zend_fiber_context *to) {
    zorvanta_fiber_switch(from, to, EG(main_fiber_context));
}

/* ---------------------------------------------------------------- functions */

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_enable, 0)
    ZEND_ARG_INFO(0, spanName)
    ZEND_ARG_INFO(0, flags)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_disable, 0)
    ZEND_ARG_INFO(0, spanName)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_get_data, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_version, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_wire_version, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_get_flags, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_reset, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_set_attribute, 0)
    ZEND_ARG_INFO(0, key)
    ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

/* Moves a box from the core into the return value (no box gives null), then
 * re-raises a bailout caught inside the core: the box is the engine's by then
 * and goes with the request. */
static void zorvanta_return_box(zval *return_value, zval *box) {
    if (!box) {
        RETVAL_NULL();
    } else {
        /* Takes the value over without adding a reference, so only the malloc'ed shell is freed.
           Destroying the value too would leave PHP with a dangling result. */
        ZVAL_COPY_VALUE(return_value, box);
        free(box);
    }
    /* Must come last: a re-raised bailout jumps out of this function, and a box not yet freed
       would leak. */
    zorvanta_finish_core_call();
}

PHP_FUNCTION(zorvanta_enable) {
    char *name = NULL;
    size_t name_len = 0;
    /* Stays 0 when the script passes no flags, which is the value of ZORVANTA_FLAG_ALL. */
    zend_long flags = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|l", &name, &name_len, &flags) == FAILURE) {
        php_error_docref(NULL, E_ERROR,
                         "zorvanta_enable: Invalid parameters, expected a string <span_name> and an optional long <flags>");
        return;
    }
    /* The name points into PHP's own argument, which may be released after the call, so it can be
       relied on only until this function returns. */
    zorvanta_enable_span(name, (uint64_t)flags);
    zorvanta_finish_core_call();
    RETVAL_NULL();
}

PHP_FUNCTION(zorvanta_disable) {
    char *name = NULL;
    size_t name_len = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &name, &name_len) == FAILURE) {
        php_error_docref(NULL, E_ERROR, "zorvanta_disable: Invalid parameters, expected a string <span_name>");
        return;
    }
    zorvanta_disable_span(name);
    zorvanta_finish_core_call();
    RETVAL_NULL();
}

PHP_FUNCTION(zorvanta_set_attribute) {
    char *key = NULL, *value = NULL;
    size_t key_len = 0, value_len = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "ss", &key, &key_len, &value, &value_len) == FAILURE) {
        php_error_docref(NULL, E_ERROR,
                         "zorvanta_set_attribute: Invalid parameters, expected a string <key> and a string <value>");
        return;
    }
    zorvanta_set_attribute_internal(key, value);
    zorvanta_finish_core_call();
    RETVAL_NULL();
}

PHP_FUNCTION(zorvanta_get_data) { zorvanta_return_box(return_value, zorvanta_get_data_internal()); }

PHP_FUNCTION(zorvanta_version) { zorvanta_return_box(return_value, zorvanta_version_internal()); }

PHP_FUNCTION(zorvanta_wire_version) { RETVAL_LONG((zend_long)zorvanta_wire_version_internal()); }

PHP_FUNCTION(zorvanta_get_flags) { RETVAL_LONG((zend_long)zorvanta_get_flags_internal()); }

PHP_FUNCTION(zorvanta_reset) {
    /* PHP_FUNCTION prefixes its C name with zif_, so this calls the core's zorvanta_reset and not
       itself. */
    zorvanta_reset();
    RETVAL_NULL();
}

#ifdef ZORVANTA_TEST_HOOKS
#include "../tests/hooks/test_hooks_table.h"
#endif

static const zend_function_entry zorvanta_functions[] = {
    ZEND_FE(zorvanta_enable, arginfo_zorvanta_enable)
    ZEND_FE(zorvanta_disable, arginfo_zorvanta_disable)
    ZEND_FE(zorvanta_get_data, arginfo_zorvanta_get_data)
    ZEND_FE(zorvanta_version, arginfo_zorvanta_version)
    ZEND_FE(zorvanta_wire_version, arginfo_zorvanta_wire_version)
    ZEND_FE(zorvanta_get_flags, arginfo_zorvanta_get_flags)
    ZEND_FE(zorvanta_reset, arginfo_zorvanta_reset)
    ZEND_FE(zorvanta_set_attribute, arginfo_zorvanta_set_attribute)
#ifdef ZORVANTA_TEST_HOOKS
    ZORVANTA_TEST_FUNCTION_ENTRIES
#endif
    ZEND_FE_END
};

/* ---------------------------------------------------------------- lifecycle */

typedef struct {
    const char *name;
    zend_long value;
} zorvanta_flag_constant;

/* Each flag but the last is a single bit, so scripts combine them with |: wall and CPU time give 2
   | 4 = 6. ZORVANTA_FLAG_ALL is 0 and not the union of the others, so adding it to a flag changes
   nothing: 0 | 8 = 8. */
static const zorvanta_flag_constant zorvanta_flag_constants[] = {
    {"ZORVANTA_FLAG_PRECISE_CLOCK", 1},        {"ZORVANTA_FLAG_WALL_TIME", 2},
    {"ZORVANTA_FLAG_CPU_TIME", 4},             {"ZORVANTA_FLAG_MEMORY", 8},
    {"ZORVANTA_FLAG_ARGUMENTS", 16},           {"ZORVANTA_FLAG_EXCEPTIONS", 32},
    {"ZORVANTA_FLAG_FILE_COMPILATION", 64},    {"ZORVANTA_FLAG_FILE_DEFINITIONS", 128},
    {"ZORVANTA_FLAG_SESSIONS", 256},           {"ZORVANTA_FLAG_SERIALIZATION", 512},
    {"ZORVANTA_FLAG_REGEX", 1024},             {"ZORVANTA_FLAG_PDO", 2048},
    {"ZORVANTA_FLAG_MONGODB", 4096},           {"ZORVANTA_FLAG_ELASTICSEARCH", 8192},
    {"ZORVANTA_FLAG_CACHES", 16384},           {"ZORVANTA_FLAG_HTTP", 32768},
    {"ZORVANTA_FLAG_MAIL", 65536},             {"ZORVANTA_FLAG_FILE_OPERATIONS", 131072},
    {"ZORVANTA_FLAG_PROC", 262144},            {"ZORVANTA_FLAG_PROCESS_LIST", 524288},
    {"ZORVANTA_FLAG_ERRORS", 1048576},         {"ZORVANTA_FLAG_MAGIC_METHODS", 2097152},
    {"ZORVANTA_FLAG_OPCACHE", 4194304},        {"ZORVANTA_FLAG_ALL", 0},
};

static PHP_MINIT_FUNCTION(zorvanta) {
    size_t i;
    /* Observers have to be registered during module startup, since the engine settles its observer
       setup when startup ends. */
    zend_observer_fcall_register(zorvanta_observe_userspace);
    zend_observer_fiber_switch_register(zorvanta_fiber_switch_observer);
    for (i = 0; i < sizeof(zorvanta_flag_constants) / sizeof(zorvanta_flag_constants[0]); i++) {
        /* CONST_PERSISTENT keeps the constants for the life of the process; without it they would
           be removed when a request ends. */
        zend_register_long_constant(zorvanta_flag_constants[i].name, strlen(zorvanta_flag_constants[i].name),
                                    zorvanta_flag_constants[i].value, CONST_PERSISTENT, module_number);
    }
    zorvanta_monitor_start();
    zorvanta_runtime_events_install();
    return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(zorvanta) {
    /* Undoes the startup steps in reverse order: the events go before the monitor. */
    zorvanta_runtime_events_uninstall();
    zorvanta_monitor_stop();
    return SUCCESS;
}

static PHP_RINIT_FUNCTION(zorvanta) {
    /* Each core call re-raises the bailout it caught; should one have been
     * left, it must not keep this request's engine work from starting. */
    zorvanta_bailout_pending = 0;
    /* Asked for again in each request, because a worker process forked after module startup does
       not run MINIT itself. */
    zorvanta_monitor_start();
    /* Releases the recursion guard before the reset, so that one left held by a request cut short
       does not carry over. */
    zorvanta_request_boundary();
    zorvanta_reset();
    return SUCCESS;
}

static PHP_RSHUTDOWN_FUNCTION(zorvanta) {
    zorvanta_request_boundary();
    /* Runs while the request's engine memory still exists; what the core holds from it has to be
       let go before the engine frees it. */
    zorvanta_reset();
    return SUCCESS;
}

static PHP_MINFO_FUNCTION(zorvanta) {
    php_info_print_table_start();
    php_info_print_table_row(2, "Status", "enabled");
    php_info_print_table_row(2, "Version", ZORVANTA_VERSION);
    php_info_print_table_row(2, "Support", ZORVANTA_SUPPORT_URL);
    php_info_print_table_end();
    DISPLAY_INI_ENTRIES();
}

/* The fields are positional. The four lifecycle handlers have the same signature, so swapping two
   of them would compile without an error and run them at the wrong moments. */
zend_module_entry zorvanta_module_entry = {
    STANDARD_MODULE_HEADER,
    "zorvanta",
    zorvanta_functions,
    PHP_MINIT(zorvanta),
    PHP_MSHUTDOWN(zorvanta),
    PHP_RINIT(zorvanta),
    PHP_RSHUTDOWN(zorvanta),
    PHP_MINFO(zorvanta),
    ZORVANTA_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

/* Defines get_module(), which the engine looks up when it loads the shared library. */
ZEND_GET_MODULE(zorvanta)
