/* Test functions of the traced calls (trace_hooks.c): the aggregates a span
 * made, the traced-call tables, the traced names and the capture set.
 * Included by test_hooks_table.h, whose entry list starts with
 * ZORVANTA_TRACE_TEST_FUNCTION_ENTRIES. */
#ifndef ZORVANTA_TRACE_HOOKS_TABLE_H
#define ZORVANTA_TRACE_HOOKS_TABLE_H

#include <stddef.h>

#include "php.h"

/* Core side (trace_hooks_core.cpp). */
#ifdef __cplusplus
extern "C" {
#endif
/* The aggregates of span `span`: a list of ["path" => names joined with
 * ">", "count" => calls, "meta" => "key=value" pairs by key, space-separated],
 * sorted by path and metadata. */
void zorvanta_test_aggregates(const char *span, size_t len, zval *out);
/* Sizes of the traced-call tables: ["relevance" => function ids looked up,
 * "statements" => registered statements, "traced" => traced names]. */
void zorvanta_test_trace_tables(zval *out);
/* Adds `name` to the argument-capture set, which nothing else fills. */
void zorvanta_test_capture_function(const char *name, size_t len);
/* Non-zero when `name` is one of the traced functions. */
int zorvanta_test_is_traced(const char *name, size_t len);
#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
ZEND_BEGIN_ARG_INFO_EX(arginfo_zorvanta_test_one_text, 0, 0, 1)
    ZEND_ARG_INFO(0, text)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO(arginfo_zorvanta_test_no_args, 0)
ZEND_END_ARG_INFO()

ZEND_FUNCTION(zorvanta_test_aggregates);
ZEND_FUNCTION(zorvanta_test_trace_tables);
ZEND_FUNCTION(zorvanta_test_is_traced);
ZEND_FUNCTION(zorvanta_test_capture_function);

#define ZORVANTA_TRACE_TEST_FUNCTION_ENTRIES                                 \
    ZEND_FE(zorvanta_test_aggregates, arginfo_zorvanta_test_one_text)        \
    ZEND_FE(zorvanta_test_trace_tables, arginfo_zorvanta_test_no_args)       \
    ZEND_FE(zorvanta_test_is_traced, arginfo_zorvanta_test_one_text)         \
    ZEND_FE(zorvanta_test_capture_function, arginfo_zorvanta_test_one_text)
#endif

#endif
