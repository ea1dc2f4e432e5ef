// How live results land in a session on the main thread: the recognizer's
// volatile text and final words, and the live speaker tracker's spans. The
// model's result tasks call these with the session the recording was
// started for, whichever session is on screen by then.
#pragma once

#include <vector>

#include "src/capture/speaker_tracker.h"
#include "src/capture/timed_word.h"
#include "src/core/session/session.h"

namespace corvel::app {

inline void applyFinalWords(core::Session& session, const std::vector<capture::TimedWord>& words) {
  session.appendFinal(words);
}

// Each span's diarizer slot becomes (or names) a session speaker, who is
// given the span.
inline void applySpeakerSpans(core::Session& session, const std::vector<capture::SpeakerSpan>& spans) {
  for (const auto& span : spans) session.assignSpeaker(session.speakerForDiarizerSlot(span.slot), span.start, span.end);
}

}  // namespace corvel::app
