// The sync pattern found in the session's own recorded audio: the identifier
// the pattern carries and the session time of its first pop. Plain value with
// its JSON form {"upsi": 0...4294967295, "pop0": seconds}; saved in
// session.json (inside the video sync) and in alignment.json.
#pragma once

#include <cstdint>

#include "src/base/json.h"

namespace corvel::core {

struct CookMark {
  std::uint32_t upsi = 0;
  double pop0 = 0;

  friend bool operator==(const CookMark&, const CookMark&) = default;
};

void to_json(base::Json& out, const CookMark& value);
void from_json(const base::Json& in, CookMark& value);

}  // namespace corvel::core
