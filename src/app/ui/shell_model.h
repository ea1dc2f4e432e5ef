// What the shell's views read and call of the application model: the one
// model of the process, seen through the narrow set of properties and
// operations the launcher, the main window, the menus and the settings
// window use. The views hold a ShellModel& and nothing of the model's data;
// they subscribe to the observable properties they show and call the
// operations on input.
//
// Names and meanings follow the application model's own; an implementation
// over the model forwards each member, and the few the model does not offer
// yet answer as a model without that part would (no line-up running, a
// viewer that is not connected).
//
// Main thread only, like the model. Qt-free, so it may be included anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/closed_range.h"
#include "src/base/date.h"
#include "src/base/observable.h"
#include "src/capture/audio_device.h"
#include "src/core/session/session_data.h"
#include "src/core/session/session_store.h"
#include "src/core/timing/compressor.h"
#include "src/core/timing/timecode.h"
#include "src/core/timing/video_layout.h"

namespace corvel::core {
class Session;
}

namespace corvel::ui {

// The process's role, fixed when the model is made.
enum class Role { host, viewer };

enum class PhaseKind { preparing, failed, ready, recording, interrupted, stopped };

// A recording is in progress (the menus hold back what may not change).
inline bool isBusy(PhaseKind phase) { return phase == PhaseKind::recording || phase == PhaseKind::interrupted; }

// The viewer's connection to a recording machine.
enum class ViewerState {
  needsCode,
  connected,
  refused,
  browsing,
  connecting,
  reconnecting,
  passcodeLineBusy,
  disconnected
};

enum class Editor { premiere, resolve };

struct VideoDeviceChoice {
  std::string id;
  std::string name;
  friend bool operator==(const VideoDeviceChoice&, const VideoDeviceChoice&) = default;
};

// A viewer machine the recording machine remembers: it comes back without a
// code until it is forgotten.
struct RememberedViewer {
  std::string id;
  std::string name;      // empty: not known
  std::string computer;  // empty: not known
  std::optional<base::Date> lastSeen;
  friend bool operator==(const RememberedViewer&, const RememberedViewer&) = default;
};

class ShellModel {
 public:
  virtual ~ShellModel() = default;

  // ---- Launch, role and window -------------------------------------------
  virtual Role role() const = 0;
  // Runs the launch sequence; a repeated call is allowed.
  virtual void launch() = 0;
  virtual const base::Observable<std::string>& windowTitle() const = 0;
  virtual const base::Observable<PhaseKind>& phase() const = 0;
  virtual const base::Observable<std::optional<std::string>>& errorMessage() const = 0;
  virtual void setErrorMessage(std::optional<std::string> message) = 0;
  // Failures nobody asked about, oldest first, shown until the operator
  // dismisses them.
  virtual const base::Observable<std::vector<std::string>>& reports() const = 0;
  virtual void dismissReports() = 0;
  // What stands behind a shown report: the failing code's own words (empty:
  // nothing more to show), and whether Retry runs again what failed.
  virtual std::string reportDetails(const std::string& shown) const {
    (void)shown;
    return {};
  }
  // The line stays true while it is shown (a disk that refuses writes): it
  // stands ahead of the lines that tell what happened.
  virtual bool isStandingReport(const std::string& shown) const {
    (void)shown;
    return false;
  }
  virtual bool canRetryReport(const std::string& shown) const {
    (void)shown;
    return false;
  }
  virtual void retryReport(const std::string& shown) { (void)shown; }
  virtual const base::Observable<std::optional<std::string>>& lineUpReport() const = 0;
  virtual void setLineUpReport(std::optional<std::string> text) = 0;
  virtual const base::Observable<std::optional<std::string>>& cookSyncReport() const = 0;
  virtual void setCookSyncReport(std::optional<std::string> text) = 0;
  virtual const base::Observable<bool>& darkMode() const = 0;
  virtual void setDarkMode(bool value) = 0;
  virtual const base::Observable<bool>& showShortcuts() const = 0;
  virtual void setShowShortcuts(bool value) = 0;
  virtual const base::Observable<bool>& showArrangeCameras() const = 0;
  virtual void setShowArrangeCameras(bool value) = 0;
  virtual const base::Observable<double>& clock() const = 0;

  // ---- Session, folders and stores ---------------------------------------
  virtual const base::Observable<std::shared_ptr<core::Session>>& session() const = 0;
  virtual const base::Observable<std::optional<std::filesystem::path>>& folder() const = 0;
  virtual const base::Observable<std::optional<std::filesystem::path>>& shootFolder() const = 0;
  virtual void setShootFolder(std::optional<std::filesystem::path> folder) = 0;
  virtual void chooseShootFolder() = 0;
  virtual bool canOpenSession() const = 0;
  virtual void openSession(const std::filesystem::path& folder) = 0;
  virtual void openSessionFromFinder() = 0;
  // The current store's saved sessions, newest first.
  virtual std::vector<core::SessionStore::Summary> savedSessions() const = 0;
  // Writes the session to its folder (nothing on a viewer or without a folder).
  virtual void save() = 0;

  // ---- Inputs -------------------------------------------------------------
  virtual const base::Observable<std::vector<capture::AudioDevice>>& devices() const = 0;
  virtual const base::Observable<std::optional<std::uint32_t>>& selectedDeviceID() const = 0;
  virtual void setSelectedDeviceID(std::optional<std::uint32_t> id) = 0;
  virtual const base::Observable<std::vector<VideoDeviceChoice>>& videoDevices() const = 0;
  virtual const base::Observable<std::optional<std::string>>& selectedVideoDeviceID() const = 0;
  virtual void setSelectedVideoDeviceID(std::optional<std::string> id) = 0;
  virtual const base::Observable<int>& deviceChannelCount() const = 0;
  virtual const base::Observable<std::optional<int>>& timecodeChannel() const = 0;
  virtual void setTimecodeChannel(std::optional<int> channel) = 0;
  virtual const base::Observable<std::optional<core::Timecode>>& liveTimecode() const = 0;
  virtual const base::Observable<core::VideoFrameRate>& videoFrameRate() const = 0;
  virtual void setVideoFrameRate(core::VideoFrameRate rate) = 0;
  virtual const base::Observable<bool>& highPerformance() const = 0;
  virtual void setHighPerformance(bool value) = 0;

  // ---- Exports and clean-up ----------------------------------------------------
  virtual void exportWord() = 0;
  virtual bool canShareToGoogle() const = 0;
  virtual void shareToGoogleDocs() = 0;
  virtual void exportXML(Editor editor) = 0;
  virtual void deleteAllRecordings() = 0;

  // ---- Line-up, cook sync, improved transcript ------------------------------------
  virtual const base::Observable<bool>& isLiningUp() const = 0;
  virtual bool canLineUp() const = 0;
  virtual void lineUpCameras() = 0;
  virtual void stopLineUp() = 0;
  virtual const base::Observable<bool>& isSyncingFromCook() const = 0;
  virtual bool canSyncFromCook() const = 0;
  virtual void syncVideoFromCook() = 0;
  virtual const base::Observable<std::optional<std::string>>& improveStatus() const = 0;
  virtual bool canImproveTranscript() const = 0;
  virtual void startImproving(const std::filesystem::path& folder) = 0;
  virtual bool canUseLiveTranscript() const = 0;
  virtual void useLiveTranscript() = 0;

  // ---- Recording ----------------------------------------------------------------
  // Start or stop in a task of the model's own and return at once.
  virtual void startRecording() = 0;
  virtual void stopRecording() = 0;
  // Before the program ends: a running recording ends as Stop ends it.
  // True when nothing had to end; otherwise `done` follows once the session
  // is stopped and saved.
  virtual bool finishBeforeQuit(std::function<void()> done) {
    (void)done;
    return true;
  }

  // ---- Marks, selection and search ------------------------------------------------
  virtual const base::Observable<std::optional<base::IndexRange>>& selectedWords() const = 0;
  virtual void setSelectedWords(std::optional<base::IndexRange> range) = 0;
  virtual bool canMarkTake() const = 0;
  virtual void markTake(core::TakeMark::Kind kind) = 0;
  virtual const base::Observable<int>& searchFocusToken() const = 0;
  virtual void requestSearchFocus() = 0;
  virtual const base::Observable<std::vector<base::IndexRange>>& searchResults() const = 0;
  virtual void nextMatch() = 0;
  virtual void previousMatch() = 0;

  // ---- Playback ---------------------------------------------------------------
  virtual bool hasPlayer() const = 0;
  virtual bool streamsPast() const = 0;
  virtual void togglePlay() = 0;

  // ---- The viewer's side of the client room -------------------------------------
  virtual const base::Observable<ViewerState>& viewerState() const = 0;
  virtual const base::Observable<bool>& viewerShowsSetup() const = 0;
  virtual void showClientRoomSetup() = 0;
  virtual void leaveClientRoom() = 0;
  virtual void joinByLink(const std::string& room, const std::optional<std::string>& passcode) = 0;

  // ---- Settings ---------------------------------------------------------------------
  // Seconds; the opened session's trim or the current camera's.
  virtual const base::Observable<double>& videoTrim() const = 0;
  virtual void setVideoTrim(double seconds) = 0;
  virtual std::string videoSyncStatus() const = 0;
  virtual const base::Observable<std::vector<capture::AudioDevice>>& outputDevices() const = 0;
  // Lists the outputs present now into outputDevices().
  virtual void refreshOutputDevices() = 0;
  virtual bool isBuiltInSpeaker(const capture::AudioDevice& device) const = 0;
  virtual const base::Observable<std::optional<std::string>>& headphoneDeviceUID() const = 0;
  virtual void setHeadphoneDeviceUID(std::optional<std::string> uid) = 0;
  virtual const base::Observable<std::optional<std::string>>& headphoneDeviceName() const = 0;
  virtual bool headphoneDeviceMissing() const = 0;
  virtual std::optional<std::string> headphoneStatus() const = 0;
  virtual void restartHeadphones() = 0;
  virtual const base::Observable<bool>& headphonesMatchPicture() const = 0;
  virtual void setHeadphonesMatchPicture(bool value) = 0;
  virtual std::optional<std::string> headphoneTimingNote() const = 0;
  virtual const base::Observable<core::CompressorSettings>& compressor() const = 0;
  virtual void setCompressor(const core::CompressorSettings& settings) = 0;
  virtual bool internetSharing() const = 0;
  // Whether this computer has the services internet joining needs; without
  // them viewers join only from this network, whatever the setting says.
  virtual bool internetJoiningSetUp() const = 0;
  virtual void setInternetSharing(bool value) = 0;
  // The viewer machines that may come back without a code.
  virtual const base::Observable<std::vector<RememberedViewer>>& rememberedViewers() const = 0;
  // Forgets one of them: its next visit asks for a code.
  virtual void forgetViewer(const std::string& id) = 0;
  // Forgets them all, in the stored list, their stored keys and the running
  // host; `done` runs on the main thread once they are forgotten.
  virtual void forgetViewerMachines(std::function<void()> done) = 0;
};

// Where the Claude API key is kept on this computer.
struct KeyPlace {
  enum class Kind { keyring, file, memory, nowhere };
  Kind kind = Kind::keyring;
  // The file's path (file), or why there is nowhere to keep a key (nowhere).
  std::string detail;
  bool operator==(const KeyPlace&) const = default;
};

// What the settings window does with the Claude API key. The keyring may
// take long to answer, or never answer (a prompt left open, a stuck daemon),
// so every call returns at once and answers later, on the main thread.
class ApiKeyVault {
 public:
  struct Check {
    bool hasKey = false;
    KeyPlace place;
  };
  struct Saved {
    bool saved = false;
    // Whether a key is stored now, asked after the save.
    bool hasKey = false;
    KeyPlace place;
    // Why the key was not saved.
    std::string error;
  };
  virtual ~ApiKeyVault() = default;
  virtual void check(std::function<void(Check)> done) = 0;
  // Stores the key (already trimmed, never empty); when it could not be
  // stored, the key stored before is still there.
  virtual void save(const std::string& key, std::function<void(Saved)> done) = 0;
  virtual void remove(std::function<void()> done) = 0;
};

}  // namespace corvel::ui
