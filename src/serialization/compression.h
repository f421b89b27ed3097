// The Brotli envelope of the profile document: one complete RFC 7932 stream,
// no header of its own. Window 22 bits, quality from the trace window's
// length, every other encoder setting at its default.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <optional>
#include <span>

#include "util/alloc.h"

namespace zv {

struct CompressionError {
  String message;
  String display() const { return String("Compression error: ") + message; }
};

// 6; 8 when the window (end - start) is at least 30000 ms; 11 above 599999 ms.
int document_quality(std::optional<int32_t> trace_start_ms, std::optional<int32_t> trace_end_ms);

// The three steps (process the whole input, flush, finish) on an encoder the
// caller created and configured, through an 8192-byte buffer, appending to
// `out`. False as soon as a step fails or the stream does not end finished
// (`out` then holds what was written before).
bool brotli_stream(BrotliEncoderState* s, std::span<const uint8_t> doc, Vec<uint8_t>& out, CompressionError* err);
using BrotliStreamSteps = decltype(&brotli_stream);

// The stream of `doc` at `quality`; empty when any step fails (`err`, when
// given, then says which): bytes written before a failure are never
// returned. `steps` runs the stream (tests give a failing one).
Vec<uint8_t> brotli_compress(std::span<const uint8_t> doc, int quality, CompressionError* err = nullptr,
                             BrotliStreamSteps steps = brotli_stream);

}  // namespace zv
