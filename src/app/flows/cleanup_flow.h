// Speaker clean-up after a recording: the whole programme file is diarized
// again offline and the transcript's words are given to the speakers found,
// keeping names, notes and marks; the latest clean-up can be undone once.
//
// Owned by the application model; main thread only; the diarization runs on
// a thread of its own and its progress and result come back as main-thread
// tasks (a late progress report never overwrites a finished state). The run
// keeps the session object and folder it started with: when the user opened
// another session meanwhile, the spans are applied to the first session and
// saved into its own folder, and the state on screen (reset by the opening)
// is left alone. Destroying the flow stops the run (its model download at
// once), waits for it only briefly, and drops its result.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "src/app/flows/background_work.h"
#include "src/app/flows/model_hooks.h"
#include "src/core/session/diarized_span.h"
#include "src/core/session/session_data.h"

namespace corvel::app {

// The model's clean-up state (idle, running with a fraction, or done with
// the session's content from before, for undo), as the flow reads and
// changes it.
struct CleanupState {
  std::function<bool()> isRunning;
  // The content to go back to, while done.
  std::function<std::optional<core::SessionData>()> undo;
  std::function<void(double)> setRunning;
  std::function<void(core::SessionData)> setDone;
  std::function<void()> setIdle;
};

class CleanupFlow final {
 public:
  // Diarizes a whole file (blocking, off the main thread), calling progress
  // with fractions 0...1 from any thread; throws on failure.
  using Diarize =
      std::function<std::vector<core::DiarizedSpan>(const std::filesystem::path&, const std::function<void(double)>&)>;

  // `diarize`: none for the speech package's offline diarizer.
  CleanupFlow(ModelHooks hooks, CleanupState state, Diarize diarize = {});
  ~CleanupFlow();
  CleanupFlow(const CleanupFlow&) = delete;
  CleanupFlow& operator=(const CleanupFlow&) = delete;

  // Only for a stopped session with its audio file; otherwise silent.
  void cleanUpSpeakers();
  void undoCleanup();

 private:
  struct Run;
  void finish(const std::shared_ptr<Run>& run);

  ModelHooks hooks_;
  Diarize diarize_;
  CleanupState state_;
  std::vector<std::unique_ptr<BackgroundWork>> runs_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace corvel::app
