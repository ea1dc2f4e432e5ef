// A recognised word with its start and end in seconds, as the live
// transcriber and every word recognizer hand them over. It is the session's
// own final-word record, so results go into the session without copying
// field by field.
#pragma once

#include "src/core/session/session.h"

namespace corvel::capture {

using TimedWord = core::Session::FinalWord;

}  // namespace corvel::capture
