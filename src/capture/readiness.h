// Gets the recording machine ready to record: microphone access, and in one
// sequence with progress texts everything the live pipeline needs before the
// first recording: the speech assets of the transcriber's locale, the
// streaming diarizer's models (live speakers) and the offline diarizer's
// models (speaker clean-up). The Parakeet models of the improved transcript
// load the first time they are needed, not here.
//
// A step that fails does not stop the machine from recording: its feature
// is left off, the failure says which step failed and why, the later steps
// still run, and the sequence ends with ("Ready", 1.0) all the same, so the
// launch never stays in its preparing phase. With nothing at all prepared the
// studio still records audio, and each feature can be used from the moment
// its own step has ended (a stalled clean-up model holds back nothing else).
// Stopped through the calling thread's cancellation, it ends at once by
// throwing the cancellation.
//
// Each step's wait on the model hub is bounded as a whole (hubWaitSeconds,
// from the step's start): however the hub paces its answers, pages and
// retries, a step whose model does not visibly come in is told off in time
// for the person to see its line with Retry within half a minute; a model
// that keeps coming in at a steady pace keeps the step going.
//
// Stateless. prepareAll blocks its caller (call it off the main thread);
// progress comes from that thread and from the download threads, and the
// owner hops to the main thread before showing it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/speech/authorization.h"
#include "src/platform/speech/speech_engine.h"
#include "voxlet/diarizer/sortformer/sortformer_models.h"

namespace corvel::capture::Readiness {

inline constexpr const char* speechStep = "Downloading speech model…";
inline constexpr const char* speakerStep = "Loading speaker model…";
inline constexpr const char* cleanupStep = "Loading speaker cleanup model…";
inline constexpr const char* readyStep = "Ready";
// The longest a step waits on the hub without its model coming in.
inline constexpr double hubWaitSeconds = 25;

using Progress = std::function<void(const std::string& step, double fraction)>;

struct StepFailure {
  std::string step;     // the step's text, as reported
  std::string feature;  // what records without it: "live transcription", "live speakers", "speaker cleanup"
  std::string error;    // why, in a sentence a person can read
  std::string details;  // the failing code's own words
  // "Loading speaker model failed: <error> Recording goes on without live speakers."
  std::string message() const;
};

struct Prepared {
  bool liveTranscription = false;
  std::optional<voxlet::SortformerModels> speakerModels;  // none: live speakers off
  bool speakerCleanup = false;
  std::vector<StepFailure> failures;
};

// Whether the studio may record from microphones, asking only while the
// answer is not yet determined.
bool micPermission();
bool micPermission(platform::AuthorizationStatus status, const std::function<bool()>& ask);

// What is ready so far, after each step has ended (on the preparing thread).
using StepEnded = std::function<void(const Prepared& soFar)>;

// Which steps run; a step left out is neither reported nor tried (its
// feature is already on, or is not being tried again).
struct Steps {
  bool speech = true;
  bool speaker = true;
  bool cleanup = true;
  // Only the step of that text.
  static Steps only(const std::string& step);
};

// The steps in order, each reported with its text from 0.
Prepared prepareAll(const std::string& locale, const Progress& progress,
                    platform::SpeechEngine& engine = *platform::SpeechEngine::current(),
                    const StepEnded& stepEnded = nullptr, Steps steps = {});

}  // namespace corvel::capture::Readiness
