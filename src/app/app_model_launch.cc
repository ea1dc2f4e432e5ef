// The launch (shoot folder, devices, headphones, microphone permission,
// monitoring, model preparation, sleep), the ticker that moves the levels,
// the clock and the autosave, and a recording interrupted by sleep.
#include "src/app/app_model.h"

#include <chrono>
#include <cmath>

#include "src/app/app_model_pipeline.h"
#include "src/app/sleep_watch.h"
#include "src/base/repeating_timer.h"
#include "src/base/settings_store.h"
#include "src/capture/audio_input.h"
#include "src/capture/readiness.h"
#include "src/core/session/session.h"
#include "src/platform/audio/audio_backend.h"

namespace corvel::app {

// ---- Ticker -----------------------------------------------------------------------------

namespace {
float quantized(float x) { return static_cast<float>(std::round(static_cast<double>(x) * 40.0) / 40.0); }
}  // namespace

void AppModel::startTicker() {
  // launch() comes through here each time it is called, so the previous timer is stopped before
  // its replacement is made.
  if (ticker_) ticker_->stop();
  ticker_ = std::make_unique<base::RepeatingTimer>(std::chrono::milliseconds(100), [this] { tick(); });
  ticker_->start();
}

void AppModel::tick() {
  const bool recording = phase_->kind == Phase::Kind::recording;
  capture::AudioInput* source = recording ? audio_.get() : monitor_.get();
  const double delay = phase_->kind == Phase::Kind::stopped ? 0.0
                       : companions_->liveSoundDelay   ? companions_->liveSoundDelay()
                                                      : 0.0;
  std::vector<float> levels;
  float overall = 0;
  // Without a source the levels stay empty and the overall level 0, which clears the meters
  // instead of leaving the last reading up.
  if (source) {
    levels = source->channelLevels(delay);
    for (auto& l : levels) l = quantized(l);
    overall = quantized(source->level(delay));
  }
  channelLevels_.set(std::move(levels));
  level_.set(overall);
  if (recording && role_ == Role::host) {
    clock_.set(audio_->clock());
    auto& s = *session_.get();
    // The clock moves on every tick, the session's duration only when the whole second differs:
    // from 12.3 to 12.4 nothing is set, from 12.9 to 13.0 it is.
    if (std::trunc(clock_.get()) != std::trunc(s.duration().get())) s.setDuration(clock_.get());
    watchDisk();
    // Where the picture falls against the sound is saved as soon as it is
    // known: a recording killed before the next autosave keeps it.
    const bool syncDue = companions_->videoSyncDue && companions_->videoSyncDue();
    if (syncDue || base::Date::now().sinceReferenceDate - lastAutosave_.sinceReferenceDate >= 5) save();
  }
  // Outside the recording branch, so retries go on in every phase and for either role.
  if (!unsaved_.empty()) retryUnsaved();
  // Quit waits for the files and the session within its bound.
  if (!quitWaiters_.empty()) quitWhenStopped();
}

void AppModel::launch() {
  startTicker();
  if (role_ == Role::viewer) {
    call(companions_->startClientRoomViewer);
    return;
  }
  launchHost();
}

void AppModel::launchHost() {
  // The steps below, such as the device observer, the restore offer and the permission request,
  // run once per model; a later launch as host only brings the inputs back.
  if (hostLaunched_) {
    resumeHostInputs();
    return;
  }
  hostLaunched_ = true;
  if (auto stored = settings_->getString("shootFolder")) {
    const std::filesystem::path url(*stored);
    if (core::SessionStore::forShoot(url).isAvailable()) {
      setShootFolder(url);
    } else {
      setShootFolder(std::nullopt);
      report("The shoot folder " + *stored +
             " isn't available, so sessions will be saved in Podcast Transcripts. Choose it again with "
             "File ▸ Shoot Folder… once it's back.");
    }
  }
  if (askForShoot_) askWhereTodaysFilesGo();
  call(companions_->startClientRoomHost);
  refreshDevices();
  restartHeadphones();
  // The callback holds the model weakly through Life, so a device change arriving after the model
  // is gone does nothing.
  deviceObserver_ = capture::AudioInput::observeDeviceChanges([life = std::weak_ptr<Life>(life_)] {
    auto alive = life.lock();
    if (!alive || !alive->model) return;
    auto& m = *alive->model;
    m.outputDevices_.set(capture::AudioInput::outputDevices());
    // Not refreshed during a recording; interrupt() catches up once the phase has changed.
    if (m.role_ == Role::host && m.phase_->kind != Phase::Kind::recording) m.refreshDevices();
  });
  offerRestore();
  finishChecks();
  // The permission is asked for on the work queue and the answer posted back, so launchHost()
  // returns before monitoring, video and model preparation begin in afterPermission().
  workQueue_->async([post = poster()] {
    const bool granted = capture::Readiness::micPermission();
    post([granted](AppModel& m) { m.afterPermission(granted); });
  });
}

// A refusal is only recorded in micDenied_; the remaining launch steps run either way.
void AppModel::afterPermission(bool granted) {
  micDenied_.set(!granted);
  micChecked_ = true;
  startMonitoring();
  call(companions_->setUpVideo);
  prepareModels();
}

void AppModel::preparationEnded() {
  // From here on, going to sleep interrupts a running recording.
  if (!sleepObserver_) {
    sleepObserver_ = std::make_unique<SleepWatch>([life = std::weak_ptr<Life>(life_)] {
      if (auto alive = life.lock(); alive && alive->model) alive->model->interrupt();
    }, sleepBusAddress_);
  }
  launchStepsDone_ = true;
  // The launch is finished only when these steps are done and no restore is pending. Whichever of
  // this and restoreSettled() comes last sets the flag.
  launchFinished_ = !restorePending_;
}

void AppModel::restoreSettled() {
  restorePending_ = false;
  if (launchStepsDone_) launchFinished_ = true;
}

void AppModel::willSleep() {
  later([](AppModel& m) { m.interrupt(); });
}

void AppModel::resumeHostInputs() {
  // A recording in progress keeps its session: the running capture goes on
  // feeding it and its folder.
  const auto k = phase_->kind;
  // Any other phase, stopped included, gets a new empty session without a folder.
  if (k != Phase::Kind::recording && k != Phase::Kind::interrupted) {
    showSession(std::make_shared<core::Session>(), std::nullopt);
    clock_.set(0);
    cleanup_.set(Cleanup{});
    // Models are not prepared again here, so the phase is rebuilt from how the earlier preparation
    // stands: ready, failed with its error, or still under way.
    if (modelsPrepared_) {
      phase_.set(Phase::ready());
    } else if (modelsError_) {
      phase_.set(Phase::failed(*modelsError_));
    } else {
      phase_.set(Phase::preparing("Starting…", 0));
    }
  }
  refreshDevices();
  deviceChanged();
  call(companions_->refreshVideoDevices);
  call(companions_->startClientRoomHost);
  call(companions_->publishClientRoomFull);
  call(companions_->publishClientRoomSessions);
}

// A second call finds the phase already interrupted and returns, so repeated sleep notices do no
// harm.
void AppModel::interrupt() {
  if (role_ != Role::host || phase_->kind != Phase::Kind::recording) return;
  audio_->pause();
  phase_.set(Phase::interrupted());
  speakingShown_ = speakingSent_;
  refreshDevices();
  // The autosave in tick() runs only while recording, so what came after the last one is saved
  // now.
  save();
}

}  // namespace corvel::app
