// The pieces of the improved transcript made after a recording with
// microphones on strips of their own: which microphone files a session
// folder holds ("mic-1.m4a" for strip 0; a strip that came back after a
// resume has "mic-1-2.m4a" too), re-transcribing each with a WordRecognizer,
// and merging the microphones' words into one list (MicTranscript::merge),
// each copy judged by its microphone's level over the word from the level
// envelope of the file that holds it. A file that began after the session
// did has its start in the folder's "alignment.json"; its words and levels
// are moved by that much (a file not named there starts at 0).
//
// Stateless. improve() blocks its caller, works on one file after another,
// and stops between files when `stop` is requested (ImprovementCancelled).
// Progress may be reported from any thread; the owner hops to the main
// thread, and puts the result into the session through the route of the
// session the improvement was started for.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "src/capture/parakeet_recognizer.h"
#include "src/core/session/mic_transcript.h"

namespace corvel::capture {

class ImprovementCancelled : public std::runtime_error {
 public:
  ImprovementCancelled() : std::runtime_error("The improved transcript was cancelled.") {}
};

namespace TranscriptImprover {

// Strips 0, 1 and 2 that have at least one microphone file in the folder, in order.
std::vector<int> micStrips(const std::filesystem::path& folder);

struct MicFile {
  int strip = 0;
  std::filesystem::path url;
  double start = 0;  // seconds of session time at the file's first sample
};
// Every microphone file of the given strips, in their order and each
// strip's by start.
std::vector<MicFile> micFiles(const std::filesystem::path& folder, const std::vector<int>& strips);

// Re-transcribes every file of the given strips (a strip without one is
// skipped) and merges their words, in session time. A recognizer error ends the whole improvement; an
// unreadable envelope makes that strip's words -120 dB loud.
std::vector<core::MicWord> improve(const std::filesystem::path& folder, const std::vector<int>& strips,
                                   WordRecognizer& recognizer, const std::function<void(double)>& progress,
                                   std::stop_token stop = {});

// Mean level, in dB relative to full scale, of an envelope of 100 values a
// second over [start, end]; at least one value is used when the envelope
// reaches that far; -120 where it does not, and the floor for silence.
double level(std::span<const float> envelope, double start, double end);

}  // namespace TranscriptImprover
}  // namespace corvel::capture
