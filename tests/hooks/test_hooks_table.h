/* The test functions' part of module/zorvanta.c in the test build: included
 * there once, before the function table, which then lists
 * ZORVANTA_TEST_FUNCTION_ENTRIES. The functions live in test_hooks.c. */
#ifndef ZORVANTA_TEST_HOOKS_TABLE_H
#define ZORVANTA_TEST_HOOKS_TABLE_H

#include "test_hooks.h"
#include "trace_hooks_table.h"

/* Ties the PHP test functions to their argument descriptions and lists them in one macro for the
   module's function table. Functions with the same parameters share a description, so a change to
   it reaches every function listed with it. The last number of ZEND_BEGIN_ARG_INFO_EX is the count
   of required arguments and has to agree with what the function parses: the call family has 1, as
   its second argument is optional. */
ZEND_BEGIN_ARG_INFO_EX(arginfo_zorvanta_test_value, 0, 0, 1)
    ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_zorvanta_test_call, 0, 0, 1)
    ZEND_ARG_INFO(0, name)
    ZEND_ARG_INFO(0, argument)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_test_guard_held, 0)
ZEND_END_ARG_INFO()

ZEND_FUNCTION(zorvanta_test_value);
ZEND_FUNCTION(zorvanta_test_display);
ZEND_FUNCTION(zorvanta_test_entries);
ZEND_FUNCTION(zorvanta_test_call);
ZEND_FUNCTION(zorvanta_test_call_guarded);
ZEND_FUNCTION(zorvanta_test_call_pending);
ZEND_FUNCTION(zorvanta_test_call_in_caller);
ZEND_FUNCTION(zorvanta_test_guard_held);
/* ZEND_FUNCTION puts a zif_ prefix on the C name, so this does not clash with the core's
   zorvanta_test_heap from test_hooks.h. */
ZEND_FUNCTION(zorvanta_test_heap);
ZEND_FUNCTION(zorvanta_test_chain_hooks);
ZEND_FUNCTION(zorvanta_test_chained_counts);
/* Each switch on needs one switch off before the next: on saves the handlers it finds, and off
   puts those saved ones back. */
ZEND_FUNCTION(zorvanta_test_foreign_handlers);
ZEND_FUNCTION(zorvanta_test_foreign_calls);
/* A size of 0 or less is taken as 1, so the next foreign_malloc call fails whatever its size; the
   setting clears itself when it fires. */
ZEND_FUNCTION(zorvanta_test_fail_allocation);
ZEND_FUNCTION(zorvanta_test_heap_handlers);

ZEND_BEGIN_ARG_INFO_EX(arginfo_zorvanta_test_foreign_handlers, 0, 0, 1)
    ZEND_ARG_INFO(0, on)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_zorvanta_test_fail_allocation, 0, 0, 1)
    ZEND_ARG_INFO(0, size)
ZEND_END_ARG_INFO()

#define ZORVANTA_TEST_FUNCTION_ENTRIES                                       \
    ZORVANTA_TRACE_TEST_FUNCTION_ENTRIES                                     \
    ZEND_FE(zorvanta_test_value, arginfo_zorvanta_test_value)                \
    ZEND_FE(zorvanta_test_display, arginfo_zorvanta_test_value)              \
    ZEND_FE(zorvanta_test_entries, arginfo_zorvanta_test_value)              \
    ZEND_FE(zorvanta_test_call, arginfo_zorvanta_test_call)                  \
    ZEND_FE(zorvanta_test_call_guarded, arginfo_zorvanta_test_call)          \
    ZEND_FE(zorvanta_test_call_pending, arginfo_zorvanta_test_call)          \
    ZEND_FE(zorvanta_test_call_in_caller, arginfo_zorvanta_test_call)        \
    ZEND_FE(zorvanta_test_guard_held, arginfo_zorvanta_test_guard_held)   \
    ZEND_FE(zorvanta_test_heap, arginfo_zorvanta_test_guard_held)             \
    ZEND_FE(zorvanta_test_foreign_handlers, arginfo_zorvanta_test_foreign_handlers) \
    ZEND_FE(zorvanta_test_foreign_calls, arginfo_zorvanta_test_guard_held)    \
    ZEND_FE(zorvanta_test_fail_allocation, arginfo_zorvanta_test_fail_allocation) \
    ZEND_FE(zorvanta_test_heap_handlers, arginfo_zorvanta_test_guard_held) \
    ZEND_FE(zorvanta_test_chain_hooks, arginfo_zorvanta_test_guard_held)    \
    ZEND_FE(zorvanta_test_chained_counts, arginfo_zorvanta_test_guard_held)

#endif
