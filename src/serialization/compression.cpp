#include "serialization/compression.h"

#include <cstddef>

#include "util/fatal.h"
#include "util/heap.h"

namespace zv {

namespace {

void* brotli_alloc(void*, size_t n) {
  void* p = heap::alloc(n, alignof(std::max_align_t));
  // libbrotlienc exits the process on a null allocation; report it our way.
  if (!p) internal_failure("out of memory in the Brotli encoder");
  return p;
}

void brotli_free(void*, void* p) { heap::free(p); }

bool set_error(CompressionError* err, const char* what) {
  if (err) err->message = what;
  return false;
}

// One operation until the encoder wants no more input for it and holds no
// more output.
bool run_op(BrotliEncoderState* s, BrotliEncoderOperation op, const uint8_t*& next_in, size_t& avail_in,
            Vec<uint8_t>& out) {
  uint8_t buf[8192] = {};
  for (;;) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    const size_t in_before = avail_in;
    if (!BrotliEncoderCompressStream(s, op, &avail_in, &next_in, &avail_out, &next_out, nullptr)) return false;
    out.insert(out.end(), buf, next_out);
    const bool more = avail_in > 0 || BrotliEncoderHasMoreOutput(s) ||
                      (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(s));
    if (!more) return true;
    // A call that neither consumed input nor produced output would repeat for ever.
    if (avail_in == in_before && next_out == buf) return false;
  }
}

}  // namespace

int document_quality(std::optional<int32_t> start, std::optional<int32_t> end) {
  if (!start || !end) return 6;
  const int64_t len = int64_t{*end} - int64_t{*start};
  if (len > 599999) return 11;
  if (len >= 30000) return 8;
  return 6;
}

bool brotli_stream(BrotliEncoderState* s, std::span<const uint8_t> doc, Vec<uint8_t>& out, CompressionError* err) {
  const uint8_t* next_in = doc.data();
  size_t avail_in = doc.size();
  if (!run_op(s, BROTLI_OPERATION_PROCESS, next_in, avail_in, out)) return set_error(err, "write failed");
  if (!run_op(s, BROTLI_OPERATION_FLUSH, next_in, avail_in, out)) return set_error(err, "flush failed");
  if (!run_op(s, BROTLI_OPERATION_FINISH, next_in, avail_in, out) || !BrotliEncoderIsFinished(s))
    return set_error(err, "finish failed");
  return true;
}

Vec<uint8_t> brotli_compress(std::span<const uint8_t> doc, int quality, CompressionError* err,
                             BrotliStreamSteps steps) {
  BrotliEncoderState* s = BrotliEncoderCreateInstance(brotli_alloc, brotli_free, nullptr);
  if (!s) internal_failure("out of memory creating the Brotli encoder");
  Vec<uint8_t> out;
  if (doc.size() / 2 > 0) out.reserve(doc.size() / 2);
  const bool ok = BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality)) &&
                  BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, 22) && steps(s, doc, out, err);
  BrotliEncoderDestroyInstance(s);
  if (!ok) {
    if (err && err->message.empty()) err->message = "encoder setup failed";
    return {};
  }
  return out;
}

}  // namespace zv
