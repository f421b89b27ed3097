// The engine's error callback: counts and samples errors while the active
// spans ask for ERRORS, and always passes the error on unchanged.
#pragma once

#include "php.h"

extern "C" {
using zorvanta_error_cb_t = void (*)(int type, zend_string* error_filename, const uint32_t error_lineno,
                                     zend_string* message);
// What zend_error_cb held before the module installed its own (may be null).
extern zorvanta_error_cb_t ORIGINAL_ERROR_CB;

void zorvanta_error_cb(int type, zend_string* error_filename, const uint32_t error_lineno, zend_string* message);
}
