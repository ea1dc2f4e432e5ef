// What finishing a recording's movie file gave (VideoCapture::endRecording).
#pragma once

#include <memory>

#include "src/platform/media/written_sums.h"

namespace corvel::capture {

struct MovieFinished {
  bool whole = false;     // finished, or cut short by a full disk with its picture up to there
  bool troubled = false;  // pictures were skipped, refused or given way, or the file ended short
  bool removed = false;   // it held no picture and is gone
  bool lost = false;      // taken from the session folder and not written again: gone
  bool endedShort = false;  // the disk refused its last pictures: it ends before the session
  // Kept as written while recording, not rewritten in its final form: why,
  // and what was handed to it, for its read-back.
  std::shared_ptr<const platform::KeptAsWritten> keptAsWritten = nullptr;
};

}  // namespace corvel::capture
