/*
 * Writes a CookMark as an object with two keys and requires both when reading it back.
 */
#include "src/core/timing/cook_mark.h"

namespace corvel::core {

void to_json(base::Json& out, const CookMark& v) { out = base::Json{{"upsi", v.upsi}, {"pop0", v.pop0}}; }

void from_json(const base::Json& in, CookMark& v) {
  v.upsi = base::required<std::uint32_t>(in, "upsi");
  v.pop0 = base::required<double>(in, "pop0");
}

}  // namespace corvel::core
