// The model's life: its making from the options and the stored settings,
// its end, the main-thread hand-off its work comes back through, and the
// settings written as they change. The flows it groups are in the files
// beside it: launch, preparation, sessions, saving, reports, notes,
// recording, devices, playback, quit and the flows' components.
#include "src/app/app_model.h"

#include <chrono>
#include <utility>

#include "src/app/app_model_pipeline.h"
#include "src/app/flows/background_work.h"
#include "src/app/media_player.h"
#include "src/app/pipeline_parts.h"
#include "src/app/sleep_watch.h"
#include "src/base/dispatch_queue.h"
#include "src/base/log.h"
#include "src/base/repeating_timer.h"
#include "src/base/settings_store.h"
#include "src/capture/audio_input.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/headphone_monitor.h"
#include "src/capture/speaker_tracker.h"
#include "src/capture/transcriber.h"
#include "src/core/session/session.h"
#include "src/core/session/sidecars.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/speech/speech_engine.h"

namespace corvel::app {

std::string_view rawValue(AppModel::Phase::Kind kind) {
  switch (kind) {
    case AppModel::Phase::Kind::preparing: return "preparing";
    case AppModel::Phase::Kind::failed: return "failed";
    case AppModel::Phase::Kind::ready: return "ready";
    case AppModel::Phase::Kind::recording: return "recording";
    case AppModel::Phase::Kind::interrupted: return "interrupted";
    case AppModel::Phase::Kind::stopped: return "stopped";
  }
  return "preparing";
}

AppModel::AppModel() : AppModel(Options{}) {}

AppModel::AppModel(Options options)
    : role_(options.role),
      settings_(options.settings ? options.settings : &base::SettingsStore::standard()),
      prompts_(options.prompts ? options.prompts : std::make_shared<AppPrompts>()),
      speechEngine_(options.speechEngine),
      defaultRoot_(options.defaultRoot ? *options.defaultRoot : core::SessionStore::defaultRoot()),
      shootTemplate_(options.shootTemplate),
      askForShoot_(options.askForShoot),
      playbackOutputUid_(options.playbackOutputUid),
      sleepBusAddress_(options.sleepBusAddress),
      prepare_(options.prepare),
      loadRecognizer_(options.loadRecognizer),
      beforeReadBack_(options.beforeReadBack),
      companions_(std::make_unique<Companions>()),
      phase_(Phase::preparing("Starting…", 0)),
      strips_(core::ChannelStrip::empty()),
      session_(std::make_shared<core::Session>()),
      store_(std::make_shared<const core::SessionStore>(defaultRoot_)),
      router_(std::make_shared<MicRouter>()),
      micFiles_(std::make_shared<MicFiles>()),
      panelPicker_(std::make_shared<PanelPicker>()),
      pipelineQueue_(std::make_shared<base::DispatchQueue>("pipeline")),
      workQueue_(std::make_shared<base::DispatchQueue>("app-work")),
      saveQueue_(std::make_shared<base::DispatchQueue>("app-save")),
      alignmentQueue_(std::make_shared<base::DispatchQueue>("alignment")),
      lateWordsQueue_(std::make_shared<base::DispatchQueue>("late-words")),
      modelWork_(std::make_unique<BackgroundWork>("models")),
      closing_(std::make_shared<BackgroundWork>("closing-files", std::chrono::milliseconds(250))),
      checking_(std::make_shared<BackgroundWork>("checking-files", std::chrono::milliseconds(250))),
      timecodeReader_(std::make_shared<TimecodeReader>()),
      timecodeQueue_(std::make_shared<base::DispatchQueue>("timecode")),
      headphones_(std::make_unique<capture::HeadphoneMonitor>()),
      life_(std::make_shared<Life>(Life{this})) {
  audio_ = std::make_unique<capture::AudioInput>();
  home_.session = session_.get();
  // On the alignment queue, in order with the writer that keeps them.
  micFiles_->onLateFile = [queue = alignmentQueue_](const std::filesystem::path& file, double start) {
    queue->async([file, start] {
      try {
        core::Sidecars::writeMicStart(file.parent_path(), file.filename().string(), start);
      } catch (const std::exception& e) {
        base::log::warning("mic files", "couldn't note where " + file.filename().string() + " starts: " + e.what());
      }
    });
  };
  // Settings, in the documented order; what does not read falls back.
  darkMode_.set(settings_->getBool("darkMode").value_or(false));
  viewerSoundVolume_.set(settings_->getDouble("viewerSoundVolume").value_or(0.8));
  highPerformance_.set(settings_->getBool("highPerformance").value_or(false));
  compressor_.set(core::CompressorStore::load(*settings_));
  headphoneDeviceUID_.set(settings_->getString("headphoneDevice"));
  headphoneDeviceName_.set(settings_->getString("headphoneDeviceName"));
  headphonesMatchPicture_.set(settings_->getBool("headphoneTiming").value_or(true));
  headphoneLevel_.set(static_cast<float>(settings_->getDouble("headphoneLevel").value_or(0.8)));
  wireFlows();
}

AppModel::~AppModel() {
  life_->model = nullptr;
  // Downloads and their retries end now; whatever still loads is not waited
  // out (the work's own end bounds the wait).
  modelWork_->stop();
  if (retryWork_) retryWork_->stop();
  sleepObserver_.reset();
  if (ticker_) ticker_->stop();
  if (playbackTimer_) playbackTimer_->stop();
  player_.reset();
  if (monitor_) monitor_->stop();
  if (audio_) audio_->stop();
  headphones_->stop();
  // A recognizer's backlog is not waited out: what it has not reached is left.
  if (transcriber_) transcriber_->cancel();
  for (const auto& late : lateWords_) late->cancel();
  // Queued audio work holds only shared parts; let it finish before they go.
  pipelineQueue_->sync([] {});
  workQueue_->sync([] {});
  lateWordsQueue_->sync([] {});
  // Files still being made whole on a slow disk are not waited out: their
  // fragments written so far keep the recording. A save on its way to that
  // disk is left with them (session.json is replaced whole, or not at all).
  const bool filesLeft = closingState_ && !closingState_->isWritten();
  if (filesLeft) {
    closing_->async([queue = saveQueue_] { queue->sync([] {}); });
  } else {
    saveQueue_->sync([] {});
  }
  alignmentQueue_->sync([] {});
  if (filesLeft) return;
  micFiles_->close();
  if (recorder_) recorder_->close();
}

void AppModel::later(std::function<void(AppModel&)> work) {
  base::MainThread::post([life = std::weak_ptr<Life>(life_), work = std::move(work)] {
    if (auto alive = life.lock(); alive && alive->model) work(*alive->model);
  });
}

std::function<void(std::function<void(AppModel&)>)> AppModel::poster() const {
  return [life = std::weak_ptr<Life>(life_)](std::function<void(AppModel&)> work) {
    base::MainThread::post([life, work = std::move(work)] {
      if (auto alive = life.lock(); alive && alive->model) work(*alive->model);
    });
  };
}

// ---- Simple flags and settings ------------------------------------------------

void AppModel::setDarkMode(bool value) {
  darkMode_.set(value);
  settings_->set("darkMode", value);
}

void AppModel::setHighPerformance(bool value) {
  highPerformance_.set(value);
  settings_->set("highPerformance", value);
}

void AppModel::setShowArrangeCameras(bool value) {
  showArrangeCameras_.set(value);
  call(companions_->updateFrameRelay);
}

void AppModel::setViewerSoundMuted(bool value) { viewerSoundMuted_.set(value); }

void AppModel::setViewerSoundVolume(double value) {
  viewerSoundVolume_.set(value);
  settings_->set("viewerSoundVolume", value);
}

bool AppModel::canEditDuringSession() const {
  if (role_ == Role::viewer) return false;
  const auto k = phase_->kind;
  return k == Phase::Kind::recording || k == Phase::Kind::interrupted || k == Phase::Kind::stopped;
}

}  // namespace corvel::app
