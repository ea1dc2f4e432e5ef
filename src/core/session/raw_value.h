// The raw values under which enumerations are saved: each enumeration
// specialises fromRawValue beside its own rawValue overload.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/base/json.h"

namespace corvel::core {

// The value whose raw text is `text`, or none.
template <class E>
std::optional<E> fromRawValue(std::string_view text);

// The value whose raw text is `text`, read from a saved file: unknown text
// throws base::JsonError naming it.
template <class E>
E requiredRawValue(const std::string& text) {
  const auto value = fromRawValue<E>(text);
  if (!value) throw base::JsonError("", "unknown value \"" + text + "\"");
  return *value;
}

}  // namespace corvel::core
