// The model's state, settings, saving, ticker, launch, sessions and shoot
// folder. Recording, devices and playback are in the files beside it.
#include "src/app/app_model.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "src/app/app_model_pipeline.h"
#include "src/app/flows/background_work.h"
#include "src/app/media_player.h"
#include "src/app/pipeline_parts.h"
#include "src/app/sleep_watch.h"
#include "src/app/trash.h"
#include "src/base/dispatch_queue.h"
#include "src/base/log.h"
#include "src/base/repeating_timer.h"
#include "src/base/settings_store.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/audio_input.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/headphone_monitor.h"
#include "src/capture/plain_reason.h"
#include "src/capture/readiness.h"
#include "src/capture/speaker_tracker.h"
#include "src/capture/transcriber.h"
#include "src/core/session/session.h"
#include "src/core/session/shoot_maker.h"
#include "src/core/session/sidecars.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/speech/speech_engine.h"
#include "voxlet/download/retry_policy.h"

namespace corvel::app {

std::optional<AppPrompts::FolderAnswer> AppPrompts::chooseFolder(const FolderPanel&) { return std::nullopt; }
std::optional<std::filesystem::path> AppPrompts::chooseSaveLocation(const SavePanel&) { return std::nullopt; }
int AppPrompts::alert(const Alert& alert) { return alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1; }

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

namespace {

std::string describe(const std::exception& e) { return e.what(); }

std::string speakerCleanupUnavailableText(std::string error) {
  while (!error.empty() && (error.back() == '.' || error.back() == ' ' || error.back() == '\n')) error.pop_back();
  return "Clean Up Speakers isn't available: its model couldn't be loaded when Corvel started" +
         (error.empty() ? std::string() : " (" + error + ")") + ".";
}

}  // namespace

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
  const bool filesLeft = closingState_ && !closingState_->isClosed();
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
  call(companions_.updateFrameRelay);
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

// ---- Saving -------------------------------------------------------------------------

void AppModel::save() {
  if (role_ == Role::viewer) return;
  if (!home_.session || !home_.folder) return;
  lastAutosave_ = base::Date::now();
  // The snapshot is taken here, in order with the edits.
  auto data = std::make_shared<const core::SessionData>(home_.session->snapshot());
  home_.written = data;
  writeSession(std::move(data), *home_.folder, true);
}

void AppModel::writeSession(std::shared_ptr<const core::SessionData> data, const std::filesystem::path& folder,
                            bool tellRoom) {
  const std::uint64_t write = ++writes_;
  lastWrite_[folder] = write;
  // A newer snapshot replaces one still waiting to be written.
  if (auto it = unsaved_.find(folder); it != unsaved_.end()) {
    it->second.data = data;
    it->second.tellRoom = it->second.tellRoom || tellRoom;
    it->second.retryAt = std::numeric_limits<double>::infinity();
  }
  // Encoding and writing go to the save queue so a long transcript never
  // holds the main thread; the queue keeps the writes in order.
  saveQueue_->async([data = std::move(data), store = store_.get(), folder, tellRoom, write, post = poster()] {
    std::exception_ptr error;
    try {
      store->save(*data, folder);
    } catch (const std::exception&) {
      error = std::current_exception();
    }
    post([folder, write, data, tellRoom, error](AppModel& m) { m.saveOutcome(folder, write, data, tellRoom, error); });
  });
}

void AppModel::saveOutcome(const std::filesystem::path& folder, std::uint64_t write,
                           std::shared_ptr<const core::SessionData> data, bool tellRoom, std::exception_ptr error) {
  if (!error && tellRoom) call(companions_.clientRoomSessionSaved);
  // A later write to the same folder is on its way: its outcome decides.
  if (lastWrite_[folder] != write) return;
  if (!error) {
    // Only what a question at Quit may need: the open session's and those still waiting.
    savedData_[folder] = data;
    std::erase_if(savedData_, [&](const auto& entry) {
      return entry.first != folder && entry.first != home_.folder && !unsaved_.count(entry.first);
    });
    const bool waited = unsaved_.erase(folder) > 0;
    if (waited && unsaved_.empty()) report("autosave", std::nullopt);
    return;
  }
  auto& entry = unsaved_[folder];
  entry.data = std::move(data);
  entry.tellRoom = entry.tellRoom || tellRoom;
  entry.retryAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + 2.0;
  // Saves happen on their own every few seconds: the failure waits to be
  // read rather than taking the operator's next click, one line whatever
  // the number of tries, and the session is written as soon as it can be.
  auto reason = capture::plainReason(error, "The folder couldn't be written to.");
  std::string sentence = reason.sentence;
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
  report("autosave", "The session isn't saved yet: " + sentence + " Corvel tries again every few seconds.", false,
         reason.details);
}

void AppModel::retryUnsaved() {
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  for (auto& [folder, entry] : unsaved_) {
    if (now < entry.retryAt) continue;
    entry.retryAt = std::numeric_limits<double>::infinity();
    writeSession(entry.data, folder, entry.tellRoom);
  }
}

void AppModel::report(std::string text) {
  const auto& waiting = reports_.get();
  if (std::find(waiting.begin(), waiting.end(), text) != waiting.end()) return;
  reports_.modify([&](std::vector<std::string>& list) { list.push_back(std::move(text)); });
}

void AppModel::report(const std::string& kind, std::optional<std::string> text, bool count, std::string details,
                      std::string retryStep) {
  auto it = reportKinds_.find(kind);
  std::optional<std::string> was;
  if (it != reportKinds_.end()) was = it->second.shown;
  if (!text) {
    if (!was) return;
    reportKinds_.erase(it);
    reportExtras_.erase(*was);
    reports_.modify([&](std::vector<std::string>& list) { std::erase(list, *was); });
    return;
  }
  auto& entry = reportKinds_[kind];
  entry.count = count ? entry.count + 1 : 1;
  std::string shown = *text;
  if (entry.count > 1) shown += " (" + std::to_string(entry.count) + " times)";
  // The newest failure's own words stand behind the line.
  if (was) reportExtras_.erase(*was);
  if (!details.empty() || !retryStep.empty()) reportExtras_[shown] = ReportExtra{std::move(details), std::move(retryStep)};
  if (was && shown == *was) {
    // Told before any observer reads the line again.
    reports_.modify([](std::vector<std::string>&) {});
    return;
  }
  entry.shown = shown;
  reports_.modify([&](std::vector<std::string>& list) {
    auto at = was ? std::find(list.begin(), list.end(), *was) : list.end();
    if (at != list.end()) {
      *at = shown;
    } else {
      list.push_back(shown);
    }
  });
}

std::string AppModel::reportDetails(const std::string& shown) const {
  auto it = reportExtras_.find(shown);
  return it == reportExtras_.end() ? std::string() : it->second.details;
}

bool AppModel::canRetryReport(const std::string& shown) const {
  auto it = reportExtras_.find(shown);
  return it != reportExtras_.end() && !it->second.retryStep.empty();
}

bool AppModel::isStandingReport(const std::string& shown) const {
  return std::any_of(standingKinds_.begin(), standingKinds_.end(), [&](const std::string& kind) {
    auto it = reportKinds_.find(kind);
    return it != reportKinds_.end() && it->second.shown == shown;
  });
}

void AppModel::retryReport(const std::string& shown) {
  auto it = reportExtras_.find(shown);
  if (it == reportExtras_.end() || it->second.retryStep.empty()) return;
  // A copy: the line, and what stands behind it, change as the step begins again.
  const std::string step = it->second.retryStep;
  retryModelStep(step);
}

void AppModel::reportOff(const Prepared::Off& off) {
  if (off.step.empty()) {
    if (off.details.empty()) {
      report(off.text);
    } else {
      report("off:" + off.text, off.text, false, off.details);
    }
    return;
  }
  // One line per step: a later try of the same model takes its place.
  report("model:" + off.step, off.text, false, off.details, off.step);
}

void AppModel::retryModelStep(const std::string& step) {
  // The line says what runs, in the words the start used for that step.
  report("model:" + step, step);
  if (!retryWork_) retryWork_ = std::make_unique<BackgroundWork>("model-retry");
  auto engine = speechEngine_ ? speechEngine_ : platform::SpeechEngine::current();
  retryWork_->async([engine, prepare = prepare_, locale = locale_, step, post = poster()] {
    Prepared prepared;
    try {
      if (prepare) {
        prepared = prepare(locale, [](const std::string&, double) {});
      } else {
        // The download picks up the files the last try left partly written.
        auto ready = capture::Readiness::prepareAll(locale, nullptr, *engine, nullptr,
                                                    capture::Readiness::Steps::only(step));
        if (ready.speakerModels) {
          prepared.speakerModels = std::make_shared<const voxlet::SortformerModels>(*ready.speakerModels);
        }
        prepared.liveTranscription = ready.liveTranscription;
        prepared.speakerCleanup = ready.speakerCleanup;
        for (const auto& f : ready.failures) prepared.failures.emplace_back(f.message(), f.details, f.step);
      }
    } catch (const std::exception& e) {
      if (voxlet::download::RetryPolicy::isCancellation(std::current_exception())) return;
      auto reason = capture::plainReason(std::current_exception(), "The model couldn't be loaded.");
      prepared.failures.emplace_back(reason.sentence, reason.details, step);
    }
    post([prepared, step](AppModel& m) {
      // What came on stays on; what is still off keeps its line and its Retry.
      if (prepared.liveTranscription) m.liveTranscription_ = true;
      if (prepared.speakerModels) m.speakerModels_ = prepared.speakerModels;
      if (prepared.speakerCleanup && step == capture::Readiness::cleanupStep) {
        m.speakerCleanup_ = true;
        m.speakerCleanupUnavailable_.set(std::nullopt);
      }
      bool stillOff = false;
      for (auto off : prepared.failures) {
        if (off.step.empty() || off.step == step) {
          off.step = step;
          stillOff = true;
          m.reportOff(off);
        }
      }
      if (!stillOff) m.report("model:" + step, std::nullopt);
    });
  });
}

void AppModel::showSession(std::shared_ptr<core::Session> session, std::optional<std::filesystem::path> folder,
                           bool saveOutgoing) {
  auto outgoing = std::exchange(home_, Home{session, folder, nullptr});
  if (session && folder) home_.written = std::make_shared<const core::SessionData>(session->snapshot());
  if (saveOutgoing && role_ == Role::host && outgoing.session && outgoing.folder &&
      (outgoing.session != session || outgoing.folder != folder)) {
    // An edit not yet written (a title typed just before) stays with its session.
    auto now = std::make_shared<const core::SessionData>(outgoing.session->snapshot());
    if (!outgoing.written || !(*now == *outgoing.written)) writeSession(std::move(now), *outgoing.folder, false);
  }
  // Both values change before anyone is told: an observer of either sees
  // the new session with its own folder.
  const bool newFolder = folder_.get() != folder;
  auto setFolder = [&] {
    if (newFolder) folder_.modify([&](auto& f) { f = folder; });
  };
  if (session_.get() != session) {
    session_.modify([&](auto& s) {
      s = session;
      setFolder();
    });
  } else {
    setFolder();
  }
}

void AppModel::flushSaves() { saveQueue_->sync([] {}); }

bool AppModel::quitHasToWait() const {
  const auto k = phase_->kind;
  const bool running = k == Phase::Kind::recording || k == Phase::Kind::interrupted;
  return running || operation_ != Operation::none || !lateWords_.empty() || !unsaved_.empty();
}

bool AppModel::finishBeforeQuit(std::function<void()> done) {
  if (role_ != Role::host || !quitHasToWait()) return true;
  quitWaiters_.push_back(std::move(done));
  if (quitWaiters_.size() == 1) {
    quitFilesSince_.reset();
    quitWaitChosen_ = false;
    // Never from inside a change being told: the question is modal.
    const auto soon = [this] { later([](AppModel& m) { m.quitWhenStopped(); }); };
    quitWatch_.push_back(phase_.subscribe(soon));
    quitWatch_.push_back(busy_.subscribe(soon));
    quitWhenStopped();
  }
  return false;
}

void AppModel::quitWhenStopped() {
  if (quitWaiters_.empty() || quitAsking_) return;
  const auto k = phase_->kind;
  const bool running = k == Phase::Kind::recording || k == Phase::Kind::interrupted;
  // A start under way is stopped as soon as it has finished; a recording
  // is ended as Stop ends it, within the stop's own bound.
  if (operation_ == Operation::starting || (running && operation_ == Operation::none)) {
    stop();
    return;
  }
  if (running) return;
  if (!lateWords_.empty()) {
    // The stop has waited its bound for them already: what they have
    // recognised is saved, the rest is left.
    for (const auto& late : lateWords_) late->cancel();
    return;
  }
  // Files still on their way to a slow disk, or a session the disk refused:
  // waited for a few seconds, then the operator says whether to wait on.
  if (operation_ != Operation::none || !unsaved_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (!quitFilesSince_) quitFilesSince_ = now;
    if (quitWaitChosen_ || now < *quitFilesSince_ + quitFilesBound) return;
    quitAsking_ = true;
    const int answer = prompts_->alert(quitQuestion());
    quitAsking_ = false;
    if (answer == 0 && quitHasToWait()) {
      quitWaitChosen_ = true;
      return;
    }
  } else {
    flushSaves();
  }
  quitWatch_.clear();
  for (auto& done : std::exchange(quitWaiters_, {})) {
    if (done) done();
  }
}

AppPrompts::Alert AppModel::quitQuestion() const {
  std::vector<std::string> lost;
  if (operation_ == Operation::stopping) {
    lost.push_back(closingState_ && closingState_->isClosed()
                       ? "The recording's files are written but not yet read back to check them."
                       : "The recording's sound and video files are not on the disk yet: they are still being "
                         "written, and quitting now leaves them cut short.");
  }
  for (const auto& [folder, entry] : unsaved_) {
    const auto& wanted = *entry.data;
    const auto it = savedData_.find(folder);
    const core::SessionData* written = it == savedData_.end() ? nullptr : it->second.get();
    const auto words = written ? written->words.size() : 0;
    lost.push_back("On the disk, \"" + (wanted.title.empty() ? folder.filename().string() : wanted.title) +
                   "\" holds " + DiskAlerts::seconds(written ? written->duration : 0) + " of its " +
                   DiskAlerts::seconds(wanted.duration) + " and " + std::to_string(words) + " of " +
                   std::to_string(wanted.words.size()) + " words; the rest is not on the disk yet.");
  }
  std::string informative;
  for (const auto& line : lost) informative += (informative.empty() ? "" : " ") + line;
  informative += " If you quit now, the session is offered for restoring at the next start.";
  const std::string message = unsaved_.empty() ? "The recording's files aren't on the disk yet. Wait for them before quitting?"
                                               : "The session isn't saved yet. Wait for it before quitting?";
  return {message, informative, {"Wait", "Quit Anyway"}, true};
}

void AppModel::flushAlignment() { alignmentQueue_->sync([] {}); }

// ---- Ticker -----------------------------------------------------------------------------

namespace {
float quantized(float x) { return static_cast<float>(std::round(static_cast<double>(x) * 40.0) / 40.0); }
}  // namespace

void AppModel::startTicker() {
  if (ticker_) ticker_->stop();
  ticker_ = std::make_unique<base::RepeatingTimer>(std::chrono::milliseconds(100), [this] { tick(); });
  ticker_->start();
}

void AppModel::tick() {
  const bool recording = phase_->kind == Phase::Kind::recording;
  capture::AudioInput* source = recording ? audio_.get() : monitor_.get();
  const double delay = phase_->kind == Phase::Kind::stopped ? 0.0
                       : companions_.liveSoundDelay   ? companions_.liveSoundDelay()
                                                      : 0.0;
  std::vector<float> levels;
  float overall = 0;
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
    if (std::trunc(clock_.get()) != std::trunc(s.duration().get())) s.setDuration(clock_.get());
    watchDisk();
    if (base::Date::now().sinceReferenceDate - lastAutosave_.sinceReferenceDate >= 5) save();
  }
  if (!unsaved_.empty()) retryUnsaved();
  // Quit waits for the files and the session within its bound.
  if (!quitWaiters_.empty()) quitWhenStopped();
}

// ---- Launch ---------------------------------------------------------------------------------

void AppModel::launch() {
  startTicker();
  if (role_ == Role::viewer) {
    call(companions_.startClientRoomViewer);
    return;
  }
  launchHost();
}

void AppModel::launchHost() {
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
  call(companions_.startClientRoomHost);
  refreshDevices();
  restartHeadphones();
  deviceObserver_ = capture::AudioInput::observeDeviceChanges([life = std::weak_ptr<Life>(life_)] {
    auto alive = life.lock();
    if (!alive || !alive->model) return;
    auto& m = *alive->model;
    m.outputDevices_.set(capture::AudioInput::outputDevices());
    if (m.role_ == Role::host && m.phase_->kind != Phase::Kind::recording) m.refreshDevices();
  });
  offerRestore();
  workQueue_->async([post = poster()] {
    const bool granted = capture::Readiness::micPermission();
    post([granted](AppModel& m) { m.afterPermission(granted); });
  });
}

void AppModel::afterPermission(bool granted) {
  micDenied_.set(!granted);
  micChecked_ = true;
  startMonitoring();
  call(companions_.setUpVideo);
  prepareModels();
}

void AppModel::prepareModels() {
  auto engine = speechEngine_ ? speechEngine_ : platform::SpeechEngine::current();
  modelWork_->async([engine, prepare = prepare_, post = poster()] {
    std::string locale = "en-US";
    try {
      locale = capture::Transcriber::preferredLocale(*engine);
    } catch (const std::exception&) {
    }
    post([locale](AppModel& m) { m.locale_ = locale; });
    try {
      auto progress = [post](const std::string& step, double fraction) {
        post([step, fraction](AppModel& m) {
          if (m.phase_->kind == Phase::Kind::preparing) m.phase_.set(Phase::preparing(step, fraction));
        });
      };
      Prepared prepared;
      if (prepare) {
        prepared = prepare(locale, progress);
      } else {
        // Each feature comes on, or is reported off, as soon as its own step
        // has ended, while a later step may still be downloading.
        std::shared_ptr<const voxlet::SortformerModels> speakerModels;
        std::size_t told = 0;
        auto stepEnded = [post, &speakerModels, &told](const capture::Readiness::Prepared& soFar) {
          if (soFar.speakerModels && !speakerModels) {
            speakerModels = std::make_shared<const voxlet::SortformerModels>(*soFar.speakerModels);
          }
          std::vector<Prepared::Off> failures;
          for (; told < soFar.failures.size(); ++told) {
            const auto& f = soFar.failures[told];
            failures.emplace_back(f.message(), f.details, f.step);
          }
          post([live = soFar.liveTranscription, models = speakerModels, failures](AppModel& m) {
            if (live) m.liveTranscription_ = true;
            if (models) m.speakerModels_ = models;
            // Nobody asked for these: each waits to be read while the studio
            // records without the feature.
            for (const auto& failure : failures) m.reportOff(failure);
          });
        };
        auto ready = capture::Readiness::prepareAll(locale, progress, *engine, stepEnded);
        prepared.speakerModels = speakerModels;
        for (const auto& f : ready.failures) {
          if (f.step == capture::Readiness::cleanupStep) prepared.speakerCleanupError = f.error;
        }
        prepared.liveTranscription = ready.liveTranscription;
        prepared.speakerCleanup = ready.speakerCleanup;
      }
      post([models = prepared.speakerModels, failuresList = prepared.failures, live = prepared.liveTranscription,
            cleanup = prepared.speakerCleanup, cleanupError = prepared.speakerCleanupError](AppModel& m) {
        m.speakerModels_ = models;
        m.liveTranscription_ = live;
        m.speakerCleanup_ = cleanup;
        if (!cleanup) m.speakerCleanupUnavailable_.set(speakerCleanupUnavailableText(cleanupError));
        m.modelsPrepared_ = true;
        if (m.phase_->kind == Phase::Kind::preparing) m.phase_.set(Phase::ready());
        for (const auto& failure : failuresList) m.reportOff(failure);
        m.preparationEnded();
      });
    } catch (const std::exception& e) {
      const std::string text =
          "Couldn't download the transcription models. Connect to the internet and relaunch.\n\n" + describe(e);
      post([text](AppModel& m) {
        m.modelsError_ = text;
        // A session restored at launch stays on screen: the failure is
        // reported instead of replacing the stopped phase.
        if (m.role_ == Role::host) {
          if (m.phase_->kind == Phase::Kind::stopped) {
            m.report(text);
          } else {
            m.phase_.set(Phase::failed(text));
          }
        }
        m.preparationEnded();
      });
    }
  });
}

void AppModel::preparationEnded() {
  // From here on, going to sleep interrupts a running recording.
  if (!sleepObserver_) {
    sleepObserver_ = std::make_unique<SleepWatch>([life = std::weak_ptr<Life>(life_)] {
      if (auto alive = life.lock(); alive && alive->model) alive->model->interrupt();
    }, sleepBusAddress_);
  }
  launchFinished_ = true;
}

void AppModel::willSleep() {
  later([](AppModel& m) { m.interrupt(); });
}

void AppModel::resumeHostInputs() {
  // A recording in progress keeps its session: the running capture goes on
  // feeding it and its folder.
  const auto k = phase_->kind;
  if (k != Phase::Kind::recording && k != Phase::Kind::interrupted) {
    showSession(std::make_shared<core::Session>(), std::nullopt);
    clock_.set(0);
    cleanup_.set(Cleanup{});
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
  call(companions_.refreshVideoDevices);
  call(companions_.startClientRoomHost);
  call(companions_.publishClientRoomFull);
  call(companions_.publishClientRoomSessions);
}

void AppModel::askWhereTodaysFilesGo() {
  const auto today = base::Date::now();
  const auto defaultName = core::ShootMaker::name(today);
  const auto templateFolder = shootTemplate_ ? *shootTemplate_ : core::ShootMaker::templateFolder();
  AppPrompts::FolderPanel panel;
  panel.prompt = "Make Shoot Here";
  std::error_code error;
  // Without the template on this computer the shoot is a new folder holding
  // only its sessions folder: the text says so rather than naming a template.
  panel.message = std::filesystem::is_directory(templateFolder, error)
                      ? "Where should today's files go? Name the shoot below: Corvel makes it there from 00_Example "
                        "Project (or opens it if it's already there)."
                      : "Where should today's files go? Name the shoot below: Corvel makes a new folder of that name "
                        "there, with a folder for its sessions inside (or opens it if it's already there).";
  panel.canCreateFolders = true;
  panel.nameLabel = "Shoot name:";
  panel.name = defaultName;
  if (auto parent = settings_->getString("shootParent")) {
    panel.directory = std::filesystem::path(*parent);
  } else {
    panel.directory = templateFolder.parent_path();
  }
  // A panel asked to open in a folder that is not there would open in the
  // program's working folder: the home folder is the better start.
  if (!std::filesystem::is_directory(*panel.directory, error)) {
    const char* home = std::getenv("HOME");
    panel.directory = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/");
  }
  const auto answer = prompts_->chooseFolder(panel);
  if (!answer) return;
  const auto name = core::ShootMaker::folderName(answer->name, today);
  try {
    const auto shoot = core::ShootMaker::make(answer->folder, name, templateFolder);
    setShootFolder(shoot);
    settings_->set("shootParent", answer->folder.string());
  } catch (const std::exception& e) {
    errorMessage_.set("Couldn't make " + name + " in " + answer->folder.filename().string() + ": " + describe(e) +
                      ". Sessions are saved in the last shoot folder.");
  }
}

void AppModel::offerRestore() {
  if (role_ != Role::host) return;
  const auto unfinished = store_.get()->unfinishedSessions();
  if (unfinished.empty()) return;
  const auto& folder = unfinished.front();
  core::SessionData data;
  try {
    data = store_.get()->load(folder);
  } catch (const std::exception&) {
    return;
  }
  // Nothing is written before the operator answers: a second crash while
  // the question is up, or "Not Now", leaves the offer for the next start.
  // What the question says comes from the files, not from what the
  // recording hoped to write.
  const auto cutOff = DiskAlerts::cutOff(folder, data);
  AppPrompts::Alert alert;
  alert.message = "Restore the unfinished session from " + folder.filename().string() + "?";
  alert.informative = "The app closed while recording. " + cutOff.told();
  alert.buttons = {"Restore", "Not Now"};
  if (prompts_->alert(alert) != 0) return;
  // The recording went on for up to one autosave after the last save: the
  // files hold that audio too, and playback reaches it. What they lack
  // stays with the session as its gaps.
  data.duration = cutOff.reach;
  data.mediaGaps = cutOff.gaps.empty() ? std::nullopt : std::optional(cutOff.gaps);
  data.isCompleted = true;
  showSession(std::make_shared<core::Session>(data), folder);
  clock_.set(data.duration);
  phase_.set(Phase::stopped());
  // Answered: the session is not offered again.
  writeSession(std::make_shared<const core::SessionData>(data), folder, false);
  if (const auto missing = cutOff.notSaved()) {
    report("restore", "Restored " + folder.filename().string() + " after the app closed while recording. " + *missing);
  }
  preparePlayback();
  writeAlignmentIfMissing(folder);
}

void AppModel::interrupt() {
  if (role_ != Role::host || phase_->kind != Phase::Kind::recording) return;
  audio_->pause();
  phase_.set(Phase::interrupted());
  speakingShown_ = speakingSent_;
  refreshDevices();
  save();
}

// ---- Sessions and the shoot folder --------------------------------------------------

void AppModel::setShootFolder(std::optional<std::filesystem::path> folder) {
  shootFolder_.set(folder);
  if (folder) {
    settings_->set("shootFolder", folder->string());
    store_.set(std::make_shared<const core::SessionStore>(core::SessionStore::forShoot(*folder)));
  } else {
    settings_->remove("shootFolder");
    store_.set(std::make_shared<const core::SessionStore>(defaultRoot_));
  }
  call(companions_.clientRoomShootChanged);
}

void AppModel::chooseShootFolder() {
  AppPrompts::FolderPanel panel;
  panel.prompt = "Use Shoot";
  panel.message = "Choose the shoot folder (made from 00_Example Project).";
  if (auto answer = prompts_->chooseFolder(panel)) setShootFolder(answer->folder);
}

bool AppModel::canOpenSession() const {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return false;
  if (operation_ != Operation::none) return false;
  return !(companions_.isSyncingFromCook && companions_.isSyncingFromCook());
}

void AppModel::openSession(const std::filesystem::path& folder) {
  if (!canOpenSession()) return;
  core::SessionData data;
  try {
    data = store_.get()->load(folder);
  } catch (const std::exception& e) {
    errorMessage_.set("Couldn't open that session: " + describe(e));
    return;
  }
  data.isCompleted = true;
  showSession(std::make_shared<core::Session>(data), folder);
  clock_.set(data.duration);
  cleanup_.set(Cleanup{});
  selectedWords_.set(std::nullopt);
  phase_.set(Phase::stopped());
  searchQuery_.set("");
  preparePlayback();
  call(companions_.publishClientRoomFull);
  call(companions_.publishClientRoomSessions);
  writeAlignmentIfMissing(folder);
}

void AppModel::openSessionFromFinder() {
  AppPrompts::FolderPanel panel;
  panel.message = "Choose a session folder";
  panel.directory = store_.get()->root();
  if (auto answer = prompts_->chooseFolder(panel)) openSession(answer->folder);
}

void AppModel::deleteAllRecordings() {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return;
  const auto recordings = store_.get()->recordings();
  if (recordings.empty()) {
    prompts_->alert({"There are no recordings to delete.", "", {"OK"}, false});
    return;
  }
  std::int64_t total = 0;
  for (const auto& r : recordings) total += r.bytes;
  const auto n = recordings.size();
  AppPrompts::Alert alert;
  alert.message = "Delete all " + std::to_string(n) + " recording" + (n == 1 ? "" : "s") + " (" + byteCount(total) + ")?";
  alert.informative =
      "The audio files move to the Trash; empty the Trash to free the space. Transcripts, notes and marks are kept, "
      "so sessions can still be exported. Clean Up Speakers needs the audio, so it won't be available for these "
      "sessions.";
  alert.buttons = {"Move to Trash", "Cancel"};
  alert.warning = true;
  if (prompts_->alert(alert) != 0) return;
  int failed = 0;
  for (const auto& r : recordings) {
    if (!moveToTrash(r.url)) ++failed;
  }
  if (failed > 0) {
    errorMessage_.set(std::to_string(failed) + " recording" + (failed == 1 ? "" : "s") +
                      " couldn't be moved to the Trash.");
  }
}

void AppModel::resetSessionForViewer() {
  showSession(std::make_shared<core::Session>(), std::nullopt, false);
  clock_.set(0);
  cleanup_.set(Cleanup{});
  selectedWords_.set(std::nullopt);
  searchQuery_.set("");
  activeStrip_.set(std::nullopt);
  panelStrip_.set(std::nullopt);
  panelSwitcher_ = core::PanelSwitcher{};
}

// ---- Notes -------------------------------------------------------------------------------

double AppModel::anchorTime() const {
  const auto k = phase_->kind;
  if (k == Phase::Kind::recording || k == Phase::Kind::interrupted) return audio_ ? audio_->clock() : clock_.get();
  if (k == Phase::Kind::stopped) return player_ ? player_->currentTime() : playhead_.get();
  return clock_.get();
}

double AppModel::noteClock() const {
  if (phase_->kind == Phase::Kind::stopped && player_) return player_->currentTime();
  return clock_.get();
}

void AppModel::addNote(const std::string& text) {
  if (!canEditDuringSession()) return;
  submitNote(text, anchorTime());
}

bool AppModel::submitNote(const std::string& text, double anchorTime) {
  if (role_ == Role::viewer) return false;
  const auto first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return true;
  const auto last = text.find_last_not_of(" \t\n\r\v\f");
  const auto note = session_.get()->addNote(text.substr(first, last - first + 1), anchorTime, std::nullopt,
                                            std::nullopt, base::Uuid::random());
  save();
  if (const auto kind = core::Citation::kindForNote(note.text)) lookUp(*kind, note);
  return true;
}

bool AppModel::canChangeNote(const core::Note&) const { return role_ != Role::viewer; }

void AppModel::changeNoteText(const core::Note& note, const std::string& text) {
  if (!canChangeNote(note)) return;
  session_.get()->editNote(note.id, text);
  save();
}

void AppModel::removeNote(const core::Note& note) {
  if (!canChangeNote(note)) return;
  session_.get()->deleteNote(note.id);
  save();
}

}  // namespace corvel::app
