/*
 * Decides whether microphones may be used and prepares the models in a fixed order: speech,
 * speaker, cleanup. prepareAll() passes each chosen step to attempt(), which turns an ordinary
 * failure into an entry in the shared Prepared value and lets a cancellation through. After each
 * step the caller is given that value as it stands, so it sees results add up before the next step
 * begins.
 */
#include "src/capture/readiness.h"

#include "src/capture/plain_reason.h"
#include "src/capture/speaker_cleanup.h"
#include "src/capture/speaker_tracker.h"
#include "src/capture/transcriber.h"
#include "voxlet/download/cancellation_scope.h"
#include "voxlet/download/download_types.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/shared/app_logger.h"

namespace corvel::capture::Readiness {
namespace {

// Runs one step; a failure is recorded against its feature instead of ending
// the sequence. Being stopped is no failure of a feature: it ends the sequence.
bool attempt(const char* step, const char* feature, Prepared& prepared, const std::function<void()>& work) {
  try {
    // Everything the step asks of the hub shares one wait, from now.
    auto wait = std::make_shared<voxlet::download::WaitWatch>(hubWaitSeconds,
                                                             voxlet::download::DownloadConfig{}.minStallBytes);
    // Built on the caller's current token, so a stop from outside still reaches the work, while
    // the wait applies to this step alone.
    voxlet::download::CancellationScope scope(voxlet::download::CancellationScope::current().watching(wait));
    work();
    return true;
  } catch (const std::exception& e) {
    if (voxlet::download::RetryPolicy::isCancellation(std::current_exception())) throw;
    auto reason = plainReason(std::current_exception(), "The model couldn't be loaded.");
    StepFailure failure{step, feature, std::move(reason.sentence), std::move(reason.details)};
    voxlet::componentLogger<"Corvel", "capture">().error(failure.message() + " (" + failure.details + ")");
    prepared.failures.push_back(std::move(failure));
    return false;
  }
}

}  // namespace

std::string StepFailure::message() const {
  std::string name = step;
  const std::string ellipsis = "…";
  // Cut by the string's size, because the ellipsis is one character but several bytes in UTF-8.
  // "Loading speaker model…" becomes "Loading speaker model failed: " and then the error.
  if (name.ends_with(ellipsis)) name.resize(name.size() - ellipsis.size());
  std::string text = name + " failed: " + error;
  // A description may end its sentence inside a parenthesis: "(HTTP error 404.)".
  if (!text.ends_with('.') && !text.ends_with(".)")) text += '.';
  return text + " Recording goes on without " + feature + ".";
}

bool micPermission() { return micPermission(platform::microphoneAuthorizationStatus(), platform::requestMicrophoneAccess); }

bool micPermission(platform::AuthorizationStatus status, const std::function<bool()>& ask) {
  switch (status) {
    case platform::AuthorizationStatus::authorized:
      return true;
    case platform::AuthorizationStatus::notDetermined:
      return ask();
    case platform::AuthorizationStatus::denied:
    case platform::AuthorizationStatus::restricted:
      return false;
  }
  // Reached only by a value outside the four named ones, which counts as a refusal.
  return false;
}

// A text that matches no step, such as readyStep, turns all three off, and prepareAll() then
// reports only "Ready".
Steps Steps::only(const std::string& step) { return Steps{step == speechStep, step == speakerStep, step == cleanupStep}; }

Prepared prepareAll(const std::string& locale, const Progress& progress, platform::SpeechEngine& engine,
                    const StepEnded& stepEnded, Steps steps) {
  auto report = [&](const char* step, double fraction) {
    if (progress) progress(step, fraction);
  };
  // Each step, and the end, begins only while the preparation is wanted.
  const auto stop = voxlet::download::CancellationScope::current();
  auto begin = [&](const char* step, double fraction) {
    // Checked before the report, so a stopped preparation never announces a step it will not run.
    stop.throwIfCancelled();
    report(step, fraction);
  };
  Prepared prepared;
  auto ended = [&] {
    if (stepEnded) stepEnded(prepared);
  };
  if (steps.speech) {
    begin(speechStep, 0);
    prepared.liveTranscription = attempt(speechStep, "live transcription", prepared, [&] {
      Transcriber::prepareAssets(locale, [&](double f) { report(speechStep, f); }, engine);
    });
    // Also runs after a failed step, but not after a cancellation, which leaves through attempt()
    // as an exception.
    ended();
  }
  if (steps.speaker) {
    begin(speakerStep, 0);
    // The result can be ignored: the models are assigned only when loading returns, so a failure
    // leaves speakerModels empty.
    attempt(speakerStep, "live speakers", prepared, [&] {
      prepared.speakerModels = SpeakerTracker::loadModels([&](double f) { report(speakerStep, f); });
    });
    ended();
  }
  if (steps.cleanup) {
    begin(cleanupStep, 0);
    prepared.speakerCleanup =
        attempt(cleanupStep, "speaker cleanup", prepared, [] { SpeakerCleanup::prepareModels(); });
    ended();
  }
  // A stop that arrives during the last step throws here, so "Ready" is not reported.
  begin(readyStep, 1.0);
  return prepared;
}

}  // namespace corvel::capture::Readiness
