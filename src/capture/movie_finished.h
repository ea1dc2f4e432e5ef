// What finishing a recording's movie file gave (VideoCapture::endRecording).
#pragma once

namespace corvel::capture {

struct MovieFinished {
  bool whole = false;     // finished, or cut short by a full disk with its picture up to there
  bool troubled = false;  // pictures were skipped, refused or given way, or the file ended short
  bool removed = false;   // it held no picture and is gone
  bool lost = false;      // taken from the session folder and not written again: gone
};

}  // namespace corvel::capture
