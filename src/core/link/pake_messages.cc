/*
 * Turns the two passcode exchange records into flat JSON keys and back, with byte fields as base64
 * text.
 */
#include "src/core/link/pake_messages.h"

namespace corvel::core {

void PakeStart::writeTo(Json& o) const {
  o["protocolVersion"] = protocolVersion;
  o["room"] = room;
  o["sid"] = linkjson::bytes(sid);
  o["share"] = linkjson::bytes(share);
  linkjson::putOptional(o, "blank", blank);
}

PakeStart PakeStart::readFrom(const Json& o) {
  linkjson::object(o, "pakeStart");
  // The values fill the struct by position, so their order must match the field order in the
  // header. A missing blank reads as unset, while a missing required key throws.
  return PakeStart{linkjson::getInt(o, "protocolVersion"), linkjson::getString(o, "room"), linkjson::getBytes(o, "sid"),
                   linkjson::getBytes(o, "share"), linkjson::optBool(o, "blank")};
}

void PakeReply::writeTo(Json& o) const {
  o["share"] = linkjson::bytes(share);
  o["tag"] = linkjson::bytes(tag);
}

PakeReply PakeReply::readFrom(const Json& o) {
  linkjson::object(o, "pakeReply");
  return PakeReply{linkjson::getBytes(o, "share"), linkjson::getBytes(o, "tag")};
}

}  // namespace corvel::core
