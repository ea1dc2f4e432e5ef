// Whether a recording's file still has its name, as its writer found when
// asked to keep it in place (AudioRecorder::keepInPlace,
// VideoCapture::keepInPlace).
#pragma once

namespace corvel::capture {

struct FilePlace {
  bool rewritten = false;  // it was taken away, and is written there again whole
  int error = 0;           // errno when it could not be written again
};

}  // namespace corvel::capture
