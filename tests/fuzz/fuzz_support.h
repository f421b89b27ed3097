// Shared checks of the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/alloc.h"
#include "util/utf8.h"

namespace fuzz {

// Inputs are UTF-8 as the engine hands texts over: invalid bytes become
// U+FFFD first.
inline zv::String text_of(const uint8_t* data, size_t size) {
  return zv::decode_lossy(reinterpret_cast<const char*>(data), size);
}

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// Valid UTF-8 and at most `cap` bytes.
inline void check_text(std::string_view out, size_t cap, const char* what) {
  require(zv::valid_utf8(out), what);
  require(out.size() <= cap, what);
}

}  // namespace fuzz
