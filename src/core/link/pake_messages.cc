#include "src/core/link/pake_messages.h"

namespace corvel::core {

using namespace linkjson;

void PakeStart::writeTo(Json& o) const {
  o["protocolVersion"] = protocolVersion;
  o["room"] = room;
  o["sid"] = bytes(sid);
  o["share"] = bytes(share);
  putOptional(o, "blank", blank);
}

PakeStart PakeStart::readFrom(const Json& o) {
  object(o, "pakeStart");
  return PakeStart{getInt(o, "protocolVersion"), getString(o, "room"), getBytes(o, "sid"), getBytes(o, "share"),
                   optBool(o, "blank")};
}

void PakeReply::writeTo(Json& o) const {
  o["share"] = bytes(share);
  o["tag"] = bytes(tag);
}

PakeReply PakeReply::readFrom(const Json& o) {
  object(o, "pakeReply");
  return PakeReply{getBytes(o, "share"), getBytes(o, "tag")};
}

}  // namespace corvel::core
