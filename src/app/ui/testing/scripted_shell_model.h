// A ShellModel whose answers a test (or the screenshot command) sets by hand
// and which writes down every operation called on it, so a view test can
// drive the real widgets and check what reached the model. The session is a
// real core::Session. Setters store into the observables, as the model's do.
#pragma once

#include <string>
#include <vector>

#include "src/app/ui/shell_model.h"
#include "src/core/session/session.h"

namespace corvel::ui::testing {

// Holds three kinds of state: the call log, plain answer fields returned as they stand, and
// observables that both the test and the setters write. Operations such as startRecording() only
// log their name, so the test changes the phase or other state itself to play the model's
// reaction. The observable accessors hand out references to members, so the model must outlive the
// views that use them.
class ScriptedShellModel final : public ShellModel {
 public:
  // A new model has an empty but non-null session and the ready phase. The role cannot change
  // afterwards.
  explicit ScriptedShellModel(Role role = Role::host);

  // Every operation called, by name ("togglePlay", "markTake(stop)",
  // "openSession(/path)"...), in order.
  std::vector<std::string> calls;
  // Matches a whole entry, arguments included: after a stop mark, called("markTake") is false and
  // called("markTake(stop)") is true.
  bool called(const std::string& name) const;
  std::size_t count(const std::string& name) const;

  // Answers of the read-only tests.
  bool canOpenSessionAnswer = true;
  // This and the answers below are plain fields: changing one notifies nobody, so a view shows the
  // new answer only when it asks again.
  bool canShareToGoogleAnswer = false;
  bool canLineUpAnswer = false;
  bool canSyncFromCookAnswer = false;
  bool canImproveTranscriptAnswer = false;
  bool canUseLiveTranscriptAnswer = false;
  // Set by the test alone; togglePlay() only logs and does not look at it.
  bool hasPlayerAnswer = false;
  bool streamsPastAnswer = false;
  std::string videoSyncStatusAnswer;
  std::optional<std::string> headphoneStatusAnswer;
  std::optional<std::string> headphoneTimingNoteAnswer;
  // savedSessions() returns a copy of this list in the same order. openSession() does not check
  // its folder against it.
  std::vector<core::SessionStore::Summary> savedSessionsAnswer;
  // What the next refreshOutputDevices() will find. Views are given outputDevicesValue, so a
  // change here plays a device plugged in or pulled out that goes unnoticed until a refresh.
  std::vector<capture::AudioDevice> outputDevicesPresent;
  // Compared with a device's uid. While this is none, no device counts as the built-in speaker,
  // since an empty optional equals no string.
  std::optional<std::string> builtInSpeakerUID;
  // Not an observable: setInternetSharing() stores here and logs, and a view has to ask
  // internetSharing() again to see the change.
  bool internetSharingValue = true;
  bool internetSetUpValue = true;
  // forgetViewer() and forgetViewerMachines() take entries out; nothing in this class adds one, so
  // the test fills it.
  base::Observable<std::vector<RememberedViewer>> rememberedViewersValue;
  // Held forget: done runs only when the test calls it.
  std::function<void()> forgetDone;

  // The observables, writable by the test.
  base::Observable<std::string> windowTitleValue{"Corvel"};
  // Read by canMarkTake() and setTimecodeChannel(). startRecording() and stopRecording() leave it
  // alone, so a test sets the phase itself.
  base::Observable<PhaseKind> phaseValue{PhaseKind::ready};
  base::Observable<std::optional<std::string>> errorMessageValue;
  // dismissReports() clears the whole list at once, without a log entry.
  base::Observable<std::vector<std::string>> reportsValue;
  base::Observable<std::optional<std::string>> lineUpReportValue;
  base::Observable<std::optional<std::string>> cookSyncReportValue;
  // setDarkMode() only stores here. It does not call Theme::setDark(), so the colours change only
  // if an observer passes the value on.
  base::Observable<bool> darkModeValue{false};
  base::Observable<bool> showShortcutsValue{false};
  base::Observable<bool> showArrangeCamerasValue{false};
  // In seconds, and it stands still until someone sets it.
  base::Observable<double> clockValue{0};
  // Tells observers when the session object is swapped, not when something inside it changes; the
  // title, for one, has its own observable on the session.
  base::Observable<std::shared_ptr<core::Session>> sessionValue;
  // Written by the test alone: openSession() logs its path and leaves this as it is.
  base::Observable<std::optional<std::filesystem::path>> folderValue;
  base::Observable<std::optional<std::filesystem::path>> shootFolderValue;
  base::Observable<std::vector<capture::AudioDevice>> devicesValue;
  // Stored without a look at devicesValue, and the channel count does not follow it:
  // recordingStandIn() sets device 1 and the 8 channels separately.
  base::Observable<std::optional<std::uint32_t>> selectedDeviceIDValue;
  base::Observable<std::vector<VideoDeviceChoice>> videoDevicesValue;
  base::Observable<std::optional<std::string>> selectedVideoDeviceIDValue;
  base::Observable<int> deviceChannelCountValue{0};
  // setTimecodeChannel() ignores a change while the phase is busy; a test that writes here
  // directly is not held back.
  base::Observable<std::optional<int>> timecodeChannelValue;
  base::Observable<std::optional<core::Timecode>> liveTimecodeValue;
  base::Observable<core::VideoFrameRate> videoFrameRateValue{core::standardVideoFrameRate};
  base::Observable<bool> highPerformanceValue{false};
  // lineUpCameras() and stopLineUp() only log, so a test sets this to show a line-up running.
  base::Observable<bool> isLiningUpValue{false};
  base::Observable<bool> isSyncingFromCookValue{false};
  base::Observable<std::optional<std::string>> improveStatusValue;
  // A selection is enough for canMarkTake() even outside a recording, unless the role is viewer.
  base::Observable<std::optional<base::IndexRange>> selectedWordsValue;
  base::Observable<int> searchFocusTokenValue{0};
  base::Observable<std::vector<base::IndexRange>> searchResultsValue;
  // Moved by the test alone: joinByLink() and leaveClientRoom() log and do not touch it.
  base::Observable<ViewerState> viewerStateValue{ViewerState::disconnected};
  // showClientRoomSetup() turns this on. Nothing in this class turns it off again, so the test
  // does that.
  base::Observable<bool> viewerShowsSetupValue{false};
  base::Observable<double> videoTrimValue{0};
  // Empty until refreshOutputDevices() or the test fills it.
  base::Observable<std::vector<capture::AudioDevice>> outputDevicesValue;
  base::Observable<std::optional<std::string>> headphoneDeviceUIDValue;
  // Kept apart from the uid, so a name remains for a device that is no longer listed. Clearing the
  // uid through the setter clears the name too; setting another uid does not look a name up.
  base::Observable<std::optional<std::string>> headphoneDeviceNameValue;
  base::Observable<bool> headphonesMatchPictureValue{true};
  base::Observable<core::CompressorSettings> compressorValue{core::CompressorSettings::standard};

  Role role() const override { return role_; }
  void launch() override { calls.push_back("launch"); }
  const base::Observable<std::string>& windowTitle() const override { return windowTitleValue; }
  const base::Observable<PhaseKind>& phase() const override { return phaseValue; }
  const base::Observable<std::optional<std::string>>& errorMessage() const override { return errorMessageValue; }
  // The setters written inline in this class leave no log entry, so a test checks them by reading
  // the observable.
  void setErrorMessage(std::optional<std::string> m) override { errorMessageValue.set(std::move(m)); }
  const base::Observable<std::vector<std::string>>& reports() const override { return reportsValue; }
  void dismissReports() override { reportsValue.set({}); }
  const base::Observable<std::optional<std::string>>& lineUpReport() const override { return lineUpReportValue; }
  void setLineUpReport(std::optional<std::string> m) override { lineUpReportValue.set(std::move(m)); }
  const base::Observable<std::optional<std::string>>& cookSyncReport() const override { return cookSyncReportValue; }
  void setCookSyncReport(std::optional<std::string> m) override { cookSyncReportValue.set(std::move(m)); }
  const base::Observable<bool>& darkMode() const override { return darkModeValue; }
  void setDarkMode(bool v) override { darkModeValue.set(v); }
  const base::Observable<bool>& showShortcuts() const override { return showShortcutsValue; }
  void setShowShortcuts(bool v) override { showShortcutsValue.set(v); }
  const base::Observable<bool>& showArrangeCameras() const override { return showArrangeCamerasValue; }
  void setShowArrangeCameras(bool v) override { showArrangeCamerasValue.set(v); }
  const base::Observable<double>& clock() const override { return clockValue; }

  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return sessionValue; }
  const base::Observable<std::optional<std::filesystem::path>>& folder() const override { return folderValue; }
  const base::Observable<std::optional<std::filesystem::path>>& shootFolder() const override { return shootFolderValue; }
  void setShootFolder(std::optional<std::filesystem::path> f) override;
  void chooseShootFolder() override { calls.push_back("chooseShootFolder"); }
  bool canOpenSession() const override { return canOpenSessionAnswer; }
  void openSession(const std::filesystem::path& folder) override { calls.push_back("openSession(" + folder.string() + ")"); }
  void openSessionFromFinder() override { calls.push_back("openSessionFromFinder"); }
  std::vector<core::SessionStore::Summary> savedSessions() const override { return savedSessionsAnswer; }
  void save() override;
  // The session's title at each save.
  std::vector<std::string> savedTitles;

  const base::Observable<std::vector<capture::AudioDevice>>& devices() const override { return devicesValue; }
  const base::Observable<std::optional<std::uint32_t>>& selectedDeviceID() const override { return selectedDeviceIDValue; }
  void setSelectedDeviceID(std::optional<std::uint32_t> id) override { selectedDeviceIDValue.set(id); }
  const base::Observable<std::vector<VideoDeviceChoice>>& videoDevices() const override { return videoDevicesValue; }
  const base::Observable<std::optional<std::string>>& selectedVideoDeviceID() const override { return selectedVideoDeviceIDValue; }
  void setSelectedVideoDeviceID(std::optional<std::string> id) override { selectedVideoDeviceIDValue.set(std::move(id)); }
  const base::Observable<int>& deviceChannelCount() const override { return deviceChannelCountValue; }
  const base::Observable<std::optional<int>>& timecodeChannel() const override { return timecodeChannelValue; }
  void setTimecodeChannel(std::optional<int> c) override;
  const base::Observable<std::optional<core::Timecode>>& liveTimecode() const override { return liveTimecodeValue; }
  const base::Observable<core::VideoFrameRate>& videoFrameRate() const override { return videoFrameRateValue; }
  void setVideoFrameRate(core::VideoFrameRate r) override { videoFrameRateValue.set(r); }
  const base::Observable<bool>& highPerformance() const override { return highPerformanceValue; }
  void setHighPerformance(bool v) override { highPerformanceValue.set(v); }

  void exportWord() override { calls.push_back("exportWord"); }
  bool canShareToGoogle() const override { return canShareToGoogleAnswer; }
  void shareToGoogleDocs() override { calls.push_back("shareToGoogleDocs"); }
  void exportXML(Editor e) override { calls.push_back(e == Editor::premiere ? "exportXML(premiere)" : "exportXML(resolve)"); }
  void deleteAllRecordings() override { calls.push_back("deleteAllRecordings"); }

  const base::Observable<bool>& isLiningUp() const override { return isLiningUpValue; }
  bool canLineUp() const override { return canLineUpAnswer; }
  void lineUpCameras() override { calls.push_back("lineUpCameras"); }
  void stopLineUp() override { calls.push_back("stopLineUp"); }
  const base::Observable<bool>& isSyncingFromCook() const override { return isSyncingFromCookValue; }
  bool canSyncFromCook() const override { return canSyncFromCookAnswer; }
  void syncVideoFromCook() override { calls.push_back("syncVideoFromCook"); }
  const base::Observable<std::optional<std::string>>& improveStatus() const override { return improveStatusValue; }
  bool canImproveTranscript() const override { return canImproveTranscriptAnswer; }
  void startImproving(const std::filesystem::path& f) override { calls.push_back("startImproving(" + f.string() + ")"); }
  bool canUseLiveTranscript() const override { return canUseLiveTranscriptAnswer; }
  void useLiveTranscript() override { calls.push_back("useLiveTranscript"); }

  void startRecording() override { calls.push_back("startRecording"); }
  void stopRecording() override { calls.push_back("stopRecording"); }

  const base::Observable<std::optional<base::IndexRange>>& selectedWords() const override { return selectedWordsValue; }
  void setSelectedWords(std::optional<base::IndexRange> r) override { selectedWordsValue.set(r); }
  bool canMarkTake() const override;
  void markTake(core::TakeMark::Kind kind) override;
  const base::Observable<int>& searchFocusToken() const override { return searchFocusTokenValue; }
  // Counts up instead of setting a flag, so a repeated request is still a new value: 0, 1, 2.
  void requestSearchFocus() override { searchFocusTokenValue.set(searchFocusTokenValue.get() + 1); }
  const base::Observable<std::vector<base::IndexRange>>& searchResults() const override { return searchResultsValue; }
  void nextMatch() override { calls.push_back("nextMatch"); }
  void previousMatch() override { calls.push_back("previousMatch"); }

  bool hasPlayer() const override { return hasPlayerAnswer; }
  bool streamsPast() const override { return streamsPastAnswer; }
  void togglePlay() override { calls.push_back("togglePlay"); }

  const base::Observable<ViewerState>& viewerState() const override { return viewerStateValue; }
  const base::Observable<bool>& viewerShowsSetup() const override { return viewerShowsSetupValue; }
  void showClientRoomSetup() override;
  void leaveClientRoom() override { calls.push_back("leaveClientRoom"); }
  void joinByLink(const std::string& room, const std::optional<std::string>& passcode) override;

  const base::Observable<double>& videoTrim() const override { return videoTrimValue; }
  void setVideoTrim(double s) override { videoTrimValue.set(s); }
  std::string videoSyncStatus() const override { return videoSyncStatusAnswer; }
  const base::Observable<std::vector<capture::AudioDevice>>& outputDevices() const override { return outputDevicesValue; }
  // Replaces the whole list, so devices absent from outputDevicesPresent disappear. The chosen
  // headphone uid is kept, which is how headphoneDeviceMissing() can become true.
  void refreshOutputDevices() override { outputDevicesValue.set(outputDevicesPresent); }
  bool isBuiltInSpeaker(const capture::AudioDevice& d) const override { return builtInSpeakerUID == d.uid; }
  const base::Observable<std::optional<std::string>>& headphoneDeviceUID() const override { return headphoneDeviceUIDValue; }
  void setHeadphoneDeviceUID(std::optional<std::string> uid) override;
  const base::Observable<std::optional<std::string>>& headphoneDeviceName() const override { return headphoneDeviceNameValue; }
  bool headphoneDeviceMissing() const override;
  std::optional<std::string> headphoneStatus() const override { return headphoneStatusAnswer; }
  void restartHeadphones() override { calls.push_back("restartHeadphones"); }
  const base::Observable<bool>& headphonesMatchPicture() const override { return headphonesMatchPictureValue; }
  void setHeadphonesMatchPicture(bool v) override { headphonesMatchPictureValue.set(v); }
  std::optional<std::string> headphoneTimingNote() const override { return headphoneTimingNoteAnswer; }
  const base::Observable<core::CompressorSettings>& compressor() const override { return compressorValue; }
  void setCompressor(const core::CompressorSettings& s) override;
  bool internetSharing() const override { return internetSharingValue; }
  bool internetJoiningSetUp() const override { return internetSetUpValue; }
  void setInternetSharing(bool v) override;
  const base::Observable<std::vector<RememberedViewer>>& rememberedViewers() const override {
    return rememberedViewersValue;
  }
  void forgetViewer(const std::string& id) override;
  // Empties the list at once but only stores `done`, so a test can look at the view while the
  // forgetting is under way and then call forgetDone. A second call replaces the first callback.
  void forgetViewerMachines(std::function<void()> done) override;

 private:
  // Fixed at construction. Besides role(), only canMarkTake() uses it, to refuse viewers.
  Role role_;
};

// An in-memory key store whose next save can be made to fail. It answers at
// once, or, while `holdAnswers`, only when answerHeld() is called (a keyring
// that takes its time).
class MemoryKeyVault final : public ApiKeyVault {
 public:
  // None means no key. A test can put one here before the window asks; check() tells only whether
  // it is there, not its text.
  std::optional<std::string> stored;
  // Works once, and is read when the save is answered rather than when it is asked for.
  bool failNextSave = false;
  // Passed along with the answers of check() and save(); no operation here changes it.
  KeyPlace place;
  // Turning this off does not release the calls already held. They still wait for answerHeld(),
  // and new calls are answered ahead of them.
  bool holdAnswers = false;
  // Without holdAnswers, `done` runs before check() returns, so the caller must be ready for the
  // answer by then. The same holds for save() and remove().
  void check(std::function<void(Check)> done) override;
  void save(const std::string& key, std::function<void(Saved)> done) override;
  void remove(std::function<void()> done) override;
  // Runs the held calls in order; how many there were.
  size_t answerHeld();

 private:
  // check(), save() and remove() all answer through here; an operation that went around it would
  // ignore holdAnswers.
  void run(std::function<void()> call);
  std::vector<std::function<void()>> held_;
};

}  // namespace corvel::ui::testing
