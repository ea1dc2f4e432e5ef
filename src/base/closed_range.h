// A closed range [lower, upper] with both ends included, as documents carry
// word ranges. Plain value: nothing enforces lower <= upper; readers of saved
// documents refuse a reversed pair (see json.h).
#pragma once

#include <cstdint>

namespace corvel::base {

template <class T>
struct ClosedRange {
  T lower{};
  T upper{};

  bool contains(T value) const { return lower <= value && value <= upper; }
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

using IndexRange = ClosedRange<std::int64_t>;

}  // namespace corvel::base
