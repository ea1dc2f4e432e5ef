/*
 * Diarizes a stopped session's audio on a background thread and carries the spans back to the main
 * thread, where they relabel the words of the session the run began with. Each run has a shared
 * Run record: the worker fills in spans or failure, and a posted task then hands the record to
 * finish(), so the two threads use those fields one after the other. Posted tasks hold a weak copy
 * of life_ and do nothing once the flow is gone.
 */
#include "src/app/flows/cleanup_flow.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "src/app/flows/kept_session.h"
#include "src/base/main_thread.h"
#include "src/capture/speaker_cleanup.h"

namespace corvel::app {

struct CleanupFlow::Run {
  const BackgroundWork* work = nullptr;  // the run's own thread
  std::shared_ptr<core::Session> session;
  std::optional<std::filesystem::path> folder;
  std::vector<core::DiarizedSpan> spans;
  std::optional<std::string> failure;
};

CleanupFlow::CleanupFlow(ModelHooks hooks, CleanupState state, Diarize diarize)
    : hooks_(std::move(hooks)), diarize_(std::move(diarize)), state_(std::move(state)) {
  if (!diarize_) diarize_ = capture::SpeakerCleanup::run;
}

CleanupFlow::~CleanupFlow() {
  // Reset before the runs are stopped, so a task that one of them has posted or still posts finds
  // life_ gone and leaves the destroyed flow alone.
  life_.reset();
  for (auto& run : runs_) run->stop();
  runs_.clear();
}

void CleanupFlow::cleanUpSpeakers() {
  if (hooks_.phase() != FlowPhase::stopped) return;
  const auto folder = hooks_.folder();
  if (!folder) return;
  const auto audio = *folder / core::SessionStore::audioFile;
  // With an error code, a missing or unreadable path yields false instead of an exception.
  std::error_code error;
  if (!std::filesystem::is_regular_file(audio, error)) return;

  auto run = std::make_shared<Run>();
  run->session = hooks_.session();
  run->folder = folder;
  state_.setRunning(0);
  auto progress = [this, life = std::weak_ptr<bool>(life_), session = std::weak_ptr<core::Session>(run->session)](
                      double fraction) {
    base::MainThread::post([this, life, session, fraction] {
      // A report that arrives after the result, or for a session no longer
      // shown, changes nothing.
      if (!life.lock() || session.lock() != hooks_.session()) return;
      if (state_.isRunning()) state_.setRunning(fraction);
    });
  };
  runs_.push_back(std::make_unique<BackgroundWork>("speaker-cleanup"));
  run->work = runs_.back().get();
  // The diarizer is copied into the task, because the worker may outlast the flow and its members.
  runs_.back()->async([this, life = std::weak_ptr<bool>(life_), run, audio, progress, diarize = diarize_] {
    try {
      run->spans = diarize(audio, progress);
    } catch (const std::exception& failure) {
      run->failure = failure.what();
    }
    base::MainThread::post([this, life, run] {
      if (life.lock()) finish(run);
    });
  });
}

void CleanupFlow::finish(const std::shared_ptr<Run>& run) {
  // The run's thread has nothing left but to return: it goes now, not with
  // the flow.
  std::erase_if(runs_, [&](const std::unique_ptr<BackgroundWork>& work) { return work.get() == run->work; });
  const bool onScreen = run->session == hooks_.session();
  if (run->failure) {
    if (onScreen) {
      state_.setIdle();
      hooks_.setErrorMessage("Speaker cleanup failed: " + *run->failure);
    }
    return;
  }
  // Applied even when the session is off screen; only the undo content is dropped then.
  auto undo = run->session->applyCleanup(run->spans);
  if (onScreen) {
    state_.setDone(std::move(undo));
    hooks_.save();
  } else {
    saveKeptSession(hooks_, *run->session, run->folder);
  }
}

void CleanupFlow::undoCleanup() {
  const auto undo = state_.undo();
  if (!undo) return;
  hooks_.session()->restore(*undo);
  state_.setIdle();
  hooks_.save();
}

}  // namespace corvel::app
