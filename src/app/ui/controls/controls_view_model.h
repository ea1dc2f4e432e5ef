// What the operator's controls read and call of the application model: the
// top bar (record control, line-up, status, session actions, listening), the
// mark bar, the mixer strips with their menus and headphone control, the
// speakers panel and the arrange-cameras sheet. The views hold a
// ControlsViewModel& and nothing of the model's data; they subscribe to the
// observable members they show, call the operations on input, and read the
// two level members from a display timer (never a signal per audio buffer).
//
// Names and meanings follow the application model's own; an adapter over the
// model forwards each member. Main thread only, like the model. Qt-free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/app/ui/shell_model.h"
#include "src/base/closed_range.h"
#include "src/base/date.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/capture/audio_device.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/channel_strip.h"
#include "src/core/timing/line_up.h"
#include "src/core/timing/video_region.h"
#include "src/platform/video/video_frame.h"

namespace corvel::core {
class Session;
}

namespace corvel::ui {

// The application phase with the payloads of its preparing and failed cases.
struct Phase {
  PhaseKind kind = PhaseKind::preparing;
  std::string step;      // preparing
  double progress = 0;   // preparing, 0...1
  std::string message;   // failed

  static Phase preparing(std::string step, double progress) { return {PhaseKind::preparing, std::move(step), progress, {}}; }
  static Phase failed(std::string message) { return {PhaseKind::failed, {}, 0, std::move(message)}; }
  static Phase of(PhaseKind kind) { return {kind, {}, 0, {}}; }
  friend bool operator==(const Phase&, const Phase&) = default;
};

// The speaker clean-up of a stopped session.
struct Cleanup {
  enum class Kind { idle, running, done };
  Kind kind = Kind::idle;
  double progress = 0;  // running, 0...1
  friend bool operator==(const Cleanup&, const Cleanup&) = default;
};

// The newest frames of one video input (the model's live or playback hub).
// Any thread may push into it; the views read on the main thread.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The frame `lag` seconds behind the newest; empty when there is none.
  virtual platform::VideoFrame frame(double lag) const = 0;
};

// The camera picture a strip can show.
struct StripVideo {
  const FrameSource* hub = nullptr;
  core::VideoRegion region;
  double lag = 0;
};

class ControlsViewModel {
 public:
  virtual ~ControlsViewModel() = default;

  virtual Role role() const = 0;

  // ---- Phase and recording -------------------------------------------------
  virtual const base::Observable<Phase>& phase() const = 0;
  // The recording clock in seconds.
  virtual const base::Observable<double>& clock() const = 0;
  // A start or stop is under way (the record control holds still meanwhile).
  virtual const base::Observable<bool>& isBusyStartingOrStopping() const = 0;
  // Start or stop in a task of the model's own and return at once.
  virtual void startRecording() = 0;
  virtual void stopRecording() = 0;
  // From stopped: a fresh empty session, ready (or failed without models).
  virtual void newSession() = 0;
  // Why Record cannot start a recording (no input to record from); none
  // while it can, whether or not the speech models are ready.
  virtual const base::Observable<std::optional<std::string>>& recordUnavailable() const = 0;
  virtual const base::Observable<std::vector<capture::AudioDevice>>& devices() const = 0;
  virtual const base::Observable<std::optional<std::uint32_t>>& selectedDeviceID() const = 0;
  // Resumes capture on the same session from the selected input; when it
  // cannot (no input chosen or present, the input fails to start) the model
  // says why in errorMessage().
  virtual void resumeRecording() = 0;
  virtual const base::Observable<std::optional<std::string>>& errorMessage() const = 0;
  virtual void setErrorMessage(std::optional<std::string> message) = 0;

  // ---- Levels, read by the meters' display timer ------------------------------
  // Overall input level, 0 silence ... 1 full scale (may exceed 1).
  virtual float level() const = 0;
  // The level of a strip's input channel (0 when it has none).
  virtual float levelForStrip(int strip) const = 0;

  // ---- Camera line-up --------------------------------------------------------
  virtual const base::Observable<bool>& isLiningUp() const = 0;
  virtual bool canLineUp() const = 0;
  virtual void lineUpCameras() = 0;
  virtual void stopLineUp() = 0;
  virtual const base::Observable<std::optional<core::LineUp>>& lineUp() const = 0;
  virtual const base::Observable<bool>& liveLineUp() const = 0;
  virtual void setLiveLineUp(bool value) = 0;
  // "Not lined up", or "Lined up " and the time of the last line-up.
  virtual std::string lineUpStatus() const = 0;
  // The listening time at `date` as "m:ss".
  virtual std::string lineUpElapsed(base::Date date) const = 0;

  // ---- Status -------------------------------------------------------------------
  virtual const base::Observable<std::optional<std::string>>& improveStatus() const = 0;
  // 0...1, none while unknown.
  virtual const base::Observable<std::optional<double>>& improveProgress() const = 0;
  virtual const base::Observable<bool>& micDenied() const = 0;
  // Opens the desktop's microphone privacy settings.
  virtual void openMicrophoneSettings() = 0;

  // ---- Session and its actions ------------------------------------------------
  virtual const base::Observable<std::shared_ptr<core::Session>>& session() const = 0;
  virtual void save() = 0;
  virtual const base::Observable<Cleanup>& cleanup() const = 0;
  // The session's audio file when the folder holds one.
  virtual std::optional<std::filesystem::path> audioURL() const = 0;
  // Runs in a task of the model's own; progress shows in cleanup().
  virtual void cleanUpSpeakers() = 0;
  // Why clean-up cannot run at all (its model did not load); none while it can.
  virtual const base::Observable<std::optional<std::string>>& cleanupUnavailable() const = 0;
  virtual void undoCleanup() = 0;
  virtual void exportWord() = 0;
  virtual void shareToGoogleDocs() = 0;
  virtual void exportXML(Editor editor) = 0;

  // ---- Marks ----------------------------------------------------------------------
  virtual const base::Observable<std::optional<base::IndexRange>>& selectedWords() const = 0;
  virtual bool canEditDuringSession() const = 0;
  virtual bool canMarkTake() const = 0;
  virtual void markTake(core::TakeMark::Kind kind) = 0;

  // ---- Listening --------------------------------------------------------------------
  virtual const base::Observable<std::optional<std::string>>& headphoneDeviceUID() const = 0;
  virtual void toggleListening() = 0;
  virtual const base::Observable<bool>& headphonesMuted() const = 0;
  virtual void setHeadphonesMuted(bool value) = 0;
  virtual const base::Observable<float>& headphoneLevel() const = 0;
  virtual void setHeadphoneLevel(float value) = 0;
  virtual const base::Observable<bool>& headphonesPlaying() const = 0;

  // ---- Channel strips ----------------------------------------------------------------
  // Always core::ChannelStrip::count strips.
  virtual const base::Observable<std::vector<core::ChannelStrip>>& strips() const = 0;
  virtual const base::Observable<int>& deviceChannelCount() const = 0;
  virtual const base::Observable<std::optional<int>>& activeStrip() const = 0;
  // The trimmed label, or "Mic " and the strip's number.
  virtual std::string stripName(int strip) const = 0;
  virtual core::Speaker stripSpeakerLook(int strip) const = 0;
  virtual std::optional<StripVideo> stripVideo(int strip) const = 0;
  // The strip's photo file, none when unset.
  virtual std::optional<std::filesystem::path> photo(int strip) const = 0;
  virtual void setPanelCrop(double crop, int strip) = 0;
  // Imports the picture; a failure sets errorMessage and keeps the old photo.
  virtual void setPhoto(const std::filesystem::path& from, int strip) = 0;
  virtual void removePhoto(int strip) = 0;
  virtual void setLabel(const std::string& label, int strip) = 0;
  virtual void setChannel(std::optional<int> channel, int strip) = 0;
  virtual void setMuted(bool muted, int strip) = 0;
  virtual void setColor(int colorIndex, int strip) = 0;

  // ---- Cameras ---------------------------------------------------------------------------
  virtual const base::Observable<bool>& showArrangeCameras() const = 0;
  virtual void setShowArrangeCameras(bool value) = 0;
  virtual const base::Observable<bool>& videoActive() const = 0;
  virtual const FrameSource* liveHub() const = 0;
  // Stores the region clamped into the picture (none removes the camera);
  // ignored while recording or interrupted.
  virtual void setVideoRegion(std::optional<core::VideoRegion> region, int strip) = 0;

  // ---- Speakers ---------------------------------------------------------------------------
  virtual void rename(const base::Uuid& speaker, const std::string& name) = 0;
};

}  // namespace corvel::ui
