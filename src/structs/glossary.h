// One interned name part of the call-tree glossary.
#pragma once

#include <utility>

#include "util/alloc.h"

namespace zv {

struct GlossaryEntry {
  String text;

  GlossaryEntry() = default;
  explicit GlossaryEntry(String t) : text(std::move(t)) {}

  bool operator==(const GlossaryEntry&) const = default;
};

}  // namespace zv
