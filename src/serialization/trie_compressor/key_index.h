// The builder's hash index: 64-bit keys (never UINT64_MAX) to 32-bit values
// in an open-addressing table that can fetch a key's slot ahead of its
// lookup. The builder keys it by aggregate address (the tree position each
// aggregate's path leads to) and by parent and name (the children beyond a
// parent's first).
#pragma once

#include <cstdint>

#include "util/probe_table.h"

namespace zv {

using KeyIndex = ProbeTable<uint32_t, UINT64_MAX>;

}  // namespace zv
