/* Value boxes and the PHP call helper offered to the core. */
#include "php.h"
#include "zorvanta_core.h"

#include <stdlib.h>
#include <string.h>

int zorvanta_bailout_pending = 0;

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

zval *zval_stringl(const char *s, size_t len) {
    zval *box = box_new();
    if (!box) return NULL;
    ZVAL_STR(box, zend_string_init(s, len, 0));
    return box;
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

zval zorvanta_call_php_function(const char *name, zval *object, zval *argument) {
    zval result;
    zval fname;
    zend_fcall_info fci;

    ZVAL_UNDEF(&result);
    ZVAL_STR(&fname, zend_string_init(name, strlen(name), 0));

    memset(&fci, 0, sizeof fci);
    fci.size = sizeof(fci);
    ZVAL_COPY_VALUE(&fci.function_name, &fname);
    fci.retval = &result;
    fci.params = argument;
    fci.object = (object && Z_TYPE_P(object) == IS_OBJECT) ? Z_OBJ_P(object) : NULL;
    fci.param_count = argument ? 1 : 0;
    fci.named_params = NULL;

    zend_try {
        (void)zend_call_function(&fci, NULL);
    } zend_catch {
        /* A fatal error inside the call: unwind the core normally first,
         * the module layer re-raises the bailout afterwards. */
        zorvanta_bailout_pending = 1;
        ZVAL_UNDEF(&result);
    } zend_end_try();

    zval_ptr_dtor(&fname);
    return result;
}

