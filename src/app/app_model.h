// The application model: the one observable object of the running studio.
//
// It launches the recording machine (shoot folder, devices, headphones, the
// offer to restore a recording that was cut off, microphone permission,
// monitoring, model preparation), owns the audio devices, the channel
// strips, the current session and every pipeline object of a recording,
// starts and stops recordings, applies live words, speakers and microphone
// activity to the session, plays recorded sessions back and saves them. The
// views observe its properties and call its operations; on a viewer the same
// model carries the session that the client room feeds.
//
// Threads: main thread only (base::MainThread). Work that blocks (model
// preparation, starting the recognizer, draining the pipeline at stop) runs
// on a worker queue and comes back as a main-thread task; audio work runs on
// the capture thread and on the serial "pipeline" and "timecode" queues.
// Results reach the model as new main-thread tasks that hold it weakly (a
// shared liveness token), so nothing runs on a destroyed model.
//
// Observation: every observed property is a base::Observable. Writing an
// equal value notifies nobody; a property with an after-set effect (a
// setting written, a component told) runs it on every write.
//
// Errors: a failing user operation sets errorMessage (the one error alert);
// what fails on its own, with nobody having asked (model preparation, the
// improvement after Stop, an autosave, a device that goes away), is added to
// reports, which the window shows where it stays until read without taking
// the operator's next click. Nothing throws out of the model.
//
// Recording start and stop are serialised: a Record pressed while a start or
// stop is still under way, or while a recording runs, is refused; a Stop
// pressed during a start is kept and runs once the start has finished. A
// start that fails at any step leaves no recorder, no session folder and no
// change of phase behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "src/base/closed_range.h"
#include "src/base/date.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/capture/audio_device.h"
#include "src/capture/movie_finished.h"
#include "src/core/session/session_store.h"
#include "src/core/timing/channel_strip.h"
#include "src/core/timing/compressor.h"
#include "src/core/timing/mic_activity_detector.h"
#include "src/core/timing/panel_choice.h"
#include "src/core/timing/timecode.h"
#include "src/core/timing/timecode_clock.h"
#include "src/core/timing/video_layout.h"
#include "src/app/app_prompts.h"
#include "src/app/disk_alerts.h"
#include "src/app/restore_reading.h"
#include "src/app/flows/export_flow.h"
#include "src/app/flows/model_hooks.h"
#include "src/app/flows/photo_image.h"
#include "src/app/flows/video_views.h"
#include "src/core/session/citation.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/line_up.h"

namespace voxlet {
struct SortformerModels;
}
namespace corvel::base {
class DispatchQueue;
class RepeatingTimer;
class SettingsStore;
}  // namespace corvel::base
namespace corvel::core {
class Session;
struct CookMark;
}  // namespace corvel::core
namespace corvel::capture {
class AudioInput;
class AudioRecorder;
class HeadphoneMonitor;
class SpeakerTracker;
class Transcriber;
class WordRecognizer;
}  // namespace corvel::capture
namespace corvel::platform {
class DeviceWatch;
class SpeechEngine;
struct VideoFrame;
}  // namespace corvel::platform

namespace corvel::app {

class BackgroundWork;
class CitationLookup;
class CookSyncFlow;
class Desktop;
class LineUpFlow;
class MediaPlayer;
class SearchFlow;
class StripPhotos;
class VideoFlow;
class MicFiles;
class MicRouter;
struct RecordedFile;
struct FilesJudgement;
class PanelPicker;
class SleepWatch;
class TimecodeReader;

class AppModel final {
 public:
  enum class Role { host, viewer };

  struct Phase {
    enum class Kind { preparing, failed, ready, recording, interrupted, stopped };
    Kind kind = Kind::preparing;
    std::string step = "Starting…";  // preparing
    double progress = 0;             // preparing
    std::string message;             // failed

    static Phase preparing(std::string step, double progress) { return {Kind::preparing, std::move(step), progress, {}}; }
    static Phase failed(std::string message) { return {Kind::failed, {}, 0, std::move(message)}; }
    static Phase ready() { return {Kind::ready, {}, 0, {}}; }
    static Phase recording() { return {Kind::recording, {}, 0, {}}; }
    static Phase interrupted() { return {Kind::interrupted, {}, 0, {}}; }
    static Phase stopped() { return {Kind::stopped, {}, 0, {}}; }

    friend bool operator==(const Phase& a, const Phase& b) {
      if (a.kind != b.kind) return false;
      if (a.kind == Kind::preparing) return a.step == b.step && a.progress == b.progress;
      if (a.kind == Kind::failed) return a.message == b.message;
      return true;
    }
  };

  // Speaker clean-up state (its flow lives beside the model).
  struct Cleanup {
    enum class Kind { idle, running, done };
    Kind kind = Kind::idle;
    double progress = 0;
    std::shared_ptr<const core::SessionData> undo;  // done: the session data to go back to
    friend bool operator==(const Cleanup& a, const Cleanup& b) {
      return a.kind == b.kind && a.progress == b.progress && a.undo == b.undo;
    }
  };

  struct ScrollRequest {
    std::int64_t word = 0;
    base::Uuid token;
    friend bool operator==(const ScrollRequest&, const ScrollRequest&) = default;
  };
  struct CitationHighlight {
    base::Uuid id;
    base::Uuid token;
    friend bool operator==(const CitationHighlight&, const CitationHighlight&) = default;
  };

  // What the model needs of the parts built beside it: the client room, the
  // video side, the improved transcript. The files that set or call its
  // hooks include app_model_companions.h.
  struct Companions;

  // What model preparation gives: whether live transcription and speaker
  // clean-up are ready, the live speaker models (none: live speakers off)
  // and the texts of the steps that failed. A feature that is not ready
  // stays off: recordings go on without it.
  struct Prepared {
    // A feature left off: the line that says so, the failing code's own
    // words, and the preparation step that Retry runs again (none: no Retry).
    struct Off {
      Off(std::string line) : text(std::move(line)) {}  // NOLINT: a plain line converts
      Off(std::string line, std::string details, std::string step)
          : text(std::move(line)), details(std::move(details)), step(std::move(step)) {}
      std::string text;
      std::string details;
      std::string step;
    };
    std::shared_ptr<const voxlet::SortformerModels> speakerModels;
    std::vector<Off> failures;
    bool liveTranscription = true;
    bool speakerCleanup = true;
    // The loader's own words when speaker clean-up is not ready.
    std::string speakerCleanupError;
  };
  using Preparation =
      std::function<Prepared(const std::string& locale, std::function<void(const std::string&, double)> progress)>;

  struct Options {
    Role role = Role::host;
    base::SettingsStore* settings = nullptr;  // null: the user's settings store
    std::shared_ptr<AppPrompts> prompts;      // null: cancel everything
    // The speech engine of live transcription (null: the platform's).
    std::shared_ptr<platform::SpeechEngine> speechEngine;
    // The default sessions root (null: Documents/"Podcast Transcripts").
    std::optional<std::filesystem::path> defaultRoot;
    // The shoot template (null: ~/Documents/Work/00_Example Project).
    std::optional<std::filesystem::path> shootTemplate;
    // Whether the launch asks where today's files go (the shell: yes).
    bool askForShoot = true;
    // Prepares the speech and speaker models, blocking; throws when nothing
    // could be prepared (null: the readiness sequence).
    Preparation prepare;
    // Loads the improved transcript's recognizer, blocking, reporting
    // fractions (null: the Parakeet recognizer from the model hub).
    std::function<std::shared_ptr<capture::WordRecognizer>(const std::function<void(double)>&)> loadRecognizer;
    // The bus whose logind signal says the machine goes to sleep (none: the
    // system bus).
    std::optional<std::string> sleepBusAddress;
    // The output device used for session playback (null: the first output).
    std::optional<std::string> playbackOutputUid;
    // Runs on the read-back's thread before a stopped recording's files are
    // read back (null: nothing); a test holds the read-back there.
    std::function<void(const std::filesystem::path&)> beforeReadBack;
  };

  AppModel();
  explicit AppModel(Options options);
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  Role role() const { return role_; }
  Companions& companions() { return *companions_; }

  // ---- State and phases ----------------------------------------------------
  const base::Observable<Phase>& phase() const { return phase_; }
  const base::Observable<bool>& micDenied() const { return micDenied_; }
  const base::Observable<std::shared_ptr<core::Session>>& session() const { return session_; }
  const base::Observable<std::optional<std::filesystem::path>>& folder() const { return folder_; }
  const base::Observable<double>& clock() const { return clock_; }
  const base::Observable<float>& level() const { return level_; }
  const base::Observable<std::vector<float>>& channelLevels() const { return channelLevels_; }
  const base::Observable<Cleanup>& cleanup() const { return cleanup_; }
  void setCleanup(Cleanup value) { cleanup_.set(std::move(value)); }
  const base::Observable<std::optional<std::string>>& errorMessage() const { return errorMessage_; }
  void setErrorMessage(std::optional<std::string> message) { errorMessage_.set(std::move(message)); }
  // Failures nobody asked about, oldest first, until the operator has read
  // them; a text already waiting is not added twice.
  const base::Observable<std::vector<std::string>>& reports() const { return reports_; }
  void report(std::string text);
  // One line for reports of one kind (an autosave, the disk): a later one
  // takes the line's place rather than adding one; with `count`, the line
  // says how often it came. None takes the line away.
  // `details`: the failing code's own words, shown only when asked for;
  // `retryStep`: the model preparation step that Retry runs again.
  void report(const std::string& kind, std::optional<std::string> text, bool count = false,
              std::string details = {}, std::string retryStep = {});
  void dismissReports() {
    reports_.set({});
    reportKinds_.clear();
    reportExtras_.clear();
  }
  // What stands behind a shown report: the failing code's own words (empty:
  // none), and whether Retry runs its step again.
  std::string reportDetails(const std::string& shown) const;
  bool canRetryReport(const std::string& shown) const;
  // The line says what stays true while it is shown (a disk that refuses
  // writes), ahead of the lines that only tell what happened.
  bool isStandingReport(const std::string& shown) const;
  // Runs again what the report's line says failed (a model's download,
  // resumed where it stopped); the line shows the step while it runs.
  void retryReport(const std::string& shown);
  const base::Observable<bool>& showShortcuts() const { return showShortcuts_; }
  void setShowShortcuts(bool value) { showShortcuts_.set(value); }
  const base::Observable<bool>& showArrangeCameras() const { return showArrangeCameras_; }
  void setShowArrangeCameras(bool value);
  const base::Observable<bool>& darkMode() const { return darkMode_; }
  void setDarkMode(bool value);
  const base::Observable<bool>& highPerformance() const { return highPerformance_; }
  void setHighPerformance(bool value);
  const base::Observable<std::optional<base::IndexRange>>& selectedWords() const { return selectedWords_; }
  void setSelectedWords(std::optional<base::IndexRange> range) { selectedWords_.set(range); }
  const base::Observable<std::optional<ScrollRequest>>& scrollRequest() const { return scrollRequest_; }
  void setScrollRequest(std::optional<ScrollRequest> value) { scrollRequest_.set(value); }
  const base::Observable<std::optional<CitationHighlight>>& highlightedCitation() const { return highlightedCitation_; }
  void setHighlightedCitation(std::optional<CitationHighlight> value) { highlightedCitation_.set(value); }
  const base::Observable<std::optional<std::string>>& improveStatus() const { return improveStatus_; }
  void setImproveStatus(std::optional<std::string> value) { improveStatus_.set(std::move(value)); }
  const base::Observable<std::optional<double>>& improveProgress() const { return improveProgress_; }
  void setImproveProgress(std::optional<double> value) { improveProgress_.set(value); }
  const base::Observable<bool>& viewerSoundMuted() const { return viewerSoundMuted_; }
  void setViewerSoundMuted(bool value);
  const base::Observable<double>& viewerSoundVolume() const { return viewerSoundVolume_; }
  void setViewerSoundVolume(double value);
  const base::Observable<int>& citationLookups() const { return citationLookups_; }
  void setCitationLookups(int value) { citationLookups_.set(value); }
  const base::Observable<std::string>& searchQuery() const { return searchQuery_; }
  void setSearchQuery(std::string value) { searchQuery_.set(std::move(value)); }
  const std::string& locale() const { return locale_; }
  bool speakerModelsLoaded() const { return speakerModels_ != nullptr; }
  // Whether the preparation readied live transcription and speaker clean-up.
  bool liveTranscriptionReady() const { return liveTranscription_; }
  bool speakerCleanupReady() const { return speakerCleanup_; }
  // Why Clean Up Speakers cannot run (its model did not load at launch);
  // none while it can.
  const base::Observable<std::optional<std::string>>& speakerCleanupUnavailable() const {
    return speakerCleanupUnavailable_;
  }
  const std::optional<std::string>& modelsError() const { return modelsError_; }

  // False on a viewer; on the recording machine true while recording,
  // interrupted or stopped.
  bool canEditDuringSession() const;

  // Writes the session to its folder (nothing on a viewer or without one).
  // The snapshot is taken now; the file is written on the save queue.
  void save();
  // Returns once every save asked for so far is on disk.
  void flushSaves();
  // Returns once every alignment sidecar asked for so far is written.
  void flushAlignment();

  // ---- Launch ----------------------------------------------------------------
  // Starts the ticker and the host launch (or the viewer side); returns at
  // once, the launch going on through main-thread tasks.
  void launch();
  // The launch has finished (models prepared or failed, sleep observed).
  bool launchFinished() const { return launchFinished_; }
  // The machine is about to sleep: a running recording is interrupted.
  void willSleep();

  // ---- Sessions and the shoot folder ----------------------------------------
  const base::Observable<std::optional<std::filesystem::path>>& shootFolder() const { return shootFolder_; }
  void setShootFolder(std::optional<std::filesystem::path> folder);
  // Where session folders are kept; a new store on every shoot change.
  const base::Observable<std::shared_ptr<const core::SessionStore>>& store() const { return store_; }
  void chooseShootFolder();
  bool canOpenSession() const;
  void openSession(const std::filesystem::path& folder);
  void openSessionFromFinder();
  void deleteAllRecordings();

  // ---- Recording -------------------------------------------------------------
  // How long after Stop the stop waits for a live transcriber that has
  // fallen behind the audio (a busy machine) before the session is closed
  // without it.
  static constexpr std::chrono::milliseconds transcriberBound{2000};
  void startRecording();
  void stopRecording();
  // Resumes an interrupted recording on the same session.
  void resumeRecording();
  // The host time of the first sound of the recording's capture input; none
  // before one has run.
  std::optional<double> captureStartHost() const;
  // Before the program ends: a recording that runs (or is starting or
  // stopping) is ended as Stop ends it, so the sound in flight and the
  // words recognised by then reach the saved session; what a recognizer
  // that fell behind has not reached yet is left. Files still being written
  // or read back, and a session the disk refused, are waited for up to
  // quitFilesBound; then the operator is asked whether to wait on ("Wait")
  // or quit ("Quit Anyway"), told what is not on the disk yet, or that the
  // files are there and the next start finishes their read-back. Returns true when nothing
  // had to end or be waited for (`done` is then not called); otherwise calls
  // `done` on the main thread once the session is stopped and saved, or the
  // operator chose to quit without it.
  bool finishBeforeQuit(std::function<void()> done);
  // How long Quit waits, once the recording is stopped, for its files and
  // the session to reach the disk before it asks whether to wait on.
  static constexpr std::chrono::milliseconds quitFilesBound{3000};
  void newSession();
  // A start or stop is under way.
  bool isBusyStartingOrStopping() const { return operation_ != Operation::none; }
  const base::Observable<bool>& busyStartingOrStopping() const { return busy_; }
  // Stopped recordings' files are being read back: the check that marks a
  // session complete, or says what its files lack. Record is free meanwhile.
  const base::Observable<bool>& checkingFiles() const { return checkingFiles_; }
  // Writes alignment.json in the background; `done` runs on the main thread.
  void writeAlignment(const std::filesystem::path& folder, std::optional<core::CookMark> cook,
                      std::function<void()> done = nullptr);
  void writeAlignmentIfMissing(const std::filesystem::path& folder);

  // ---- The live picture for the client room's viewers --------------------------
  // Called on the video capture's queue with every live frame, its host time
  // and the capture's nominal frame rate. The client room sets it on the
  // main thread; none drops the frames.
  using LiveFrameSink = std::function<void(const platform::VideoFrame&, double host, double frameRate)>;
  void setLiveFrameSink(LiveFrameSink sink);

  // ---- What the client room writes on a viewer ---------------------------------
  // The viewer's session follows the host's: these set what the host's
  // snapshots and updates carry (phase, clock) and empty the shown session.
  void setRoomPhase(Phase phase) { setPhase(std::move(phase)); }
  void setRoomClock(double seconds) { clock_.set(seconds); }
  void clearRoomFolder() { showSession(session_.get(), std::nullopt, false); }
  // Whether a viewer shows the host's live picture (it has no camera of its own).
  void setRoomVideoActive(bool active);
  // A new empty session, no folder, clock 0, no clean-up, selection or
  // search, no active or panel strip and a fresh panel switcher.
  void resetSessionForViewer();
  core::PanelSwitcher& panelSwitcher() { return panelSwitcher_; }
  const std::shared_ptr<AppPrompts>& prompts() const { return prompts_; }

  // ---- Notes and takes at the right time ------------------------------------
  // The time a note or mark made now anchors at: the recording clock while
  // recording or interrupted, the playhead while a stopped session is shown.
  double anchorTime() const;
  // Adds a note at anchorTime() and saves (submitNote at anchorTime()).
  void addNote(const std::string& text);
  // The anchor time of a note begun now in the notes panel: the recording
  // clock, but the playback position while a stopped session is reviewed
  // (its clock then stands at the session's end).
  double noteClock() const;
  // Adds the trimmed text as a note at `anchorTime`, saves, and starts the
  // citation lookup its text names ("source", "verse"). True on the
  // recording machine (also for a text that trims to nothing); a viewer's
  // note goes through the client room, false until it is there.
  bool submitNote(const std::string& text, double anchorTime);
  // Every note may change on the recording machine; a viewer's only through
  // the client room.
  bool canChangeNote(const core::Note& note) const;
  void changeNoteText(const core::Note& note, const std::string& text);
  void removeNote(const core::Note& note);

  // ---- Playback ------------------------------------------------------------
  const base::Observable<double>& playhead() const { return playhead_; }
  const base::Observable<bool>& isPlaying() const { return isPlaying_; }
  const base::Observable<double>& playbackRate() const { return playbackRate_; }
  const base::Observable<std::optional<int>>& panelStrip() const { return panelStrip_; }
  void setPanelStrip(std::optional<int> strip) { panelStrip_.set(strip); }
  bool hasPlayer() const { return player_ != nullptr; }
  std::optional<std::filesystem::path> audioURL() const;
  std::optional<std::filesystem::path> videoURL() const;
  void preparePlayback();
  void teardownPlayback();
  void togglePlay();
  void seek(double to);
  void setPlaybackRate(double rate);
  // Position report of a past stream on a viewer.
  void streamPlayhead(double seconds, bool playing);
  bool playheadInRetake() const;
  // The opened session's reference video is open for playback.
  bool hasVideoPlayer() const;
  // Viewer hooks for past streams: when set, the three controls go there.
  std::function<bool()> streamsPast;
  std::function<void()> streamToggle;
  std::function<void(double)> streamSeek;
  std::function<void(double)> streamRate;
  // Called on every playback tick while playing (the reference video's
  // sync lives beside the model).
  std::function<void()> keepVideoInSync;

  // ---- Devices and channel strips --------------------------------------------
  const base::Observable<std::vector<capture::AudioDevice>>& devices() const { return devices_; }
  const base::Observable<std::optional<std::uint32_t>>& selectedDeviceID() const { return selectedDeviceID_; }
  void setSelectedDeviceID(std::optional<std::uint32_t> id);
  static constexpr const char* noMicrophoneText = "No microphone found";
  // Why Record cannot start a recording on the recording machine
  // (noMicrophoneText); none while it can. A recording needs an input and
  // a folder, nothing more: models still on their way only leave their own
  // features off.
  const base::Observable<std::optional<std::string>>& recordUnavailable() const { return recordUnavailable_; }
  const base::Observable<int>& deviceChannelCount() const { return deviceChannelCount_; }
  const base::Observable<std::vector<core::ChannelStrip>>& strips() const { return strips_; }
  void setStrips(std::vector<core::ChannelStrip> strips) { strips_.set(std::move(strips)); }
  const base::Observable<std::optional<int>>& activeStrip() const { return activeStrip_; }
  void setActiveStrip(std::optional<int> strip) { activeStrip_.set(strip); }
  const base::Observable<core::CompressorSettings>& compressor() const { return compressor_; }
  void setCompressor(const core::CompressorSettings& settings);
  void refreshDevices();
  void setChannel(std::optional<int> channel, int strip);
  void setLabel(const std::string& label, int strip);
  void setColor(std::optional<int> colorIndex, int strip);
  void setMuted(bool muted, int strip);
  std::string stripName(int strip) const;
  core::Speaker stripSpeakerLook(int strip) const;
  // Stores the strips for the selected device (after any strip edit).
  void saveStrips();
  // The channels the monitoring input mixes; none: all of them.
  std::optional<std::vector<int>> monitorMix() const;

  // ---- Monitoring input and timecode ------------------------------------------
  const base::Observable<std::optional<int>>& timecodeChannel() const { return timecodeChannel_; }
  void setTimecodeChannel(std::optional<int> channel);
  const base::Observable<std::optional<core::Timecode>>& liveTimecode() const { return liveTimecode_; }
  float levelForStrip(int strip) const;
  bool isMonitoring() const { return monitor_ != nullptr; }

  // ---- Headphones ----------------------------------------------------------
  const base::Observable<std::vector<capture::AudioDevice>>& outputDevices() const { return outputDevices_; }
  const base::Observable<std::optional<std::string>>& headphoneDeviceUID() const { return headphoneDeviceUID_; }
  void setHeadphoneDeviceUID(std::optional<std::string> uid);
  const base::Observable<std::optional<std::string>>& headphoneDeviceName() const { return headphoneDeviceName_; }
  void setHeadphoneDeviceName(std::optional<std::string> name);
  const base::Observable<bool>& headphonesPlaying() const { return headphonesPlaying_; }
  const base::Observable<bool>& headphonesLost() const { return headphonesLost_; }
  const base::Observable<bool>& headphonesMatchPicture() const { return headphonesMatchPicture_; }
  void setHeadphonesMatchPicture(bool value);
  const base::Observable<float>& headphoneLevel() const { return headphoneLevel_; }
  void setHeadphoneLevel(float value);
  const base::Observable<bool>& headphonesMuted() const { return headphonesMuted_; }
  void setHeadphonesMuted(bool value);
  bool headphoneDeviceMissing() const;
  std::optional<std::string> headphoneStatus() const;
  std::optional<std::string> headphoneTimingNote() const;
  void toggleListening();
  void restartHeadphones();
  void updateHeadphoneDelay();
  void refreshOutputDevices();
  double headphoneDelay() const;

  // The settings store the model reads and writes.
  base::SettingsStore& settings() { return *settings_; }

  // Video, line-up, cook sync, search, edits, citations, clean-up, exports
  // (The components live in flows/; these members forward to them.)
  VideoFlow& video();
  LineUpFlow& lineUpFlow();
  CookSyncFlow& cookSync();
  SearchFlow& search();
  ExportFlow& exports();
  StripPhotos& stripPhotos();
  // The assistant's lookup behind citation lookups (until one is set, a
  // lookup fails asking for the API key).
  void setCitationLookup(std::shared_ptr<CitationLookup> lookup);
  // The desktop that opens documents and shows folders (tests observe it).
  void setDesktop(std::shared_ptr<Desktop> desktop);

  // Strip photos.
  std::shared_ptr<const PhotoImage> photo(int strip);
  void setPhoto(const std::filesystem::path& url, int strip);
  void removePhoto(int strip);

  // Video input, crop and camera tiles.
  const base::Observable<std::vector<VideoDeviceEntry>>& videoDevices() const;
  const base::Observable<std::optional<std::string>>& selectedVideoDeviceID() const;
  void setSelectedVideoDeviceID(std::optional<std::string> id);
  const base::Observable<bool>& videoActive() const;
  const base::Observable<bool>& cameraDenied() const;
  const base::Observable<double>& videoCrop() const;
  void setVideoCrop(double crop);
  const base::Observable<core::VideoFrameRate>& videoFrameRate() const;
  void setVideoFrameRate(core::VideoFrameRate rate);
  double videoTrim() const;
  void setVideoTrim(double seconds);
  std::string videoSyncStatus() const;
  bool showsLiveVideo() const;
  std::optional<StripVideo> stripVideo(int strip) const;
  std::optional<PanelVideo> panelVideo() const;
  void setVideoRegion(std::optional<core::VideoRegion> region, int strip);
  void setPanelCrop(double crop, int strip);
  void updateFrameRelay();

  // Camera line-up.
  const base::Observable<std::optional<core::LineUp>>& lineUp() const;
  const base::Observable<bool>& isLiningUp() const;
  const base::Observable<std::optional<base::Date>>& lineUpStartedAt() const;
  const base::Observable<std::set<int>>& lineUpSynced() const;
  const base::Observable<std::optional<std::string>>& lineUpReport() const;
  const base::Observable<bool>& liveLineUp() const;
  void setLiveLineUp(bool value);
  bool canLineUp() const;
  void lineUpCameras();
  void stopLineUp();
  std::string lineUpElapsed(base::Date at) const;
  std::string lineUpStatus() const;
  core::LiveSync liveSync() const;

  // Sync from the cook.
  const base::Observable<bool>& isSyncingFromCook() const;
  const base::Observable<std::optional<std::string>>& cookSyncReport() const;
  bool canSyncFromCook() const;
  void syncVideoFromCook();

  // Search and transcript navigation.
  const base::Observable<std::vector<base::IndexRange>>& searchResults() const;
  const base::Observable<std::int64_t>& searchIndex() const;
  const base::Observable<std::int64_t>& searchFocusToken() const;
  void findInTranscript();
  void nextMatch();
  void previousMatch();
  void jumpTo(const core::Citation& citation, bool highlight);
  void jumpTo(const core::Note& note);

  // Takes, speakers and selection edits.
  void markTake(core::TakeMark::Kind kind);
  void markTake(core::TakeMark::Kind kind, std::int64_t beforeWord);
  bool canMarkTake() const;
  void rename(const base::Uuid& speaker, const std::string& name);
  void changeSpeaker(std::int64_t lineAt, const base::Uuid& speaker);

  // Citation lookups.
  void lookUp(core::Citation::Kind kind, const core::Note& note);
  void retryCitation(const base::Uuid& id);

  // The improved transcript from the microphone files, and going back to
  // the live words. A run returns at once; improveStatus tells its stage.
  bool canImproveTranscript() const;
  void startImproving(const std::filesystem::path& folder);
  bool canUseLiveTranscript() const;
  void useLiveTranscript();

  // Speaker clean-up and undo.
  void cleanUpSpeakers();
  void undoCleanup();

  // Exports and the Drive copy (the views' save dialogs propose the names).
  std::string wordExportName() const;
  // Asks where through the prompts' save panel, then exports there.
  void exportWord();
  void exportWord(const std::filesystem::path& destination);
  bool canShareToGoogle() const;
  std::optional<std::filesystem::path> googleDriveFolder() const;
  void shareToGoogleDocs();
  std::string editorExportName(Editor editor) const;
  bool mayExportXML();
  // Checks, asks where through the prompts' save panel, then exports there.
  void exportXML(Editor editor);
  void exportXML(Editor editor, const std::filesystem::path& destination);
  const base::Observable<std::optional<ExportAlert>>& exportAlert() const;
  void dismissExportAlert();

 private:
  struct Flows;
  // Makes the components and hands them what they borrow of the model.
  void wireFlows();
  // Its steps, in the order the components are made: the line-up and the
  // live video; the opened session's reference video; cook sync, search,
  // edits and citations; speaker clean-up; the improved transcript; and
  // what a recording asks of the video side.
  void wireVideo(const ModelHooks& hooks);
  void wireSessionVideo(const ModelHooks& hooks);
  void wireTranscriptFlows(const ModelHooks& hooks);
  void wireCleanup(const ModelHooks& hooks);
  void wireImprovedTranscript(const ModelHooks& hooks);
  void wireRecordingVideo();
  ModelHooks flowHooks();
  std::shared_ptr<Flows> flows_;

 public:

 private:
  enum class Operation { none, starting, stopping };
  struct Pipeline;
  struct Life {
    AppModel* model;
  };

  // Runs `work` on the main thread later, if the model still exists.
  void later(std::function<void(AppModel&)> work);
  std::function<void(std::function<void(AppModel&)>)> poster() const;

  void startTicker();
  void tick();
  void launchHost();
  void afterPermission(bool granted);
  void prepareModels();
  void preparationEnded();
  void resumeHostInputs();
  void askWhereTodaysFilesGo();
  // Reads the latest unfinished session's files beside the main thread,
  // then asks whether to restore it.
  void offerRestore();
  struct RestoreOffer {
    std::filesystem::path folder;
    core::SessionData data;
    RestoreReading reading;
  };
  void askToRestore(const RestoreOffer& offer);
  void restoreSettled();
  bool restorePending_ = false;
  bool launchStepsDone_ = false;
  void interrupt();
  void setPhase(Phase phase) { phase_.set(std::move(phase)); }
  void setOperation(Operation operation) {
    operation_ = operation;
    busy_.set(operation != Operation::none);
  }

  void start();
  void abandonStart(const std::string& message);
  void finishStart();
  void stop();
  // The stop went on without a transcriber that had fallen behind: its last
  // words still reach `session`, which is saved once they have.
  void awaitLateWords(std::shared_ptr<capture::Transcriber> transcriber, std::shared_ptr<core::Session> session);
  void finishStop();
  void startCapture(const capture::AudioDevice& device);
  void applyMicSpans(const std::vector<core::MicActivityDetector::Span>& spans);
  void showLoudest(std::optional<int> strip);
  void applyStripsToCapture();
  // In a session with microphone strips, edits the speaker bound to the
  // strip (when there is one) and saves.
  void editStripSpeaker(int strip, const std::function<void(core::Session&, const base::Uuid&)>& edit);
  void deviceChanged();
  std::optional<capture::AudioDevice> selectedDevice() const;
  void startMonitoring();
  void attachTimecode(capture::AudioInput& input);
  // A reading of the input `attachTimecode` numbered `input`.
  void timecodeRead(const core::Timecode& timecode, std::optional<core::TimecodeClock> clock, int input);
  void playbackTick();
  void followSpeakerAtPlayhead();
  // Shows `session` with the folder it is saved into. Both observables hold
  // their new values before either tells anyone, and save() writes the
  // session with the folder it was shown with, so no observer (a delayed
  // title save flushed at the change, say) can pair one session with
  // another's folder. The outgoing session is written to its own folder
  // first when it changed since it was last written (not when a failed
  // start puts the session of before back).
  void showSession(std::shared_ptr<core::Session> session, std::optional<std::filesystem::path> folder,
                   bool saveOutgoing = true);
  void writeSession(std::shared_ptr<const core::SessionData> data, const std::filesystem::path& folder,
                    bool tellRoom);
  // Runs `work` with the writers of sessions not open (each a read, change
  // and write of what the folder holds), after the saves asked for so far:
  // a stale snapshot on its way never lands over what it wrote. A save of
  // `folder` the disk refused, waiting to be tried again, is written first
  // (the work then reads it back) and waits no more; while the disk still
  // refuses it the work is not done, so that the later try never lands
  // over the work's change.
  void writeStored(const std::filesystem::path& folder, std::function<void()> work);

  Role role_;
  base::SettingsStore* settings_;
  std::shared_ptr<AppPrompts> prompts_;
  std::shared_ptr<platform::SpeechEngine> speechEngine_;
  std::filesystem::path defaultRoot_;
  std::optional<std::filesystem::path> shootTemplate_;
  bool askForShoot_;
  std::optional<std::string> playbackOutputUid_;
  std::optional<std::string> sleepBusAddress_;
  Preparation prepare_;
  std::function<std::shared_ptr<capture::WordRecognizer>(const std::function<void(double)>&)> loadRecognizer_;
  std::function<void(const std::filesystem::path&)> beforeReadBack_;
  std::unique_ptr<Companions> companions_;

  base::Observable<Phase> phase_;
  base::Observable<bool> micDenied_{false};
  bool micChecked_ = false;
  base::Observable<std::vector<capture::AudioDevice>> devices_;
  base::Observable<std::optional<std::uint32_t>> selectedDeviceID_;
  base::Observable<std::optional<std::string>> recordUnavailable_;
  base::Observable<std::vector<core::ChannelStrip>> strips_;
  base::Observable<int> deviceChannelCount_{0};
  base::Observable<std::vector<float>> channelLevels_;
  base::Observable<std::optional<int>> activeStrip_;
  base::Observable<std::shared_ptr<core::Session>> session_;
  base::Observable<std::optional<std::filesystem::path>> folder_;
  // The shown session, its folder, and what was last written of it there.
  struct Home {
    std::shared_ptr<core::Session> session;
    std::optional<std::filesystem::path> folder;
    std::shared_ptr<const core::SessionData> written;
  };
  Home home_;
  base::Observable<double> clock_{0};
  base::Observable<float> level_{0};
  base::Observable<Cleanup> cleanup_;
  base::Observable<std::optional<std::string>> errorMessage_;
  base::Observable<std::vector<std::string>> reports_;
  struct KindReport {
    std::string shown;
    int count = 0;
  };
  std::map<std::string, KindReport> reportKinds_;
  struct ReportExtra {
    std::string details;
    std::string retryStep;
  };
  // By the shown text.
  std::map<std::string, ReportExtra> reportExtras_;
  void reportOff(const Prepared::Off& off);
  void retryModelStep(const std::string& step);
  // The recording's disk, watched by the ticker while recording.
  std::unique_ptr<DiskAlerts> diskAlerts_;
  std::map<std::string, std::optional<std::string>> diskOffered_;
  bool placeAsked_ = false;
  double placeAskedAt_ = -1e12;
  void watchDisk();
  // The recording's folder and files, checked beside the main thread at
  // most once a second: a folder or file taken away is written again, a
  // disk gone ends the recording.
  struct FolderWatch {
    bool asked = false;
    double askedAt = -1e12;
    std::uint64_t device = 0;
    std::string mount;
    bool lost = false;  // the recording ended with its disk gone
    // The folder as the last check found it missing; none while it is there.
    std::optional<DiskAlerts::FolderState> missing;
    bool camera = false;  // a movie was recorded when Stop came
  };
  FolderWatch folderWatch_;
  // Session folders whose disk went away while recording: nothing is saved
  // to them nor waited for.
  std::set<std::filesystem::path> goneFolders_;
  // Session folders missing since Stop, with every file of theirs: told
  // once, in one line; no save waits for them.
  std::set<std::filesystem::path> lostFolders_;
  // Stop has come for a recording whose folder is missing: the line tells
  // what is lost, and a save's failure there says nothing more.
  void tellFolderLost(const std::filesystem::path& folder, bool takenByFile, bool camera);
  std::shared_ptr<base::DispatchQueue> folderQueue_ = std::make_shared<base::DispatchQueue>("session-folder");
  struct FolderCheck;
  void watchFolder();
  // The check of the folder and of every file being written, to run beside
  // the main thread; it posts what it found to folderChecked.
  std::function<void()> folderCheckJob(bool atStop);
  void folderChecked(const std::filesystem::path& folder, const FolderCheck& check);
  // Kinds of report that stand while their cause lasts.
  std::set<std::string> standingKinds_;
  base::Observable<bool> showShortcuts_{false};
  base::Observable<bool> showArrangeCameras_{false};
  base::Observable<bool> darkMode_{false};
  base::Observable<std::optional<base::IndexRange>> selectedWords_;
  base::Observable<std::optional<ScrollRequest>> scrollRequest_;
  base::Observable<std::optional<CitationHighlight>> highlightedCitation_;
  base::Observable<std::shared_ptr<const core::SessionStore>> store_;
  base::Observable<std::optional<std::filesystem::path>> shootFolder_;
  std::string locale_ = "en-US";
  std::shared_ptr<const voxlet::SortformerModels> speakerModels_;
  // On once the speech model of the locale is installed.
  bool liveTranscription_ = false;
  bool speakerCleanup_ = true;
  base::Observable<std::optional<std::string>> speakerCleanupUnavailable_;
  std::unique_ptr<capture::AudioInput> audio_;
  std::unique_ptr<capture::AudioInput> monitor_;
  std::shared_ptr<MicRouter> router_;
  base::Observable<std::optional<std::string>> improveStatus_;
  base::Observable<std::optional<double>> improveProgress_;
  std::shared_ptr<MicFiles> micFiles_;
  std::shared_ptr<PanelPicker> panelPicker_;
  std::shared_ptr<capture::AudioRecorder> recorder_;
  std::shared_ptr<capture::Transcriber> transcriber_;
  std::shared_ptr<capture::SpeakerTracker> tracker_;
  std::shared_ptr<base::DispatchQueue> pipelineQueue_;
  std::shared_ptr<base::DispatchQueue> workQueue_;  // blocking steps of launch, start and stop
  std::shared_ptr<base::DispatchQueue> saveQueue_;  // encodes and writes session files
  std::shared_ptr<base::DispatchQueue> alignmentQueue_;  // audio envelopes of finished sessions
  // Transcribers a stop went on without, finishing there; cut short at the end.
  std::shared_ptr<base::DispatchQueue> lateWordsQueue_;
  std::vector<std::shared_ptr<capture::Transcriber>> lateWords_;
  // The improved transcript of a stopped session, waiting for its late words.
  std::optional<std::filesystem::path> improveAfterLateWords_;
  std::unique_ptr<BackgroundWork> modelWork_;  // model preparation; stopped, never waited out, at the end
  // A feature's model tried again, beside a preparation that may still be waiting on another.
  std::unique_ptr<BackgroundWork> retryWork_;
  // The recording's files made whole and read back at Stop; at the end,
  // given a moment, then left to finish alone (Quit has waited for them
  // already, or the operator chose not to).
  std::shared_ptr<BackgroundWork> closing_;
  struct FilesClosing;
  std::shared_ptr<FilesClosing> closingState_;
  // The stop went on while its files were still being written.
  bool filesClosing_ = false;
  bool stoppedShort_ = false;
  // The session whose files are being made whole, and its own folder (the
  // one shown may change meanwhile).
  std::shared_ptr<core::Session> closingSession_;
  std::optional<std::filesystem::path> closingFolder_;
  // The stopped recording's disk alerts, for the count of what its files lack.
  std::unique_ptr<DiskAlerts> endedAlerts_;
  // How long a stop waits for its files before going on without them.
  static constexpr std::chrono::milliseconds filesCloseWait{500};
  // On the closing work: closes the sound files; each as its writer left it.
  static std::vector<RecordedFile> closeSoundFiles(const std::shared_ptr<capture::AudioRecorder>& recorder,
                                                   MicFiles& files, double end);
  // Queues the movie's finishing (`movie`, when there is one) after the
  // sound files' on the closing work.
  void finishFiles(std::function<capture::MovieFinished()> movie);
  // The files were written after the stop had gone on without them.
  void filesWritten();
  void afterFilesClosed();
  // The stopped recording's files are read back on the checking work, one
  // check per recording, while Record is free for the next take.
  struct RecordingCheck;
  std::vector<std::shared_ptr<RecordingCheck>> checks_;
  base::Observable<bool> checkingFiles_{false};
  std::shared_ptr<BackgroundWork> checking_;
  void startCheck();
  // Judges the files read back into `session`: its gaps, its words over
  // lost sound, whether it is complete, and that it was read back.
  static FilesJudgement settleFiles(core::Session& session, const std::vector<RecordedFile>& files,
                                    bool stoppedShort, bool movieLost = false);
  // A check has read its files: the outcome goes to its own session and
  // folder, whichever is shown now.
  void recordingChecked(const std::shared_ptr<RecordingCheck>& check);
  // The outcome of reading back `folder`'s `files`, for `session` (or the
  // session open from that folder now): judged, told, saved there.
  // `folderGone`: the folder was not there when they were read (its state
  // then), so none of them is on the disk.
  void applyCheck(const std::filesystem::path& folder, std::shared_ptr<core::Session> session,
                  const std::vector<RecordedFile>& files, bool stoppedShort, const DiskAlerts* alerts,
                  bool movieLost = false, const DiskAlerts::FolderState* folderGone = nullptr);
  void checkEnded(const std::shared_ptr<RecordingCheck>& check);
  // At the start: the checks of stopped recordings that the program did not
  // live to finish, finished in the background.
  void finishChecks();
  // After Restore: `folder`'s files read back whole beside the main thread,
  // deciding whether the restored `session` is complete.
  void readBackRestored(const std::filesystem::path& folder, std::shared_ptr<core::Session> session);
  // The report line of a recording's files, one per session folder.
  static std::string filesKind(const std::filesystem::path& folder);
  std::unique_ptr<base::RepeatingTimer> ticker_;
  base::Date lastAutosave_{-1e12};
  // Saves that failed (a full disk, a folder gone read-only), by folder: the
  // newest data asked for there, tried again by the ticker until it is
  // written, so a Stop on a full disk loses nothing once space returns.
  struct Unsaved {
    std::shared_ptr<const core::SessionData> data;
    bool tellRoom = false;
    double retryAt = 0;  // monotonic seconds; infinity while a try is on its way
  };
  std::map<std::filesystem::path, Unsaved> unsaved_;
  // What the disk holds of each session written, as last written.
  std::map<std::filesystem::path, std::shared_ptr<const core::SessionData>> savedData_;
  // The last write asked for in each folder; only its outcome counts.
  std::map<std::filesystem::path, std::uint64_t> lastWrite_;
  // The last save asked for in each folder, while it is on its way to the
  // disk: a quit waits for it (the program ends within seconds of a quit,
  // and a save still on its way then is lost).
  std::map<std::filesystem::path, std::shared_ptr<const core::SessionData>> inFlight_;
  std::uint64_t writes_ = 0;
  // `noMoreFiles`: the disk refused for want of room for another file.
  void saveOutcome(const std::filesystem::path& folder, std::uint64_t write,
                   std::shared_ptr<const core::SessionData> data, bool tellRoom, std::exception_ptr error,
                   bool noMoreFiles = false);
  void retryUnsaved();
  // How far each recording went, noted in the settings (off the session's
  // disk) at each save while it records, until its disk holds as much: a
  // disk that turned read-only or fell behind cannot tell a restore that.
  static constexpr const char* reachesKey = "unfinishedRecordings";
  std::map<std::filesystem::path, RecordingReach> notedReaches() const;
  void noteReach(const std::filesystem::path& folder, RecordingReach reach);
  void forgetReach(const std::filesystem::path& folder);
  void forgetReachesBut(const std::vector<std::filesystem::path>& unfinished);
  // The unfinished sessions the operator restored (not complete, as their
  // files did not read back whole): never offered again.
  static constexpr const char* restoredKey = "restoredUnfinished";
  std::vector<std::filesystem::path> restoredFolders() const;
  void noteRestored(const std::filesystem::path& folder);
  // A save is the recording's own while it runs and until its stop is saved.
  bool savesRecording() const;
  base::Observable<bool> viewerSoundMuted_{true};
  base::Observable<double> viewerSoundVolume_{0.8};
  bool hostLaunched_ = false;
  bool launchFinished_ = false;
  bool modelsPrepared_ = false;
  std::optional<std::string> modelsError_;
  std::unique_ptr<MediaPlayer> player_;
  std::unique_ptr<base::RepeatingTimer> playbackTimer_;
  base::Observable<double> playhead_{0};
  base::Observable<bool> isPlaying_{false};
  base::Observable<double> playbackRate_{1};
  base::Observable<std::optional<int>> timecodeChannel_;
  base::Observable<std::optional<core::Timecode>> liveTimecode_;
  base::Date lastTimecodeAt_{-1e12};
  std::shared_ptr<TimecodeReader> timecodeReader_;
  int timecodeInput_ = 0;  // the number of the input the timecode is read from now
  std::shared_ptr<base::DispatchQueue> timecodeQueue_;
  base::Observable<std::optional<int>> panelStrip_;
  core::PanelSwitcher panelSwitcher_;
  base::Observable<std::string> searchQuery_;
  std::int64_t speakingSent_ = 0;
  std::int64_t speakingShown_ = 0;
  base::Observable<bool> highPerformance_{false};
  base::Observable<core::CompressorSettings> compressor_;
  std::unique_ptr<capture::HeadphoneMonitor> headphones_;
  base::Observable<std::vector<capture::AudioDevice>> outputDevices_;
  base::Observable<std::optional<std::string>> headphoneDeviceUID_;
  base::Observable<std::optional<std::string>> headphoneDeviceName_;
  base::Observable<bool> headphonesPlaying_{false};
  base::Observable<bool> headphonesLost_{false};
  base::Observable<bool> headphonesMatchPicture_{true};
  base::Observable<float> headphoneLevel_{0.8f};
  base::Observable<bool> headphonesMuted_{false};
  base::Observable<int> citationLookups_{0};

  // Recording start and stop.
  Operation operation_ = Operation::none;
  base::Observable<bool> busy_{false};
  // Waiting for a recording to end before the program quits.
  std::vector<std::function<void()>> quitWaiters_;
  std::vector<base::Subscription> quitWatch_;
  // Since when Quit waits for the files or the session to reach the disk.
  std::optional<std::chrono::steady_clock::time_point> quitFilesSince_;
  bool quitWaitChosen_ = false;  // the operator chose to wait
  bool quitAsking_ = false;
  bool quitPastCheck_ = false;  // a question about files written meanwhile went: their check no longer holds the quit
  // The saves queued so far, counted; and up to which of them Quit has
  // seen on the disk, while it waits for them beside the main thread.
  std::uint64_t queuedSaves_ = 0;
  std::optional<std::uint64_t> quitSavesOnDisk_;
  bool quitFlushing_ = false;
  bool quitHasToWait() const;
  void quitWhenStopped();
  // Whether every save queued so far is on the disk; if not, waits for
  // them off the main thread and looks at the quit again once they are.
  bool savedForQuit();
  AppPrompts::Alert quitQuestion() const;
  bool stopQueued_ = false;
  std::unique_ptr<Pipeline> starting_;  // the pipeline a start is building
  std::unique_ptr<platform::DeviceWatch> deviceObserver_;
  std::unique_ptr<SleepWatch> sleepObserver_;
  std::shared_ptr<Life> life_;
};

std::string_view rawValue(AppModel::Phase::Kind kind);

}  // namespace corvel::app
