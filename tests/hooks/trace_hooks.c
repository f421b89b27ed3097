/* PHP functions of the test build that show the traced-call state. */
#include "php.h"
#include "zorvanta_core.h"
#include "trace_hooks_table.h"

/* Parses the PHP arguments and passes them on to the core functions of the same names, which fill
   return_value, give a yes or no, or change the capture set. */
ZEND_FUNCTION(zorvanta_test_aggregates) {
    char *span;
    size_t span_len;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STRING(span, span_len)
    ZEND_PARSE_PARAMETERS_END();
    zorvanta_test_aggregates(span, span_len, return_value);
    zorvanta_finish_core_call();
}

ZEND_FUNCTION(zorvanta_test_trace_tables) {
    ZEND_PARSE_PARAMETERS_NONE();
    zorvanta_test_trace_tables(return_value);
}

ZEND_FUNCTION(zorvanta_test_is_traced) {
    char *name;
    size_t name_len;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STRING(name, name_len)
    ZEND_PARSE_PARAMETERS_END();
    RETVAL_BOOL(zorvanta_test_is_traced(name, name_len));
}

ZEND_FUNCTION(zorvanta_test_capture_function) {
    char *name;
    size_t name_len;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STRING(name, name_len)
    ZEND_PARSE_PARAMETERS_END();
    /* Nothing is written to return_value, so the PHP call gives null. */
    zorvanta_test_capture_function(name, name_len);
}
