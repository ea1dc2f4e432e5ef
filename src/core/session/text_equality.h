// Equality of saved texts: two texts are equal when they are canonically
// equivalent Unicode (a precomposed and a decomposed accented letter are the
// same text). Byte-equal texts are decided without touching ICU.
#pragma once

#include <optional>
#include <string>

#include "src/base/unicode.h"

namespace corvel::core {

inline bool sameText(const std::string& a, const std::string& b) { return base::unicode::canonicallyEqual(a, b); }

inline bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameText(*a, *b);
}

}  // namespace corvel::core
