/* Value boxes and the PHP call helper offered to the core. */
#include "php.h"
#include "php_globals.h"
#include "zend_exceptions.h"
#include "zorvanta_core.h"

#include <stdlib.h>
#include <string.h>

int zorvanta_bailout_pending = 0;

int zorvanta_engine_work(void (*work)(void *context), void *context) {
    volatile int bailed_out = 0;
    /* Once a fatal error waits to be re-raised the request is ending: no
     * more engine work is started on the profiler's behalf. */
    if (UNEXPECTED(zorvanta_bailout_pending)) return -1;
    zend_try {
        work(context);
    } zend_catch {
        /* A fatal error inside the work: unwind the core normally first,
         * the module layer re-raises the bailout afterwards. */
        zorvanta_bailout_pending = 1;
        bailed_out = 1;
    } zend_end_try();
    return bailed_out ? -1 : 0;
}

static zval *box_new(void) { return (zval *)malloc(sizeof(zval)); }

zval *zval_bool(int flag) {
    zval *box = box_new();
    if (!box) return NULL;
    if (flag) {
        ZVAL_TRUE(box);
    } else {
        ZVAL_FALSE(box);
    }
    return box;
}

typedef struct {
    zval *box;
    const char *text;
    size_t len;
} string_box;

static void string_box_work(void *context) {
    string_box *work = (string_box *)context;
    ZVAL_STR(work->box, zend_string_init(work->text, work->len, 0));
}

zval *zval_stringl(const char *s, size_t len) {
    string_box work;
    work.box = box_new();
    if (!work.box) return NULL;
    work.text = s;
    work.len = len;
    /* The allocation may end in the memory limit's fatal error. */
    if (zorvanta_engine_work(string_box_work, &work) != 0) {
        free(work.box);
        return NULL;
    }
    return work.box;
}

zval *zval_string(const char *s) { return zval_stringl(s, strlen(s)); }

void free_zval(zval *box) {
    if (!box) return;
    zval_ptr_dtor(box);
    free(box);
}

void cleanup_zval(zval *value) {
    if (!value) return;
    zval_ptr_dtor(value);
}

/* ------------------------------------------------ quiet engine work
 * What the profiler runs inside the engine on its own behalf (calls by name,
 * property reads) must not change what the user's code sees: only fatal
 * errors are reported and no user error handler is set while it runs, a pending exception is
 * put aside and comes back, an exception raised by the work is cleared (the
 * work then counts as failed), and error_get_last() keeps its value. Errors
 * still reach zend_error_cb, so the runtime-event hooks record them. Two
 * things are left standing on purpose: an exit() inside the work (the script
 * ends as it would have), and a fatal error, which the module layer re-raises
 * once the core has returned; the user's handler and error reporting are back
 * in place for the shutdown functions, and the fatal error is what
 * error_get_last() reports. */

static zend_string *quiet_keep(zend_string *s) { return s ? zend_string_copy(s) : NULL; }

/* Puts `saved` (whose reference the state holds) back into `*slot`. */
static void quiet_put_back(zend_string **slot, zend_string *saved) {
    if (*slot == saved) {
        if (saved) zend_string_release(saved);
        return;
    }
    if (*slot) zend_string_release(*slot);
    *slot = saved;
}

void zorvanta_quiet_begin(zorvanta_quiet_state *state) {
    /* Fatal errors keep the user's setting: the request ends with them, and
     * they are shown or logged as they would have been. */
    state->error_reporting = EG(error_reporting);
    EG(error_reporting) = state->error_reporting & E_FATAL_ERRORS;

    state->handler_error_reporting = EG(user_error_handler_error_reporting);
    ZVAL_COPY_VALUE(&state->handler, &EG(user_error_handler));
    ZVAL_UNDEF(&EG(user_error_handler));

    state->exception = EG(exception);
    state->prev_exception = EG(prev_exception);
    state->opline_before_exception = EG(opline_before_exception);
    EG(exception) = NULL;
    EG(prev_exception) = NULL;
    state->frame = EG(current_execute_data);
    state->frame_opline = state->frame ? state->frame->opline : NULL;

    state->last_error_type = PG(last_error_type);
    state->last_error_lineno = PG(last_error_lineno);
    state->last_error_message = quiet_keep(PG(last_error_message));
    state->last_error_file = quiet_keep(PG(last_error_file));
}

int zorvanta_quiet_end(zorvanta_quiet_state *state, int bailed_out) {
    int failed = bailed_out;
    int exiting = 0;

    if (EG(prev_exception) && EG(prev_exception) != state->prev_exception) {
        OBJ_RELEASE(EG(prev_exception));
    }
    EG(prev_exception) = NULL;
    if (EG(exception)) {
        failed = 1;
        if (zend_is_unwind_exit(EG(exception)) || zend_is_graceful_exit(EG(exception))) {
            exiting = 1;
        } else {
            zend_object *raised = EG(exception);
            EG(exception) = NULL;
            OBJ_RELEASE(raised);
        }
    }

    if (exiting || bailed_out) {
        /* The request ends: the exit or the fatal error stands, and the
         * exception that was pending before has nowhere to go. */
        if (state->exception) OBJ_RELEASE(state->exception);
        if (state->prev_exception) OBJ_RELEASE(state->prev_exception);
    } else {
        EG(exception) = state->exception;
        EG(prev_exception) = state->prev_exception;
        EG(opline_before_exception) = state->opline_before_exception;
        /* A raised exception moved the calling user frame to the exception
         * handler; put it back where it was. */
        if (state->frame && EG(current_execute_data) == state->frame) state->frame->opline = state->frame_opline;
    }

    if (Z_TYPE(EG(user_error_handler)) != IS_UNDEF) zval_ptr_dtor(&EG(user_error_handler));
    ZVAL_COPY_VALUE(&EG(user_error_handler), &state->handler);
    EG(user_error_handler_error_reporting) = state->handler_error_reporting;
    EG(error_reporting) = state->error_reporting;

    if (exiting || bailed_out) {
        if (state->last_error_message) zend_string_release(state->last_error_message);
        if (state->last_error_file) zend_string_release(state->last_error_file);
    } else {
        quiet_put_back(&PG(last_error_message), state->last_error_message);
        quiet_put_back(&PG(last_error_file), state->last_error_file);
        PG(last_error_type) = state->last_error_type;
        PG(last_error_lineno) = state->last_error_lineno;
    }
    return failed;
}

int zorvanta_quiet_engine_work(void (*work)(void *context), void *context) {
    zorvanta_quiet_state state;
    int bailed_out;
    zorvanta_quiet_begin(&state);
    bailed_out = zorvanta_engine_work(work, context) != 0;
    return zorvanta_quiet_end(&state, bailed_out) ? -1 : 0;
}

typedef struct {
    zend_fcall_info fci;
    zval result;
} call_by_name;

static void call_by_name_work(void *context) {
    call_by_name *call = (call_by_name *)context;
    (void)zend_call_function(&call->fci, NULL);
}

zval zorvanta_call_php_function(const char *name, zval *object, zval *argument) {
    call_by_name call;
    zval fname;

    ZVAL_UNDEF(&call.result);
    ZVAL_STR(&fname, zend_string_init(name, strlen(name), 0));

    memset(&call.fci, 0, sizeof call.fci);
    call.fci.size = sizeof(call.fci);
    ZVAL_COPY_VALUE(&call.fci.function_name, &fname);
    call.fci.retval = &call.result;
    call.fci.params = argument;
    call.fci.object = (object && Z_TYPE_P(object) == IS_OBJECT) ? Z_OBJ_P(object) : NULL;
    call.fci.param_count = argument ? 1 : 0;
    call.fci.named_params = NULL;

    if (zorvanta_quiet_engine_work(call_by_name_work, &call) != 0) {
        /* Failed or threw: whatever it returned is not a result. */
        zval_ptr_dtor(&call.result);
        ZVAL_UNDEF(&call.result);
    }

    zval_ptr_dtor(&fname);
    return call.result;
}
