/* The boundary between the module layer (C) and the profiling core (C++).
 * Every function here has C linkage; the core never lets a C++ exception
 * out of one of them. */
#ifndef ZORVANTA_CORE_H
#define ZORVANTA_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _zend_execute_data;
struct _zval_struct;
struct _zend_fiber_context;

/* Span counts: defined by the module layer, written only by the core. */
extern int32_t zorvanta_active_span_count;
extern int32_t zorvanta_draining_span_count;
/* Non-zero when the core's current fiber id may not be that of the running
 * context: after a reset (also the one at request start), until a fiber
 * switch or an observer callback has told the core the current context.
 * Otherwise the fiber-switch observer keeps the id current and the observer
 * callbacks skip the fiber sync. Defined by the module layer, written by the
 * core. */
extern int32_t zorvanta_fiber_resync;

/* Core entry points. */
void zorvanta_enable_span(const char *name, uint64_t flags);
void zorvanta_disable_span(const char *name);
void zorvanta_set_attribute_internal(const char *key, const char *value);
struct _zval_struct *zorvanta_get_data_internal(void);
uint64_t zorvanta_get_flags_internal(void);
struct _zval_struct *zorvanta_version_internal(void);
uint32_t zorvanta_wire_version_internal(void);
void zorvanta_reset(void);
void zorvanta_symbol_begin(struct _zend_execute_data *execute_data);
void zorvanta_symbol_end(struct _zend_execute_data *execute_data, struct _zval_struct *return_value);
void zorvanta_sync_current_fiber(struct _zend_fiber_context *current, struct _zend_fiber_context *main_ctx);
void zorvanta_fiber_switch(struct _zend_fiber_context *from, struct _zend_fiber_context *to,
                           struct _zend_fiber_context *main_ctx);
void zorvanta_monitor_start(void);
void zorvanta_monitor_stop(void);
void zorvanta_runtime_events_install(void);
void zorvanta_runtime_events_uninstall(void);

/* Request boundaries: releases the recursion guard, which no observer entry
 * can legitimately hold while no PHP code runs. */
void zorvanta_request_boundary(void);

/* Value helpers of the module layer, used by the core. Boxes are malloc'ed.
 * The string boxes allocate in the engine: a fatal error there (the memory
 * limit) gives NULL and stays pending like one inside engine work (below). */
struct _zval_struct *zval_bool(int flag);
struct _zval_struct *zval_string(const char *s);
struct _zval_struct *zval_stringl(const char *s, size_t len);
void free_zval(struct _zval_struct *box);
void cleanup_zval(struct _zval_struct *value);

#ifdef ZEND_TYPES_H
/* Calls a PHP function (or a method of `object`) by name with zero or one
 * argument and returns its result; undefined when no call was made, the call
 * failed or it raised an exception. The call is quiet engine work (below). */
zval zorvanta_call_php_function(const char *name, zval *object, zval *argument);

/* Engine work: runs `work(context)` under a bailout point. A bailout inside
 * it (a fatal error: the memory limit, exit-free fatal errors of called code)
 * is caught and remembered in zorvanta_bailout_pending, so that the core can
 * unwind normally -- no longjmp ever crosses a frame of the core; the module
 * layer re-raises it once the core has returned (zorvanta_finish_core_call).
 * `work` is jumped out of on a bailout: it must own nothing that needs
 * releasing. While a bailout is pending no work is started. Gives 0, or -1
 * when the work bailed out or was not started. */
int zorvanta_engine_work(void (*work)(void *context), void *context);

/* Quiet engine work: runs `work(context)` with error reporting limited to
 * fatal errors, no user error handler and no pending exception, then puts all three back as they
 * were, and error_get_last() too; an exception the work raised is cleared.
 * An exit() inside the work stays pending (the script ends). An engine
 * bailout inside it is caught and remembered, so that the core can unwind
 * normally; the module layer re-raises it once the core has returned. `work`
 * is jumped out of on a bailout: it must own nothing that needs releasing.
 * Gives 0, or -1 when the work raised an exception, exited or bailed out. */
int zorvanta_quiet_engine_work(void (*work)(void *context), void *context);

/* The two halves of it, for work that is already inside a zend_try. */
typedef struct {
    int error_reporting;
    int handler_error_reporting;
    zval handler;
    struct _zend_object *exception;
    struct _zend_object *prev_exception;
    const struct _zend_op *opline_before_exception;
    struct _zend_execute_data *frame;
    const struct _zend_op *frame_opline;
    int last_error_type;
    int last_error_lineno;
    struct _zend_string *last_error_message;
    struct _zend_string *last_error_file;
} zorvanta_quiet_state;
void zorvanta_quiet_begin(zorvanta_quiet_state *state);
/* Non-zero when the work failed (exception, exit or `bailed_out`). */
int zorvanta_quiet_end(zorvanta_quiet_state *state, int bailed_out);
#endif
/* Non-zero when engine work caught a bailout that the module layer has not
 * re-raised yet. */
extern int zorvanta_bailout_pending;

#ifdef ZEND_TYPES_H
/* Once the core has returned (no frame of it with anything to destroy is on
 * the stack): re-raises a bailout that engine work caught inside it. */
static inline void zorvanta_finish_core_call(void) {
    if (UNEXPECTED(zorvanta_bailout_pending)) {
        zorvanta_bailout_pending = 0;
        zend_bailout();
    }
}
#endif

#ifdef __cplusplus
}
#endif

#endif
