// The application model's video, line-up, cook sync, search, edit, citation,
// clean-up, export and photo operations: each forwards to its component in
// flows/, which borrows the model's state through the hooks made here.
#include <algorithm>
#include <stdexcept>

#include "src/app/app_model.h"
#include "src/app/flows/citation_flow.h"
#include "src/app/flows/cleanup_flow.h"
#include "src/app/flows/cook_sync_flow.h"
#include "src/app/flows/edit_flow.h"
#include "src/app/flows/line_up_flow.h"
#include "src/app/flows/search_flow.h"
#include "src/app/flows/session_video.h"
#include "src/app/flows/strip_photos.h"
#include "src/app/flows/video_flow.h"
#include "src/app/notes/improved_transcript.h"
#include "src/base/settings_store.h"
#include "src/capture/audio_input.h"
#include "src/core/session/session.h"

namespace corvel::app {
namespace {

// Stands behind citation lookups until the assistant's client is set.
class KeylessLookup final : public CitationLookup {
 public:
  base::Json run(core::Citation::Kind, const std::string&) override {
    throw std::runtime_error("Add your Claude API key in File ▸ Settings…");
  }
};

// The model as the improved transcript reaches it.
class ImproveHooks final : public ImproveModel {
 public:
  ImproveHooks(AppModel& model, ModelHooks hooks) : model_(model), hooks_(std::move(hooks)) {}
  bool isStopped() const override { return model_.phase()->kind == AppModel::Phase::Kind::stopped; }
  std::optional<std::filesystem::path> folder() const override { return model_.folder().get(); }
  std::shared_ptr<core::Session> session() const override { return model_.session().get(); }
  std::vector<core::ChannelStrip> strips() const override { return model_.strips().get(); }
  const core::SessionStore& store() const override { return *model_.store().get(); }
  void save() override { model_.save(); }
  void publishClientRoomFull() override { call(model_.companions().publishClientRoomFull); }
  void publishClientRoomSessions() override { call(model_.companions().publishClientRoomSessions); }
  void clientRoomFilesChanged() override { hooks_.clientRoomFilesChanged(); }
  void setErrorMessage(const std::string& message) override { model_.setErrorMessage(message); }
  void report(const std::string& text) override { model_.report(text); }
  void report(const std::string& text, const std::string& details) override {
    if (details.empty()) return model_.report(text);
    model_.report("improve", text, false, details);
  }
  std::optional<std::string> improveStatus() const override { return model_.improveStatus().get(); }
  void setImproveStatus(std::optional<std::string> status) override { model_.setImproveStatus(std::move(status)); }
  void setImproveProgress(std::optional<double> progress) override { model_.setImproveProgress(progress); }

 private:
  static void call(const std::function<void()>& f) {
    if (f) f();
  }
  AppModel& model_;
  ModelHooks hooks_;
};

FlowPhase flowPhase(AppModel::Phase::Kind kind) {
  switch (kind) {
    case AppModel::Phase::Kind::preparing: return FlowPhase::preparing;
    case AppModel::Phase::Kind::failed: return FlowPhase::failed;
    case AppModel::Phase::Kind::ready: return FlowPhase::ready;
    case AppModel::Phase::Kind::recording: return FlowPhase::recording;
    case AppModel::Phase::Kind::interrupted: return FlowPhase::interrupted;
    case AppModel::Phase::Kind::stopped: return FlowPhase::stopped;
  }
  return FlowPhase::preparing;
}

}  // namespace

struct AppModel::Flows {
  std::shared_ptr<Desktop> desktop = Desktop::system();
  std::unique_ptr<LineUpFlow> lineUp;
  std::unique_ptr<VideoFlow> video;
  std::unique_ptr<SessionVideo> sessionVideo;
  std::unique_ptr<CookSyncFlow> cookSync;
  std::unique_ptr<SearchFlow> search;
  std::unique_ptr<EditFlow> edits;
  std::unique_ptr<CitationFlow> citations;
  std::unique_ptr<CleanupFlow> cleanup;
  std::unique_ptr<ExportFlow> exports;
  std::unique_ptr<StripPhotos> photos;
  std::unique_ptr<ImproveHooks> improveHooks;
  std::unique_ptr<ImprovedTranscript> improved;
  // The line-up in force for the recording in progress.
  std::optional<core::LineUp> recordingLineUp;
  base::Subscription searchQuery;
  base::Subscription playhead;
  base::Subscription phase;
  // Where the live picture goes for the viewers; read on the capture queue.
  std::mutex liveFrameLock;
  std::shared_ptr<const LiveFrameSink> liveFrameSink;

  // The video capture's callbacks run until the video flow is gone; the
  // line-up capture it feeds goes after it.
  ~Flows() {
    sessionVideo.reset();
    video.reset();
    lineUp.reset();
  }
};

ModelHooks AppModel::flowHooks() {
  ModelHooks h;
  h.session = [this] { return session_.get(); };
  h.folder = [this] { return folder_.get(); };
  h.store = [this] { return *store_.get(); };
  h.phase = [this] { return flowPhase(phase_->kind); };
  h.isViewer = [this] { return role_ == Role::viewer; };
  h.save = [this] { save(); };
  h.setErrorMessage = [this](std::string message) { setErrorMessage(std::move(message)); };
  h.report = [this](std::string text) { report(std::move(text)); };
  h.inform = [this](std::string message) { prompts_->alert({std::move(message), "", {"OK"}, false}); };
  h.clientRoomFilesChanged = [this] {
    if (companions_.publishClientRoomSessions) companions_.publishClientRoomSessions();
  };
  h.strips = [this] { return strips_.get(); };
  h.setStrips = [this](std::vector<core::ChannelStrip> strips) { strips_.set(std::move(strips)); };
  h.saveStrips = [this] { saveStrips(); };
  h.stripName = [this](int strip) { return stripName(strip); };
  h.clock = [this] { return clock_.get(); };
  h.hasPlayer = [this] { return hasPlayer(); };
  h.hasVideoPlayer = [this] { return hasVideoPlayer(); };
  h.seekVideoToPlayhead = [this] {
    if (flows_->sessionVideo) flows_->sessionVideo->showAt(playhead_.get());
  };
  h.streamsPast = [this] { return streamsPast && streamsPast(); };
  h.seek = [this](double to) { seek(to); };
  h.isPlaying = [this] { return isPlaying_.get(); };
  h.preparePlayback = [this] { preparePlayback(); };
  h.selectedWords = [this] { return selectedWords_.get(); };
  h.requestScroll = [this](std::int64_t word) { scrollRequest_.set(ScrollRequest{word, base::Uuid::random()}); };
  h.requestHighlight = [this](const base::Uuid& id) {
    highlightedCitation_.set(CitationHighlight{id, base::Uuid::random()});
  };
  h.addCitationLookups = [this](int delta) { citationLookups_.set(citationLookups_.get() + delta); };
  h.settings = [this]() -> base::SettingsStore& { return *settings_; };
  return h;
}

void AppModel::wireFlows() {
  flows_ = std::make_shared<Flows>();
  auto& f = *flows_;
  const auto hooks = flowHooks();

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
    if (companions_.updateViewerPanel) companions_.updateViewerPanel();
  };
  videoHooks.showArrangeCameras = [this] { return showArrangeCameras_.get(); };
  videoHooks.panelStrip = [this] { return panelStrip_.get(); };
  videoHooks.viewerFrame = [flows = &f](const platform::VideoFrame& frame, double host, double frameRate) {
    std::shared_ptr<const LiveFrameSink> sink;
    {
      std::lock_guard guard(flows->liveFrameLock);
      sink = flows->liveFrameSink;
    }
    if (sink) (*sink)(frame, host, frameRate);
  };
  f.video = std::make_unique<VideoFlow>(hooks, videoHooks, f.lineUp->lineUpCapture());

  // The reference video of an opened session follows the playhead (ticks
  // while playing, and seeks).
  f.sessionVideo = std::make_unique<SessionVideo>(hooks, f.video->playbackHub());
  f.playhead = playhead_.subscribe([this] {
    if (flows_->sessionVideo->isOpen()) flows_->sessionVideo->showAt(playhead_.get());
  });
  // Whether the live preview is on screen follows the phase and the opened
  // session's player; the relay that feeds it follows both.
  companions_.preparedPlayback = [this] {
    flows_->sessionVideo->prepare();
    flows_->video->updateFrameRelay();
  };
  companions_.toreDownPlayback = [this] {
    flows_->sessionVideo->teardown();
    flows_->video->updateFrameRelay();
  };
  f.phase = phase_.subscribe([this] { flows_->video->updateFrameRelay(); });

  f.cookSync = std::make_unique<CookSyncFlow>(
      hooks, nullptr, [this](const std::filesystem::path& folder, const core::CookMark& cook, std::function<void()> done) {
        writeAlignment(folder, cook, std::move(done));
      });
  f.search = std::make_unique<SearchFlow>(hooks);
  f.searchQuery = searchQuery_.subscribe([this] { flows_->search->queryChanged(searchQuery_.get()); });
  f.edits = std::make_unique<EditFlow>(hooks);
  f.citations = std::make_unique<CitationFlow>(hooks, std::make_shared<KeylessLookup>());

  CleanupState cleanupState;
  cleanupState.isRunning = [this] { return cleanup_->kind == Cleanup::Kind::running; };
  cleanupState.undo = [this]() -> std::optional<core::SessionData> {
    if (cleanup_->kind != Cleanup::Kind::done || !cleanup_->undo) return std::nullopt;
    return *cleanup_->undo;
  };
  cleanupState.setRunning = [this](double progress) { cleanup_.set(Cleanup{Cleanup::Kind::running, progress, {}}); };
  cleanupState.setDone = [this](core::SessionData undo) {
    cleanup_.set(Cleanup{Cleanup::Kind::done, 0, std::make_shared<const core::SessionData>(std::move(undo))});
  };
  cleanupState.setIdle = [this] { cleanup_.set(Cleanup{}); };
  f.cleanup = std::make_unique<CleanupFlow>(hooks, cleanupState);
  f.exports = std::make_unique<ExportFlow>(hooks, f.desktop);
  f.photos = std::make_unique<StripPhotos>(hooks);
  f.improveHooks = std::make_unique<ImproveHooks>(*this, hooks);
  f.improved = std::make_unique<ImprovedTranscript>(*f.improveHooks, loadRecognizer_);
  companions_.startImproving = [this](const std::filesystem::path& folder) {
    flows_->improved->improveAfterRecording(folder);
  };

  // What the recording road asks of the video side.
  companions_.setUpVideo = [this] { flows_->video->setUpVideo(); };
  companions_.refreshVideoDevices = [this] { flows_->video->refreshVideoDevices(); };
  companions_.endLineUp = [this] { flows_->lineUp->endLineUp(); };
  companions_.updateFrameRelay = [this] { flows_->video->updateFrameRelay(); };
  companions_.refreshLineUp = [this] { flows_->lineUp->refreshLineUp(); };
  companions_.liveSoundDelay = [this] { return flows_->lineUp->liveSync().soundDelay; };
  capture::SyncMeter* meter = &f.video->syncMeter();
  companions_.syncMeterFeed = [meter](std::span<const float> samples, double rate, double host) {
    meter->feedMic(samples, rate, host);
  };
  companions_.lineUpMaxDelay = [this](const std::vector<int>& strips) -> std::optional<double> {
    const auto& lineUp = flows_->lineUp->lineUp().get();
    return lineUp ? lineUp->maxDelay(strips) : std::nullopt;
  };
  companions_.lineUpIsSaved = [this] { return flows_->lineUp->lineUp().get().has_value(); };
  companions_.showsLiveVideo = [this] { return flows_->video->showsLiveVideo(); };
  companions_.storedVideoTrim = [this] { return flows_->video->storedVideoTrim().get(); };
  companions_.isSyncingFromCook = [this] { return flows_->cookSync->isSyncingFromCook().get(); };
  companions_.startVideoRecording = [this](const std::filesystem::path& folder) {
    flows_->recordingLineUp = flows_->lineUp->lineUp().get();
    flows_->video->startVideoRecording(folder, highPerformance_.get());
  };
  companions_.videoDiskState = [this]() -> std::optional<MediaState> {
    const auto health = flows_->video->videoCapture().diskHealth();
    if (health.stallError == 0 && health.picturesLost == 0) return std::nullopt;
    return MediaState{core::SessionStore::videoFile, true, health.stallError,
                      static_cast<double>(health.picturesLost) / std::max(health.frameRate, 1.0), 0, 0, std::nullopt};
  };
  companions_.endVideoRecording = [this](double endHost,
                                         std::function<void(std::function<capture::MovieFinished()>)> movieEnded) {
    flows_->video->endVideoRecording(endHost, std::move(movieEnded));
  };
  companions_.finishVideoRecording = [this](std::function<void(VideoFlow::MovieJob)> done) {
    flows_->video->finishVideoRecording(audio_ ? audio_->syncMap() : core::SyncMap{},
                                        audio_ ? audio_->startHostSeconds() : std::nullopt,
                                        std::exchange(flows_->recordingLineUp, std::nullopt), std::move(done));
  };
  capture::LineUpCapture* lineUpCapture = &f.lineUp->lineUpCapture();
  companions_.lineUpAudio = [lineUpCapture](std::span<const float> samples, double rate, double host) {
    lineUpCapture->addAudio(samples, rate, host);
  };
  companions_.lineUpChannels = [lineUpCapture](std::span<const std::span<const float>> channels, double rate,
                                               double host) { lineUpCapture->addChannels(channels, rate, host); };
}

VideoFlow& AppModel::video() { return *flows_->video; }
LineUpFlow& AppModel::lineUpFlow() { return *flows_->lineUp; }
CookSyncFlow& AppModel::cookSync() { return *flows_->cookSync; }
SearchFlow& AppModel::search() { return *flows_->search; }
ExportFlow& AppModel::exports() { return *flows_->exports; }
StripPhotos& AppModel::stripPhotos() { return *flows_->photos; }
void AppModel::setCitationLookup(std::shared_ptr<CitationLookup> lookup) {
  flows_->citations->setLookup(std::move(lookup));
}
void AppModel::setDesktop(std::shared_ptr<Desktop> desktop) {
  flows_->desktop = desktop;
  flows_->exports = std::make_unique<ExportFlow>(flowHooks(), std::move(desktop));
}

std::shared_ptr<const PhotoImage> AppModel::photo(int strip) { return flows_->photos->photo(strip); }
void AppModel::setPhoto(const std::filesystem::path& url, int strip) { flows_->photos->setPhoto(url, strip); }
void AppModel::removePhoto(int strip) { flows_->photos->removePhoto(strip); }

const base::Observable<std::vector<VideoDeviceEntry>>& AppModel::videoDevices() const {
  return flows_->video->videoDevices();
}
const base::Observable<std::optional<std::string>>& AppModel::selectedVideoDeviceID() const {
  return flows_->video->selectedVideoDeviceID();
}
void AppModel::setSelectedVideoDeviceID(std::optional<std::string> id) {
  flows_->video->setSelectedVideoDeviceID(std::move(id));
}
const base::Observable<bool>& AppModel::videoActive() const { return flows_->video->videoActive(); }
void AppModel::setRoomVideoActive(bool active) { flows_->video->setRoomVideoActive(active); }
void AppModel::setLiveFrameSink(LiveFrameSink sink) {
  auto shared = sink ? std::make_shared<const LiveFrameSink>(std::move(sink)) : nullptr;
  std::lock_guard guard(flows_->liveFrameLock);
  flows_->liveFrameSink = std::move(shared);
}
const base::Observable<bool>& AppModel::cameraDenied() const { return flows_->video->cameraDenied(); }
const base::Observable<double>& AppModel::videoCrop() const { return flows_->video->videoCrop(); }
void AppModel::setVideoCrop(double crop) { flows_->video->setVideoCrop(crop); }
const base::Observable<core::VideoFrameRate>& AppModel::videoFrameRate() const {
  return flows_->video->videoFrameRate();
}
void AppModel::setVideoFrameRate(core::VideoFrameRate rate) { flows_->video->setVideoFrameRate(rate); }
double AppModel::videoTrim() const { return flows_->video->videoTrim(); }
void AppModel::setVideoTrim(double seconds) { flows_->video->setVideoTrim(seconds); }
std::string AppModel::videoSyncStatus() const { return flows_->video->videoSyncStatus(); }
bool AppModel::hasVideoPlayer() const { return flows_->sessionVideo && flows_->sessionVideo->isOpen(); }
bool AppModel::showsLiveVideo() const { return flows_->video->showsLiveVideo(); }
std::optional<StripVideo> AppModel::stripVideo(int strip) const { return flows_->video->stripVideo(strip); }
std::optional<PanelVideo> AppModel::panelVideo() const { return flows_->video->panelVideo(); }
void AppModel::setVideoRegion(std::optional<core::VideoRegion> region, int strip) {
  flows_->video->setVideoRegion(region, strip);
}
void AppModel::setPanelCrop(double crop, int strip) { flows_->video->setPanelCrop(crop, strip); }
void AppModel::updateFrameRelay() { flows_->video->updateFrameRelay(); }

const base::Observable<std::optional<core::LineUp>>& AppModel::lineUp() const { return flows_->lineUp->lineUp(); }
const base::Observable<bool>& AppModel::isLiningUp() const { return flows_->lineUp->isLiningUp(); }
const base::Observable<std::optional<base::Date>>& AppModel::lineUpStartedAt() const {
  return flows_->lineUp->lineUpStartedAt();
}
const base::Observable<std::set<int>>& AppModel::lineUpSynced() const { return flows_->lineUp->lineUpSynced(); }
const base::Observable<std::optional<std::string>>& AppModel::lineUpReport() const {
  return flows_->lineUp->lineUpReport();
}
const base::Observable<bool>& AppModel::liveLineUp() const { return flows_->lineUp->liveLineUp(); }
void AppModel::setLiveLineUp(bool value) { flows_->lineUp->setLiveLineUp(value); }
bool AppModel::canLineUp() const { return flows_->lineUp->canLineUp(); }
void AppModel::lineUpCameras() { flows_->lineUp->lineUpCameras(); }
void AppModel::stopLineUp() { flows_->lineUp->stopLineUp(); }
std::string AppModel::lineUpElapsed(base::Date at) const { return flows_->lineUp->lineUpElapsed(at); }
std::string AppModel::lineUpStatus() const { return flows_->lineUp->lineUpStatus(); }
core::LiveSync AppModel::liveSync() const { return flows_->lineUp->liveSync(); }

const base::Observable<bool>& AppModel::isSyncingFromCook() const { return flows_->cookSync->isSyncingFromCook(); }
const base::Observable<std::optional<std::string>>& AppModel::cookSyncReport() const {
  return flows_->cookSync->cookSyncReport();
}
bool AppModel::canSyncFromCook() const { return flows_->cookSync->canSyncFromCook(); }
void AppModel::syncVideoFromCook() { flows_->cookSync->syncVideoFromCook(); }

const base::Observable<std::vector<base::IndexRange>>& AppModel::searchResults() const {
  return flows_->search->searchResults();
}
const base::Observable<std::int64_t>& AppModel::searchIndex() const { return flows_->search->searchIndex(); }
const base::Observable<std::int64_t>& AppModel::searchFocusToken() const {
  return flows_->search->searchFocusToken();
}
void AppModel::findInTranscript() { flows_->search->requestSearchFocus(); }
void AppModel::nextMatch() { flows_->search->nextMatch(); }
void AppModel::previousMatch() { flows_->search->previousMatch(); }
void AppModel::jumpTo(const core::Citation& citation, bool highlight) {
  flows_->search->jumpToCitation(citation, highlight);
}
void AppModel::jumpTo(const core::Note& note) { flows_->search->jumpToNote(note); }

void AppModel::markTake(core::TakeMark::Kind kind) { flows_->edits->markTake(kind); }
void AppModel::markTake(core::TakeMark::Kind kind, std::int64_t beforeWord) {
  flows_->edits->markTake(kind, beforeWord);
}
bool AppModel::canMarkTake() const { return flows_->edits->canMarkTake(); }
void AppModel::rename(const base::Uuid& speaker, const std::string& name) { flows_->edits->rename(speaker, name); }
void AppModel::changeSpeaker(std::int64_t lineAt, const base::Uuid& speaker) {
  flows_->edits->changeSpeaker(lineAt, speaker);
}

void AppModel::lookUp(core::Citation::Kind kind, const core::Note& note) { flows_->citations->lookUp(kind, note); }
void AppModel::retryCitation(const base::Uuid& id) { flows_->citations->retryCitation(id); }

bool AppModel::canImproveTranscript() const { return flows_->improved->canImproveTranscript(); }
void AppModel::startImproving(const std::filesystem::path& folder) { flows_->improved->startImproving(folder); }
bool AppModel::canUseLiveTranscript() const { return flows_->improved->canUseLiveTranscript(); }
void AppModel::useLiveTranscript() { flows_->improved->useLiveTranscript(); }

void AppModel::cleanUpSpeakers() {
  // Its models did not load at launch (the alert said so): clean-up is off.
  if (!speakerCleanup_) return;
  flows_->cleanup->cleanUpSpeakers();
}
void AppModel::undoCleanup() { flows_->cleanup->undoCleanup(); }

std::string AppModel::wordExportName() const { return flows_->exports->wordFileName(); }
void AppModel::exportWord() {
  AppPrompts::SavePanel panel;
  panel.name = wordExportName();
  panel.directory = folder_.get();
  panel.fileType = "docx";
  if (const auto destination = prompts_->chooseSaveLocation(panel)) exportWord(*destination);
}
void AppModel::exportWord(const std::filesystem::path& destination) { flows_->exports->exportWord(destination); }
bool AppModel::canShareToGoogle() const { return flows_->exports->canShareToGoogle(); }
std::optional<std::filesystem::path> AppModel::googleDriveFolder() const {
  return flows_->exports->googleDriveFolder();
}
void AppModel::shareToGoogleDocs() {
  flows_->exports->shareToGoogleDocs();
  // The confirmation is a modal alert of the prompts.
  if (const auto shown = flows_->exports->alert().get()) {
    AppPrompts::Alert alert;
    alert.message = shown->message;
    alert.informative = shown->informativeText;
    alert.buttons = {"OK"};
    prompts_->alert(alert);
    flows_->exports->dismissAlert();
  }
}
std::string AppModel::editorExportName(Editor editor) const { return flows_->exports->editorFolderName(editor); }
bool AppModel::mayExportXML() { return flows_->exports->mayExportXML(); }
void AppModel::exportXML(Editor editor) {
  if (!mayExportXML()) return;
  AppPrompts::SavePanel panel;
  panel.message = ExportFlow::editorPanelMessage(editor);
  panel.name = editorExportName(editor);
  panel.directory = folder_.get();
  panel.canCreateFolders = true;
  if (const auto destination = prompts_->chooseSaveLocation(panel)) exportXML(editor, *destination);
}
void AppModel::exportXML(Editor editor, const std::filesystem::path& destination) {
  flows_->exports->exportXML(editor, destination);
}
const base::Observable<std::optional<ExportAlert>>& AppModel::exportAlert() const {
  return flows_->exports->alert();
}
void AppModel::dismissExportAlert() { flows_->exports->dismissAlert(); }

}  // namespace corvel::app
