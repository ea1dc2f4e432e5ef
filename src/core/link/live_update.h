// The live delta the recording Mac sends to viewers at every publishing turn:
// the words from `fromWord` to the end, the whole current small lists, the
// volatile text, duration, current speaker and video sync. A viewer applies
// it with Session::apply(). Its keys stand flat in the "update" link message.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/session/citation.h"
#include "src/core/link/link_json.h"
#include "src/core/link/strip_look.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/video_sync.h"

namespace corvel::core {

struct LiveUpdate {
  std::int64_t seq = 0;       // 1 for the first update after the last full snapshot
  std::int64_t fromWord = 0;  // first word of the receiver's list that this update replaces
  std::vector<Word> words;    // the sender's words from `fromWord` to the end
  std::string volatileText;
  double duration = 0;
  std::optional<base::Uuid> currentSpeakerID;
  std::vector<Speaker> speakers;
  std::vector<Note> notes;
  std::vector<CutMark> cuts;
  std::vector<TakeMark> takes;
  std::vector<Highlight> highlights;
  std::vector<Citation> citations;
  std::int64_t editVersion = 0;
  std::optional<VideoSync> videoSync;
  // The host's strip looks, present only when they changed; absent means the
  // receiver keeps the looks it has.
  std::optional<std::vector<StripLook>> strips;

  bool operator==(const LiveUpdate&) const = default;

  // Throws LinkEncodeError / base::JsonError for a non-finite number.
  void writeTo(Json& object) const;
  // Throws LinkDecodeError or base::JsonError.
  static LiveUpdate readFrom(const Json& object);
};

}  // namespace corvel::core
