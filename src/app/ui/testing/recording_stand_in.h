// A scripted model in the middle of a recording: a titled session with the
// given number of words from two speakers, a cut and a retake, 38 minutes
// in. For the screenshots and the responsiveness probe.
#pragma once

#include <memory>

#include "src/app/ui/testing/scripted_shell_model.h"

namespace corvel::ui::testing {

std::unique_ptr<ScriptedShellModel> recordingStandIn(int words, bool emptyTranscript);

// Appends `count` words to the session, spoken from `start` seconds on.
void speak(core::Session& session, int count, double start);

}  // namespace corvel::ui::testing
