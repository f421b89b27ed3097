// The engine's file compiler, wrapped: every compile is timed; compiles are
// counted, and the first 100 file names kept, while the active spans ask for
// FILE_COMPILATION. The previous compile function does the work.
#pragma once

#include "php.h"


extern "C" {
using zorvanta_compile_file_t = zend_op_array* (*)(zend_file_handle* file_handle, int type);
// What zend_compile_file held before the module installed its own.
extern zorvanta_compile_file_t ORIGINAL_COMPILE_FILE;
}

namespace zv::compile_hook {

zend_op_array* zorvanta_compile_file(zend_file_handle* file_handle, int type);

}  // namespace zv::compile_hook
