#pragma once

#include <memory>

#include "util/alloc.h"

namespace zv {

// An interned, reference-counted text. Equal interned texts share one
// allocation, so they can also be compared by pointer.
using SharedText = std::shared_ptr<const String>;

inline SharedText make_shared_text(std::string_view s) { return zv::make_shared<String>(s.data(), s.size()); }

}  // namespace zv
