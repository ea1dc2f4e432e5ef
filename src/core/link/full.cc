/*
 * Adds three keys to an object the caller owns, leaving its other keys alone, and reads them back,
 * failing without folder or strips.
 */
#include "src/core/link/full.h"

namespace corvel::core {

void Full::writeTo(Json& o) const {
  o["folder"] = folder;
  o["data"] = data;
  o["strips"] = stripLooksToJson(strips);
}

Full Full::readFrom(const Json& o) {
  linkjson::object(o, "full");
  return Full{linkjson::getString(o, "folder"), linkjson::record<SessionData>(o, "data"),
              stripLooksFromJson(linkjson::require(o, "strips"), "strips")};
}

}  // namespace corvel::core
