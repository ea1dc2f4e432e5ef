// A whole snapshot of one session: its folder name, the session document in
// exactly its session.json form, and the host's strip looks. Sent as "full"
// for the live session and as "pastSession" for a past session opened for
// streaming; its keys stand flat in those messages. Plain value.
#pragma once

#include <string>
#include <vector>

#include "src/core/link/link_json.h"
#include "src/core/link/strip_look.h"
#include "src/core/session/session_data.h"

namespace corvel::core {

struct Full {
  std::string folder;
  SessionData data;
  std::vector<StripLook> strips;

  bool operator==(const Full&) const = default;

  // Throws on a non-finite number anywhere in the document.
  void writeTo(Json& object) const;
  static Full readFrom(const Json& object);
};

}  // namespace corvel::core
