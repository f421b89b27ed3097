// The error, compile and throw hooks in the engine's slots: what they pass on
// to the functions that were there before (the same arguments, the same
// result, also a fatal error's unwinding), what they record under their
// gates, and that module shutdown puts the earlier functions back.
// The engine's headers first: php.h redefines snprintf.
#include "php.h"
#include "zend_compile.h"
#include "zend_exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags.h"
#include "thread_state.h"
#include "zend/compile_hook.h"
#include "zend/error_hook.h"
#include "zend/exception_hook.h"
#include "zorvanta_core.h"

using namespace zv;

namespace {

// What the functions found in the slots received.
struct Seen {
  std::vector<std::string> errors;  // "type file:line message"
  std::vector<zend_file_handle*> compiled;
  std::vector<int> compile_types;
  std::vector<zend_object*> thrown;
  bool compile_bails = false;
};
Seen seen;

// A fixed address handed back as the "compiled" op array.
zend_op_array kCompiled;

std::string text_of(const zend_string* s) { return s ? std::string(ZSTR_VAL(s), ZSTR_LEN(s)) : "(null)"; }

void previous_error_cb(int type, zend_string* file, const uint32_t line, zend_string* message) {
  seen.errors.push_back(std::to_string(type) + " " + text_of(file) + ":" + std::to_string(line) + " " +
                        text_of(message));
  // As the engine's own callback does for a fatal error: it never returns.
  if (type == E_ERROR) zend_bailout();
}

zend_op_array* previous_compile_file(zend_file_handle* handle, int type) {
  seen.compiled.push_back(handle);
  seen.compile_types.push_back(type);
  if (seen.compile_bails) zend_bailout();  // a compile error
  return &kCompiled;
}

void previous_throw_hook(zend_object* ex) { seen.thrown.push_back(ex); }

// Runs f; true when it ended in a bailout (the engine's unwinding).
template <class F>
bool bails_out(F f) {
  volatile bool bailed = false;
  zend_try {
    f();
  } zend_catch {
    bailed = true;
  } zend_end_try();
  return bailed;
}

class RuntimeHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_error_cb_ = zend_error_cb;
    saved_compile_file_ = zend_compile_file;
    saved_throw_hook_ = zend_throw_exception_hook;
    zend_error_cb = previous_error_cb;
    zend_compile_file = previous_compile_file;
    zend_throw_exception_hook = previous_throw_hook;
    seen = Seen{};
    zorvanta_reset();
    zorvanta_runtime_events_install();
  }
  void TearDown() override {
    zorvanta_runtime_events_uninstall();
    zorvanta_reset();
    zend_error_cb = saved_error_cb_;
    zend_compile_file = saved_compile_file_;
    zend_throw_exception_hook = saved_throw_hook_;
  }

  ThreadState& ts() { return thread_state(); }
  RuntimeEvents& events() { return ts().profiler.events; }
  void enable(const char* name, uint64_t flags) { ts().profiler.enable_span(ts(), name, flags); }
  void disable(const char* name) { ts().profiler.disable_span(ts(), name); }

 private:
  decltype(zend_error_cb) saved_error_cb_ = nullptr;
  decltype(zend_compile_file) saved_compile_file_ = nullptr;
  decltype(zend_throw_exception_hook) saved_throw_hook_ = nullptr;
};

TEST_F(RuntimeHooksTest, InstalledOverThePreviousFunctionsAndPutBack) {
  EXPECT_EQ(zend_error_cb, zorvanta_error_cb);
  EXPECT_EQ(zend_compile_file, compile_hook::zorvanta_compile_file);
  EXPECT_EQ(zend_throw_exception_hook, zorvanta_exception_hook);
  EXPECT_EQ(ORIGINAL_ERROR_CB, previous_error_cb);
  EXPECT_EQ(ORIGINAL_COMPILE_FILE, previous_compile_file);
  EXPECT_EQ(ORIGINAL_THROW_HOOK, previous_throw_hook);
  zorvanta_runtime_events_uninstall();
  EXPECT_EQ(zend_error_cb, previous_error_cb);
  EXPECT_EQ(zend_compile_file, previous_compile_file);
  EXPECT_EQ(zend_throw_exception_hook, previous_throw_hook);
  zorvanta_runtime_events_install();  // for TearDown
}

TEST_F(RuntimeHooksTest, EveryEventIsPassedOnUnchangedWithOrWithoutRecording) {
  zend_string* file = zend_string_init("/app/a.php", 10, 0);
  zend_string* message = zend_string_init("careful", 7, 0);
  zend_file_handle handle;
  zend_stream_init_filename(&handle, "/app/b.php");
  for (uint64_t flags : {uint64_t{flag::WALL_TIME}, uint64_t{flag::ERRORS | flag::FILE_COMPILATION | flag::EXCEPTIONS}}) {
    seen = Seen{};
    zorvanta_reset();
    enable("s", flags);
    zend_error_cb(E_WARNING, file, 12, message);
    zend_error_cb(E_NOTICE, nullptr, 0, nullptr);
    EXPECT_EQ(zend_compile_file(&handle, ZEND_REQUIRE), &kCompiled);
    zend_throw_exception_hook(nullptr);
    EXPECT_EQ(seen.errors, (std::vector<std::string>{"2 /app/a.php:12 careful", "8 (null):0 (null)"}));
    EXPECT_EQ(seen.compiled, (std::vector<zend_file_handle*>{&handle}));
    EXPECT_EQ(seen.compile_types, (std::vector<int>{ZEND_REQUIRE}));
    EXPECT_EQ(seen.thrown, (std::vector<zend_object*>{nullptr}));
    const bool recording = flags != flag::WALL_TIME;
    EXPECT_EQ(events().error_counts.size(), recording ? 2u : 0u);
    EXPECT_EQ(events().compile_count, recording ? 1u : 0u);
    // A null object is passed on and not counted.
    EXPECT_EQ(events().exception_count, 0u);
    if (recording) {
      ASSERT_EQ(events().error_samples.size(), 2u);
      EXPECT_EQ(events().error_samples[1].file, "");
      EXPECT_EQ(events().error_samples[1].message, "");
      ASSERT_EQ(events().compiled_files.size(), 1u);
      EXPECT_EQ(events().compiled_files[0], "/app/b.php");
    }
    disable("s");
  }
  zend_destroy_file_handle(&handle);
  zend_string_release(file);
  zend_string_release(message);
}

TEST_F(RuntimeHooksTest, AFatalErrorIsRecordedBeforeItUnwindsAndTheProfilerRecordsAfterIt) {
  enable("s", flag::ERRORS);
  zend_string* message = zend_string_init("fatal", 5, 0);
  EXPECT_TRUE(bails_out([&] { zend_error_cb(E_ERROR, nullptr, 3, message); }));
  ASSERT_EQ(events().error_samples.size(), 1u);
  EXPECT_EQ(events().error_samples[0].severity, "error");
  EXPECT_EQ(events().error_samples[0].message, "fatal");
  // Nothing was left held: the next event is recorded, a span changes.
  zend_error_cb(E_USER_NOTICE, nullptr, 4, message);
  EXPECT_EQ(events().error_counts.at(to_string("notice")), 1u);
  disable("s");
  enable("t", flag::ERRORS);
  disable("t");
  zend_string_release(message);
}

TEST_F(RuntimeHooksTest, ACompileThatFailsWithAFatalErrorIsCountedAndStillUnwinds) {
  enable("s", flag::FILE_COMPILATION);
  zend_file_handle handle;
  zend_stream_init_filename(&handle, "/app/broken.php");
  seen.compile_bails = true;
  JMP_BUF* const outer = EG(bailout);
  EXPECT_TRUE(bails_out([&] { zend_compile_file(&handle, ZEND_INCLUDE); }));
  EXPECT_EQ(EG(bailout), outer);
  EXPECT_EQ(events().compile_count, 1u);
  EXPECT_EQ(events().compiled_files, (Vec<String>{to_string("/app/broken.php")}));
  seen.compile_bails = false;
  EXPECT_EQ(zend_compile_file(&handle, ZEND_INCLUDE), &kCompiled);
  EXPECT_EQ(events().compile_count, 2u);
  zend_destroy_file_handle(&handle);
  disable("s");
}

TEST_F(RuntimeHooksTest, WithoutAPreviousCompileFunctionNothingIsCompiledButTheCompileCounts) {
  ORIGINAL_COMPILE_FILE = nullptr;
  enable("s", flag::FILE_COMPILATION);
  zend_file_handle empty_name;
  zend_stream_init_filename(&empty_name, "");
  EXPECT_EQ(zend_compile_file(&empty_name, ZEND_INCLUDE), nullptr);
  EXPECT_EQ(zend_compile_file(nullptr, ZEND_INCLUDE), nullptr);
  EXPECT_TRUE(seen.compiled.empty());
  // Counted and timed, but an empty or missing name adds no entry.
  EXPECT_EQ(events().compile_count, 2u);
  EXPECT_TRUE(events().compiled_files.empty());
  zend_destroy_file_handle(&empty_name);
  disable("s");
}

}  // namespace
