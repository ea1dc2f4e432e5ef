// The application model's flows: the components in flows/ made and handed
// what they borrow of the model, through the hooks made here, and the
// components themselves for the views. The operations that forward to them
// are in the files beside this one: video, transcript and export.
#include <algorithm>
#include <stdexcept>

#include "src/app/app_model_flows.h"
#include "src/base/settings_store.h"
#include "src/capture/audio_input.h"
#include "src/core/session/session.h"

namespace corvel::app {
namespace {

// Stands behind citation lookups until the assistant's client is set.
class KeylessLookup final : public CitationLookup {
 public:
  // Throws whatever the citation, so a lookup made too early fails with a message that tells the
  // user what to do. The citation flow thus has a lookup object from the start and needs no null
  // pointer for the time before setCitationLookup.
  base::Json run(core::Citation::Kind, const std::string&) override {
    throw std::runtime_error("Add your Claude API key in File ▸ Settings…");
  }
};

// Translates the model's phase into the flows' own enum, one case for each kind listed. There is
// no default case, so a compiler that warns about unhandled enumerators can point out a newly
// added kind.
FlowPhase flowPhase(AppModel::Phase::Kind kind) {
  switch (kind) {
    case AppModel::Phase::Kind::preparing: return FlowPhase::preparing;
    case AppModel::Phase::Kind::failed: return FlowPhase::failed;
    case AppModel::Phase::Kind::ready: return FlowPhase::ready;
    case AppModel::Phase::Kind::recording: return FlowPhase::recording;
    case AppModel::Phase::Kind::interrupted: return FlowPhase::interrupted;
    case AppModel::Phase::Kind::stopped: return FlowPhase::stopped;
  }
  // Reached only by a value outside the cases above.
  return FlowPhase::preparing;
}

}  // namespace

// The model as the improved transcript reaches it.
class AppModel::Flows::ImproveHooks final : public ImproveModel {
 public:
  // Keeps a reference to the model, which must outlive this object, and its own copy of the hooks.
  ImproveHooks(AppModel& model, ModelHooks hooks) : model_(model), hooks_(std::move(hooks)) {}
  bool isStopped() const override { return model_.phase()->kind == AppModel::Phase::Kind::stopped; }
  std::optional<std::filesystem::path> folder() const override { return model_.folder().get(); }
  std::shared_ptr<core::Session> session() const override { return model_.session().get(); }
  std::vector<core::ChannelStrip> strips() const override { return model_.strips().get(); }
  // Hands out a reference to the store the model holds now, so a store must be set, and the
  // reference should not be kept across a change of store.
  const core::SessionStore& store() const override { return *model_.store().get(); }
  void save() override { model_.save(); }
  // Companion callbacks are looked up on each call, so one set after wiring is still found, and
  // one never set is skipped.
  void publishClientRoomFull() override { call(model_.companions().publishClientRoomFull); }
  void publishClientRoomSessions() override { call(model_.companions().publishClientRoomSessions); }
  // Ends in the same companion callback as publishClientRoomSessions, by way of the hook made in
  // flowHooks().
  void clientRoomFilesChanged() override { hooks_.clientRoomFilesChanged(); }
  void setErrorMessage(const std::string& message) override { model_.setErrorMessage(message); }
  void report(const std::string& text) override { model_.report(text); }
  void report(const std::string& text, const std::string& details) override {
    // Without details the plain one-argument report is enough; with them the text goes out under
    // "improve".
    if (details.empty()) return model_.report(text);
    model_.report("improve", text, false, details);
  }
  void writeStored(const std::filesystem::path& folder, std::function<void()> work) override {
    model_.writeStored(folder, std::move(work));
  }
  std::optional<std::string> improveStatus() const override { return model_.improveStatus().get(); }
  void setImproveStatus(std::optional<std::string> status) override { model_.setImproveStatus(std::move(status)); }
  void setImproveProgress(std::optional<double> progress) override { model_.setImproveProgress(progress); }

 private:
  static void call(const std::function<void()>& f) {
    // Calling an empty std::function throws std::bad_function_call, so an unset callback has to be
    // tested first.
    if (f) f();
  }
  AppModel& model_;
  ModelHooks hooks_;
};

// The video capture's callbacks run until the video flow is gone; the
// line-up capture it feeds goes after it.
AppModel::Flows::~Flows() {
  // The session video was built on the video flow's playback hub, so it goes before the flow that
  // owns the hub. The three resets run in the reverse of the order in which wireFlows() makes
  // them, and before the other members are destroyed, so the frame lock and sink still exist while
  // the video flow shuts down.
  sessionVideo.reset();
  video.reset();
  lineUp.reset();
}

// Builds a fresh set of hooks on each call. The lambdas hold the model's pointer and read its
// fields when called, not when made, so a flow sees the current session, folder and phase. The
// model must therefore outlive whatever holds the hooks.
ModelHooks AppModel::flowHooks() {
  ModelHooks h;
  h.session = [this] { return session_.get(); };
  h.folder = [this] { return folder_.get(); };
  // Returns a copy of the store, since a lambda without a declared return type returns by value.
  h.store = [this] { return *store_.get(); };
  h.phase = [this] { return flowPhase(phase_->kind); };
  h.isViewer = [this] { return role_ == Role::viewer; };
  h.save = [this] { save(); };
  h.setErrorMessage = [this](std::string message) { setErrorMessage(std::move(message)); };
  // nullopt means only that running out of files is not the reason; the caller has to explain
  // other failures itself.
  h.whyNoFile = [](const std::filesystem::path& folder) -> std::optional<std::string> {
    if (DiskAlerts::holdsNoMoreFiles(folder)) return DiskAlerts::noMoreFiles;
    return std::nullopt;
  };
  h.report = [this](std::string text) { report(std::move(text)); };
  h.inform = [this](std::string message) { prompts_->alert({std::move(message), "", {"OK"}, false}); };
  h.clientRoomFilesChanged = [this] {
    if (companions_->publishClientRoomSessions) companions_->publishClientRoomSessions();
  };
  h.strips = [this] { return strips_.get(); };
  h.setStrips = [this](std::vector<core::ChannelStrip> strips) { strips_.set(std::move(strips)); };
  h.saveStrips = [this] { saveStrips(); };
  h.stripName = [this](int strip) { return stripName(strip); };
  h.clock = [this] { return clock_.get(); };
  h.hasPlayer = [this] { return hasPlayer(); };
  h.hasVideoPlayer = [this] { return hasVideoPlayer(); };
  h.seekVideoToPlayhead = [this] {
    // The hooks are handed out in wireVideo(), before the session video exists, so it may still be
    // null here.
    if (flows_->sessionVideo) flows_->sessionVideo->showAt(playhead_.get());
  };
  // An unset streamsPast counts as false.
  h.streamsPast = [this] { return streamsPast && streamsPast(); };
  h.seek = [this](double to) { seek(to); };
  h.isPlaying = [this] { return isPlaying_.get(); };
  h.preparePlayback = [this] { preparePlayback(); };
  h.selectedWords = [this] { return selectedWords_.get(); };
  // The random id makes two requests for the same word different values, so a repeated request can
  // be told from the one before it. The citation highlight below does the same.
  h.requestScroll = [this](std::int64_t word) { scrollRequest_.set(ScrollRequest{word, base::Uuid::random()}); };
  h.requestHighlight = [this](const base::Uuid& id) {
    highlightedCitation_.set(CitationHighlight{id, base::Uuid::random()});
  };
  h.addCitationLookups = [this](int delta) { citationLookups_.set(citationLookups_.get() + delta); };
  // The return type is spelled out because the lambda would otherwise return a copy of the
  // settings store instead of the model's own.
  h.settings = [this]() -> base::SettingsStore& { return *settings_; };
  return h;
}

// Makes the flows in the order they depend on each other. flows_ comes first because the hooks
// reach through it, video comes before the session video that uses its hub, and the recording
// callbacks come last because they take pointers into the finished video and line-up flows.
void AppModel::wireFlows() {
  flows_ = std::make_shared<Flows>();
  const auto hooks = flowHooks();
  wireVideo(hooks);
  wireSessionVideo(hooks);
  wireTranscriptFlows(hooks);
  wireCleanup(hooks);
  flows_->exports = std::make_unique<ExportFlow>(hooks, flows_->desktop);
  flows_->photos = std::make_unique<StripPhotos>(hooks);
  wireImprovedTranscript(hooks);
  wireRecordingVideo();
}

// The line-up and video flows need each other. The line-up is made first because the video flow
// takes its capture at construction; the line-up reaches the video through lambdas that look up
// flows_->video when called. Those lambdas must not run before the video flow is made at the end,
// as the pointer is null until then.
void AppModel::wireVideo(const ModelHooks& hooks) {
  auto& f = *flows_;
  LineUpHooks lineUpHooks;
  lineUpHooks.monitorExists = [this] { return isMonitoring(); };
  lineUpHooks.videoActive = [this] { return flows_->video->videoActive().get(); };
  lineUpHooks.currentArrangement = [this] { return flows_->video->currentArrangement(); };
  lineUpHooks.selectedVideoDeviceID = [this] { return flows_->video->selectedVideoDeviceID().get(); };
  lineUpHooks.storedVideoTrim = [this] { return flows_->video->storedVideoTrim().get(); };
  lineUpHooks.updateHeadphoneDelay = [this] { updateHeadphoneDelay(); };
  f.lineUp = std::make_unique<LineUpFlow>(hooks, lineUpHooks);

  VideoHooks videoHooks;
  videoHooks.endLineUp = [this] { flows_->lineUp->endLineUp(); };
  videoHooks.refreshLineUp = [this] { flows_->lineUp->refreshLineUp(); };
  videoHooks.updateHeadphoneDelay = [this] { updateHeadphoneDelay(); };
  videoHooks.updateViewerPanel = [this] {
    if (companions_->updateViewerPanel) companions_->updateViewerPanel();
  };
  videoHooks.showArrangeCameras = [this] { return showArrangeCameras_.get(); };
  videoHooks.panelStrip = [this] { return panelStrip_.get(); };
  // Captures a plain pointer to the flows, since a shared one stored inside the video flow would
  // make Flows keep itself alive. Flows' destructor ends the video flow before the lock and the
  // sink go.
  videoHooks.viewerFrame = [flows = &f](const platform::VideoFrame& frame, double host, double frameRate) {
    std::shared_ptr<const LiveFrameSink> sink;
    {
      // The lock covers only the copying of the pointer. The frame is delivered after its release,
      // so a slow sink doesn't hold up whoever replaces it, and the copy keeps the sink alive
      // through the call even if it is replaced meanwhile.
      std::lock_guard guard(flows->liveFrameLock);
      sink = flows->liveFrameSink;
    }
    if (sink) (*sink)(frame, host, frameRate);
  };
  f.video = std::make_unique<VideoFlow>(hooks, videoHooks, f.lineUp->lineUpCapture());
}

void AppModel::wireSessionVideo(const ModelHooks& hooks) {
  auto& f = *flows_;
  // The reference video of an opened session follows the playhead (ticks
  // while playing, and seeks).
  f.sessionVideo = std::make_unique<SessionVideo>(hooks, f.video->playbackHub());
  // Subscribed after the session video is made, because the callback uses it without a null test.
  f.playhead = playhead_.subscribe([this] {
    if (flows_->sessionVideo->isOpen()) flows_->sessionVideo->showAt(playhead_.get());
  });
  // Whether the live preview is on screen follows the phase and the opened
  // session's player; the relay that feeds it follows both.
  companions_->preparedPlayback = [this] {
    // The player is prepared first, so that the relay update sees the new state; the teardown
    // below keeps the same order.
    flows_->sessionVideo->prepare();
    flows_->video->updateFrameRelay();
  };
  companions_->toreDownPlayback = [this] {
    flows_->sessionVideo->teardown();
    flows_->video->updateFrameRelay();
  };
  f.phase = phase_.subscribe([this] { flows_->video->updateFrameRelay(); });
}

void AppModel::wireTranscriptFlows(const ModelHooks& hooks) {
  auto& f = *flows_;
  f.cookSync = std::make_unique<CookSyncFlow>(
      hooks, nullptr, [this](const std::filesystem::path& folder, const core::CookMark& cook, std::function<void()> done) {
        writeAlignment(folder, cook, std::move(done));
      });
  f.search = std::make_unique<SearchFlow>(hooks);
  // The search flow exists before the subscription that forwards each query to it.
  f.searchQuery = searchQuery_.subscribe([this] { flows_->search->queryChanged(searchQuery_.get()); });
  f.edits = std::make_unique<EditFlow>(hooks);
  f.citations = std::make_unique<CitationFlow>(hooks, std::make_shared<KeylessLookup>());
}

// Gives the cleanup flow its state as functions over the single cleanup_ observable, so the flow
// and the views share one value and the flow keeps no second copy to fall out of step.
void AppModel::wireCleanup(const ModelHooks& hooks) {
  CleanupState cleanupState;
  cleanupState.isRunning = [this] { return cleanup_->kind == Cleanup::Kind::running; };
  cleanupState.undo = [this]() -> std::optional<core::SessionData> {
    // An undo is offered only after a finished cleanup that kept its earlier data; while one is
    // running the answer is nullopt.
    if (cleanup_->kind != Cleanup::Kind::done || !cleanup_->undo) return std::nullopt;
    return *cleanup_->undo;
  };
  // The empty last field drops the undo data of an earlier cleanup when a new one starts, and
  // again on each progress update.
  cleanupState.setRunning = [this](double progress) { cleanup_.set(Cleanup{Cleanup::Kind::running, progress, {}}); };
  cleanupState.setDone = [this](core::SessionData undo) {
    // The earlier session is held by a shared pointer to const, so copies of the Cleanup value
    // share one snapshot instead of copying the session.
    cleanup_.set(Cleanup{Cleanup::Kind::done, 0, std::make_shared<const core::SessionData>(std::move(undo))});
  };
  cleanupState.setIdle = [this] { cleanup_.set(Cleanup{}); };
  flows_->cleanup = std::make_unique<CleanupFlow>(hooks, cleanupState);
}

void AppModel::wireImprovedTranscript(const ModelHooks& hooks) {
  auto& f = *flows_;
  // Made first and kept in Flows, because the improved transcript is handed it by reference.
  f.improveHooks = std::make_unique<Flows::ImproveHooks>(*this, hooks);
  f.improved = std::make_unique<ImprovedTranscript>(*f.improveHooks, loadRecognizer_);
  companions_->startImproving = [this](const std::filesystem::path& folder) {
    flows_->improved->improveAfterRecording(folder);
  };
}

// Fills in the companion callbacks through which recording drives the video and line-up flows.
// Most look the flow up through flows_ at each call, but the sync meter, camera and line-up
// capture are taken as raw pointers here. If either flow were ever rebuilt, this would have to run
// again.
void AppModel::wireRecordingVideo() {
  auto& f = *flows_;
  // What the recording road asks of the video side.
  companions_->setUpVideo = [this] { flows_->video->setUpVideo(); };
  companions_->refreshVideoDevices = [this] { flows_->video->refreshVideoDevices(); };
  companions_->endLineUp = [this] { flows_->lineUp->endLineUp(); };
  companions_->updateFrameRelay = [this] { flows_->video->updateFrameRelay(); };
  companions_->refreshLineUp = [this] { flows_->lineUp->refreshLineUp(); };
  companions_->liveSoundDelay = [this] { return flows_->lineUp->liveSync().soundDelay; };
  capture::SyncMeter* meter = &f.video->syncMeter();
  companions_->syncMeterFeed = [meter](std::span<const float> samples, double rate, double host) {
    meter->feedMic(samples, rate, host);
  };
  companions_->lineUpMaxDelay = [this](const std::vector<int>& strips) -> std::optional<double> {
    // Without a line-up there is no delay to give, so the answer is nullopt, not zero.
    const auto& lineUp = flows_->lineUp->lineUp().get();
    return lineUp ? lineUp->maxDelay(strips) : std::nullopt;
  };
  companions_->lineUpIsSaved = [this] { return flows_->lineUp->lineUp().get().has_value(); };
  companions_->showsLiveVideo = [this] { return flows_->video->showsLiveVideo(); };
  companions_->storedVideoTrim = [this] { return flows_->video->storedVideoTrim().get(); };
  companions_->isSyncingFromCook = [this] { return flows_->cookSync->isSyncingFromCook().get(); };
  companions_->startVideoRecording = [this](const std::filesystem::path& folder) {
    // Remembers the line-up as it stands when recording starts, so that later changes to it don't
    // alter how this movie is synchronised.
    flows_->recordingLineUp = flows_->lineUp->lineUp().get();
    flows_->video->startVideoRecording(folder, highPerformance_.get());
  };
  companions_->videoDiskState = [this]() -> std::optional<MediaState> {
    const auto health = flows_->video->videoCapture().diskHealth();
    // nullopt stands for nothing to report: no stall error and no picture lost or given way.
    if (health.stallError == 0 && health.picturesLost == 0 && health.picturesGivenWay == 0) return std::nullopt;
    // Turns picture counts into seconds. At 30 pictures a second, 60 lost ones make 2 seconds. The
    // floor of 1 prevents a division by zero when no rate is known; 5 lost pictures then count as
    // 5 seconds.
    const double rate = std::max(health.frameRate, 1.0);
    // Pictures given way to the sound are the movie's loss to a slow disk:
    // they give way only to a sound writer its disk holds back.
    return MediaState{core::SessionStore::videoFile, true, health.stallError,
                      static_cast<double>(health.picturesLost) / rate,
                      static_cast<double>(health.picturesGivenWay) / rate, 0, std::nullopt,
                      health.picturesGivenWay > 0};
  };
  capture::VideoCapture* camera = &flows_->video->videoCapture();
  companions_->keepVideoInPlace = [camera] { return camera->keepInPlace(); };
  companions_->recordsVideo = [this] { return flows_->video->recordsVideo(); };
  companions_->endVideoRecording = [this](double endHost,
                                         std::function<void(std::function<capture::MovieFinished()>)> movieEnded) {
    flows_->video->endVideoRecording(endHost, std::move(movieEnded));
  };
  companions_->noteRecordingVideoSync = [this] {
    // Without audio the flow gets an empty sync map and no start time. The remembered line-up is
    // only read here, since finishing the recording still needs it.
    flows_->video->noteRecordingSync(audio_ ? audio_->syncMap() : core::SyncMap{},
                                     audio_ ? audio_->startHostSeconds() : std::nullopt, flows_->recordingLineUp);
  };
  companions_->videoSyncDue = [this] {
    // Due only once the audio has a start time on the host clock; audio_ is tested before it is
    // dereferenced.
    return flows_->video->recordingSyncDue() && audio_ && audio_->startHostSeconds().has_value();
  };
  companions_->finishVideoRecording = [this](std::function<void(VideoFlow::MovieJob)> done) {
    // Reads the sync map and start time at the moment of the call, so audio_ must still be there
    // for the movie to get them.
    flows_->video->finishVideoRecording(audio_ ? audio_->syncMap() : core::SyncMap{},
                                        audio_ ? audio_->startHostSeconds() : std::nullopt,
                                        std::exchange(flows_->recordingLineUp, std::nullopt), std::move(done));
  };
  capture::LineUpCapture* lineUpCapture = &f.lineUp->lineUpCapture();
  // The spans only borrow the samples, so the caller's buffers must stay valid for the whole call;
  // the same goes for the channels below.
  companions_->lineUpAudio = [lineUpCapture](std::span<const float> samples, double rate, double host) {
    lineUpCapture->addAudio(samples, rate, host);
  };
  companions_->lineUpChannels = [lineUpCapture](std::span<const std::span<const float>> channels, double rate,
                                               double host) { lineUpCapture->addChannels(channels, rate, host); };
}

// These accessors dereference without a test, so wireFlows() must have run before any of them is
// used.
VideoFlow& AppModel::video() { return *flows_->video; }
LineUpFlow& AppModel::lineUpFlow() { return *flows_->lineUp; }
CookSyncFlow& AppModel::cookSync() { return *flows_->cookSync; }
SearchFlow& AppModel::search() { return *flows_->search; }
ExportFlow& AppModel::exports() { return *flows_->exports; }
StripPhotos& AppModel::stripPhotos() { return *flows_->photos; }
// Replaces the stand-by lookup that only throws.
void AppModel::setCitationLookup(std::shared_ptr<CitationLookup> lookup) {
  flows_->citations->setLookup(std::move(lookup));
}
void AppModel::setDesktop(std::shared_ptr<Desktop> desktop) {
  flows_->desktop = desktop;
  // The export flow takes its desktop at construction, so a new desktop means a new flow. Alert
  // state in the old flow goes with it, and references from exports() or exportAlert() have to be
  // fetched again afterwards.
  flows_->exports = std::make_unique<ExportFlow>(flowHooks(), std::move(desktop));
}

std::shared_ptr<const PhotoImage> AppModel::photo(int strip) { return flows_->photos->photo(strip); }
void AppModel::setPhoto(const std::filesystem::path& url, int strip) { flows_->photos->setPhoto(url, strip); }
void AppModel::removePhoto(int strip) { flows_->photos->removePhoto(strip); }

}  // namespace corvel::app
