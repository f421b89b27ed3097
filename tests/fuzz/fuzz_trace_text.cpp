// Path shortening, the credential masks and argument texts: no crash, no
// hang, valid UTF-8 within each cap.
#include <cstddef>
#include <cstdint>

#include "argument_capture.h"
#include "fuzz_support.h"
#include "query_normalizer.h"
#include "structs/trace_text.h"

// Decodes the input once and puts the same text through each routine; the first result that breaks
// its check aborts the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zv;
  const String text = fuzz::text_of(data, size);

  fuzz::check_text(trace_callbacks::sanitize_path(text), trace_callbacks::PATH_LIMIT, "sanitized path");
  fuzz::check_text(trace_callbacks::mask_command_credentials(text), query_normalizer::TEXT_CAP, "masked command");
  fuzz::check_text(trace_callbacks::mask_dsn_credentials(text), SIZE_MAX, "masked DSN");
  fuzz::check_text(trace_callbacks::mask_url_credentials(text), SIZE_MAX, "masked URL");

  const size_t limit = size % 128;
  // The allowance is three bytes over the limit, but at least 10: limit 5 allows 10 bytes, limit
  // 20 allows 23.
  fuzz::check_text(argument_capture::string_text(text, limit), limit + 3 < 10 ? 10 : limit + 3, "argument text");
  return 0;
}
