// The shell's view of the application model: the narrow interface the Qt
// views talk to (ui::ShellModel), forwarded to one AppModel. Properties of
// the same type are the model's own observables; the few the views see in
// another form (the phase's kind, the window title) are mirrored and kept in
// step. The model's client room (ClientRoom) is made with it and answers
// the viewer's members.
//
// Main thread only, like the model.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/room/client_room.h"
#include "src/app/ui/shell_model.h"

namespace corvel::app {

// Owns the model and the room and stands between them and the views. Most getters hand out a
// reference to the model's own observable, so a view that subscribes there hears the model
// directly. The others return a member of this class that the constructor fills and its
// subscriptions refresh. Either way the references are valid only while this object lives, so
// views must let go of them before it is destroyed.
class AppShellModel final : public ui::ShellModel {
 public:
  // Runs the model's launch: at once, or when the shell says (after its
  // first frame, so the window shows before any panel or model loading).
  using LaunchAfter = std::function<void(std::function<void()>)>;

  // `room` sets up the model's client room (none: the system's discovery,
  // folders and sound output).
  AppShellModel(ui::Role role, AppModel::Options options, LaunchAfter launchAfter = nullptr,
                ClientRoom::Options room = {});
  // Has a body because a postponed launch may still be pending and the subscriptions capture this
  // object.
  ~AppShellModel() override;

  // Direct access for code that needs more than the views' interface. Changes made through it
  // still reach the mirrors that have a subscription, but a trim set this way is not copied into
  // videoTrim_ until the session or the selected camera changes.
  AppModel& model() { return *model_; }

  // Static and free of state, so a phase can be translated without a shell.
  static ui::PhaseKind kindOf(const AppModel::Phase& phase);

  ui::Role role() const override { return role_; }
  // With no launchAfter_ the model launches before this returns; otherwise it launches when the
  // given function runs the callback, and not at all if the shell is gone by then.
  void launch() override;
  const base::Observable<std::string>& windowTitle() const override { return windowTitle_; }
  // A mirror holding only the kind. Other details of the model's phase do not come through here,
  // and setSelectedDeviceID decides from this same value whether a recording blocks the change.
  const base::Observable<ui::PhaseKind>& phase() const override { return phase_; }
  const base::Observable<std::optional<std::string>>& errorMessage() const override { return model_->errorMessage(); }
  void setErrorMessage(std::optional<std::string> message) override { model_->setErrorMessage(std::move(message)); }
  const base::Observable<std::vector<std::string>>& reports() const override { return model_->reports(); }
  void dismissReports() override { model_->dismissReports(); }
  // Reports are identified by the text shown to the user, here and in the three calls below, so
  // the views must pass that string back unchanged.
  std::string reportDetails(const std::string& shown) const override { return model_->reportDetails(shown); }
  bool canRetryReport(const std::string& shown) const override { return model_->canRetryReport(shown); }
  bool isStandingReport(const std::string& shown) const override { return model_->isStandingReport(shown); }
  void retryReport(const std::string& shown) override { model_->retryReport(shown); }
  // The reports are the model's; the views only dismiss them.
  const base::Observable<std::optional<std::string>>& lineUpReport() const override { return model_->lineUpReport(); }
  // Only an empty optional has an effect: it dismisses the report through the model's line-up
  // flow. A text is ignored.
  void setLineUpReport(std::optional<std::string> text) override;
  const base::Observable<std::optional<std::string>>& cookSyncReport() const override {
    return model_->cookSyncReport();
  }
  // Works like setLineUpReport, but goes to the cook sync flow.
  void setCookSyncReport(std::optional<std::string> text) override;
  // Until the operator picks a look, the window follows the desktop's, and
  // so does the menu's check mark.
  const base::Observable<bool>& darkMode() const override { return darkMode_; }
  // Stores a choice, after which followDesktopAppearance still records the desktop's look but no
  // longer changes what the window shows.
  void setDarkMode(bool value) override;
  // The desktop's look, for as long as no look is stored.
  void followDesktopAppearance(bool dark);
  const base::Observable<bool>& showShortcuts() const override { return model_->showShortcuts(); }
  void setShowShortcuts(bool value) override { model_->setShowShortcuts(value); }
  const base::Observable<bool>& showArrangeCameras() const override { return model_->showArrangeCameras(); }
  void setShowArrangeCameras(bool value) override { model_->setShowArrangeCameras(value); }
  const base::Observable<double>& clock() const override { return model_->clock(); }

  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return model_->session(); }
  const base::Observable<std::optional<std::filesystem::path>>& folder() const override { return model_->folder(); }
  const base::Observable<std::optional<std::filesystem::path>>& shootFolder() const override {
    return model_->shootFolder();
  }
  void setShootFolder(std::optional<std::filesystem::path> folder) override { model_->setShootFolder(std::move(folder)); }
  void chooseShootFolder() override { model_->chooseShootFolder(); }
  bool canOpenSession() const override { return model_->canOpenSession(); }
  void openSession(const std::filesystem::path& folder) override { model_->openSession(folder); }
  void openSessionFromFinder() override { model_->openSessionFromFinder(); }
  // Asked of the store on each call and returned by value, not as an observable, so a view that
  // wants a current list has to call again.
  std::vector<core::SessionStore::Summary> savedSessions() const override { return model_->store().get()->sessions(); }
  void save() override { model_->save(); }

  const base::Observable<std::vector<capture::AudioDevice>>& devices() const override { return model_->devices(); }
  const base::Observable<std::optional<std::uint32_t>>& selectedDeviceID() const override {
    return model_->selectedDeviceID();
  }
  // Does nothing while the phase counts as busy, so a picker should show selectedDeviceID rather
  // than assume its choice was taken.
  void setSelectedDeviceID(std::optional<std::uint32_t> id) override;
  // Rebuilt as a whole whenever the model's list changes, keeping just each device's id and name.
  const base::Observable<std::vector<ui::VideoDeviceChoice>>& videoDevices() const override { return videoDevices_; }
  const base::Observable<std::optional<std::string>>& selectedVideoDeviceID() const override {
    return model_->selectedVideoDeviceID();
  }
  // Unlike the audio input's setter, this one has no busy check of its own. A changed selection
  // also refreshes the trim, through the constructor's subscription.
  void setSelectedVideoDeviceID(std::optional<std::string> id) override;
  const base::Observable<int>& deviceChannelCount() const override { return model_->deviceChannelCount(); }
  const base::Observable<std::optional<int>>& timecodeChannel() const override { return model_->timecodeChannel(); }
  void setTimecodeChannel(std::optional<int> channel) override { model_->setTimecodeChannel(channel); }
  const base::Observable<std::optional<core::Timecode>>& liveTimecode() const override {
    return model_->liveTimecode();
  }
  const base::Observable<core::VideoFrameRate>& videoFrameRate() const override { return model_->videoFrameRate(); }
  void setVideoFrameRate(core::VideoFrameRate rate) override { model_->setVideoFrameRate(rate); }
  const base::Observable<bool>& highPerformance() const override { return model_->highPerformance(); }
  void setHighPerformance(bool value) override { model_->setHighPerformance(value); }

  void exportWord() override { model_->exportWord(); }
  bool canShareToGoogle() const override { return model_->canShareToGoogle(); }
  void shareToGoogleDocs() override { model_->shareToGoogleDocs(); }
  // Translates the views' editor into the model's: premiere stays premiere, and the other case
  // becomes resolve.
  void exportXML(ui::Editor editor) override;
  void deleteAllRecordings() override { model_->deleteAllRecordings(); }

  const base::Observable<bool>& isLiningUp() const override { return model_->isLiningUp(); }
  bool canLineUp() const override { return model_->canLineUp(); }
  void lineUpCameras() override { model_->lineUpCameras(); }
  void stopLineUp() override { model_->stopLineUp(); }
  const base::Observable<bool>& isSyncingFromCook() const override { return model_->isSyncingFromCook(); }
  bool canSyncFromCook() const override { return model_->canSyncFromCook(); }
  void syncVideoFromCook() override { model_->syncVideoFromCook(); }
  const base::Observable<std::optional<std::string>>& improveStatus() const override { return model_->improveStatus(); }
  bool canImproveTranscript() const override { return model_->canImproveTranscript(); }
  void startImproving(const std::filesystem::path& folder) override { model_->startImproving(folder); }
  bool canUseLiveTranscript() const override { return model_->canUseLiveTranscript(); }
  void useLiveTranscript() override { model_->useLiveTranscript(); }

  void startRecording() override { model_->startRecording(); }
  void stopRecording() override { model_->stopRecording(); }
  bool finishBeforeQuit(std::function<void()> done) override { return model_->finishBeforeQuit(std::move(done)); }

  const base::Observable<std::optional<base::IndexRange>>& selectedWords() const override {
    return model_->selectedWords();
  }
  void setSelectedWords(std::optional<base::IndexRange> range) override { model_->setSelectedWords(range); }
  bool canMarkTake() const override { return model_->canMarkTake(); }
  void markTake(core::TakeMark::Kind kind) override { model_->markTake(kind); }
  // Mirrored because the views take an int; the constructor's subscription converts each new value
  // of the model's token.
  const base::Observable<int>& searchFocusToken() const override { return searchFocusToken_; }
  // Touches no mirror itself. The views learn of it through searchFocusToken when the model
  // changes its token.
  void requestSearchFocus() override { model_->findInTranscript(); }
  const base::Observable<std::vector<base::IndexRange>>& searchResults() const override {
    return model_->searchResults();
  }
  void nextMatch() override { model_->nextMatch(); }
  void previousMatch() override { model_->previousMatch(); }

  bool hasPlayer() const override { return model_->hasPlayer(); }
  // The model's streamsPast is a callable that may be unset. The first half tests for that, since
  // calling an empty std::function would throw; unset reads as false.
  bool streamsPast() const override { return model_->streamsPast && model_->streamsPast(); }
  void togglePlay() override { model_->togglePlay(); }

  // Refreshed together with the window title by one handler, which runs when the viewer's state,
  // name or internet flag changes, or when the shoot folder does.
  const base::Observable<ui::ViewerState>& viewerState() const override { return viewerState_; }
  const base::Observable<bool>& viewerShowsSetup() const override { return viewerShowsSetup_; }
  void showClientRoomSetup() override { room_->showClientRoomSetup(); }
  void leaveClientRoom() override { room_->leaveClientRoom(); }
  // Goes to the room, not the model, and returns nothing; the outcome shows in viewerState.
  void joinByLink(const std::string& room, const std::optional<std::string>& passcode) override {
    room_->joinByLink(room, passcode);
  }
  // The room lives exactly as long as the shell, so callers must not keep this reference beyond
  // it.
  ClientRoom& room() { return *room_; }

  // The model gives the trim as a plain value, not an observable, so this mirror is what lets
  // views subscribe to it.
  const base::Observable<double>& videoTrim() const override { return videoTrim_; }
  // Passes the value on and then reads the model's back, so the views show what the model holds
  // rather than what was asked for.
  void setVideoTrim(double seconds) override;
  std::string videoSyncStatus() const override { return model_->videoSyncStatus(); }
  const base::Observable<std::vector<capture::AudioDevice>>& outputDevices() const override {
    return model_->outputDevices();
  }
  void refreshOutputDevices() override { model_->refreshOutputDevices(); }
  // Answered by the capture layer from the device alone, without the model.
  bool isBuiltInSpeaker(const capture::AudioDevice& device) const override;
  const base::Observable<std::optional<std::string>>& headphoneDeviceUID() const override {
    return model_->headphoneDeviceUID();
  }
  void setHeadphoneDeviceUID(std::optional<std::string> uid) override { model_->setHeadphoneDeviceUID(std::move(uid)); }
  const base::Observable<std::optional<std::string>>& headphoneDeviceName() const override {
    return model_->headphoneDeviceName();
  }
  bool headphoneDeviceMissing() const override { return model_->headphoneDeviceMissing(); }
  std::optional<std::string> headphoneStatus() const override { return model_->headphoneStatus(); }
  void restartHeadphones() override { model_->restartHeadphones(); }
  const base::Observable<bool>& headphonesMatchPicture() const override { return model_->headphonesMatchPicture(); }
  void setHeadphonesMatchPicture(bool value) override { model_->setHeadphonesMatchPicture(value); }
  std::optional<std::string> headphoneTimingNote() const override { return model_->headphoneTimingNote(); }
  const base::Observable<core::CompressorSettings>& compressor() const override { return model_->compressor(); }
  void setCompressor(const core::CompressorSettings& settings) override { model_->setCompressor(settings); }
  bool internetSharing() const override { return room_->internetSharing(); }
  bool internetJoiningSetUp() const override { return room_->internetJoiningSetUp(); }
  void setInternetSharing(bool value) override { room_->setInternetSharing(value); }
  const base::Observable<std::vector<ui::RememberedViewer>>& rememberedViewers() const override {
    return rememberedViewers_;
  }
  // Takes the text id found in a RememberedViewer. The list itself is not edited here; it is
  // rebuilt when the room's own list changes.
  void forgetViewer(const std::string& id) override;
  void forgetViewerMachines(std::function<void()> done) override { room_->forgetViewerMachines(std::move(done)); }

 private:
  void mirrorPhase();
  // Must be called after anything that can change the trim. The constructor covers a new session
  // and a new camera, and setVideoTrim covers an edit.
  void mirrorVideoTrim() { videoTrim_.set(model_->videoTrim()); }

  // Chooses between the model's look and the desktop's. It runs on a model change, on setDarkMode
  // and on followDesktopAppearance, because the result depends on all three: the model's value,
  // whether one is stored, and desktopDark_.
  void mirrorDarkMode();

  ui::Role role_;
  // Borrowed from the model, and set in the constructor before the first mirrorDarkMode, which
  // uses it without a null check.
  base::SettingsStore* settings_ = nullptr;
  // Remembered even when a stored choice hides it. Until the shell reports the desktop's look it
  // is false, so with nothing stored the window starts light.
  bool desktopDark_ = false;
  // Set once in the constructor and not to be replaced later: settings_, the room, a pending
  // launch and the references given to views all point into this one object.
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<ClientRoom> room_;  // made after the model, gone before it
  LaunchAfter launchAfter_;
  // Shared only so that a postponed launch can watch it through a weak pointer. The destructor
  // sets it to false before anything else is torn down.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  base::Observable<std::string> windowTitle_{"Corvel"};
  // The starting value is brief: the constructor copies the model's phase over it.
  base::Observable<ui::PhaseKind> phase_{ui::PhaseKind::preparing};
  // Mirrors of the model's own in the views' types.
  base::Observable<std::vector<ui::VideoDeviceChoice>> videoDevices_;
  base::Observable<int> searchFocusToken_{0};
  base::Observable<ui::ViewerState> viewerState_{ui::ViewerState::disconnected};
  base::Observable<bool> viewerShowsSetup_{false};
  base::Observable<double> videoTrim_{0};
  base::Observable<std::vector<ui::RememberedViewer>> rememberedViewers_;
  base::Observable<bool> darkMode_{false};
  // Kept as the last member, so it would be destroyed first even without the destructor's clear.
  // The callbacks write to the mirrors above through this object, so a new mirror belongs above
  // this line.
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::app
