#include "src/core/link/full.h"

namespace corvel::core {

using namespace linkjson;

void Full::writeTo(Json& o) const {
  o["folder"] = folder;
  o["data"] = data;
  o["strips"] = stripLooksToJson(strips);
}

Full Full::readFrom(const Json& o) {
  object(o, "full");
  return Full{getString(o, "folder"), record<SessionData>(o, "data"), stripLooksFromJson(require(o, "strips"), "strips")};
}

}  // namespace corvel::core
