// A ControlsViewModel whose state the test writes and whose operations are
// recorded by name ("startRecording", "setChannel(2,0)", "exportXML(resolve)"
// ...). The operations the views rely on for what they show next behave as
// the application model's do: strip setters store (and setVideoRegion clamps
// and refuses during a recording), a recording start and stop run through
// the busy flag until the test finishes them, rename renames, photos are
// imported into a folder as JPEG files.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/app/ui/controls/controls_view_model.h"

namespace corvel::ui::testing {

// Frames a test hands out: the newest one, whatever the lag.
class StillFrames final : public FrameSource {
 public:
  platform::VideoFrame frame(double) const override { return frame_; }
  void set(platform::VideoFrame frame) { frame_ = std::move(frame); }
  // A picture of coloured quarters with a grid of the multiview's boxes.
  static platform::VideoFrame multiview(int width, int height);

 private:
  platform::VideoFrame frame_;
};

class ScriptedControlsModel final : public ControlsViewModel {
 public:
  explicit ScriptedControlsModel(Role role = Role::host, std::filesystem::path photos = {});

  std::vector<std::string> calls;
  bool called(const std::string& name) const;
  std::size_t count(const std::string& name) const;

  // Answers and switches.
  bool canLineUpAnswer = false;
  bool clampRegions = true;         // setVideoRegion stores exactly what it gets when false
  bool finishStartAtOnce = false;   // startRecording reaches recording without a test step
  std::optional<std::filesystem::path> audioURLAnswer;
  std::string lineUpStatusAnswer = "Not lined up";
  std::string lineUpElapsedAnswer = "0:00";
  std::optional<std::string> startCaptureFailure;  // why the selected input fails to start
  // Levels: the sources the meters read (constants unless a test replaces them).
  std::function<float()> levelSource = [] { return 0.0f; };
  std::function<float(int)> stripLevelSource = [](int) { return 0.0f; };
  StillFrames live;
  std::map<int, StripVideo> stripVideos;

  // Recording: the pending start or stop reaches its phase.
  void finishStart();
  void finishStop();

  base::Observable<Phase> phaseValue{Phase::of(PhaseKind::ready)};
  base::Observable<double> clockValue{0};
  base::Observable<bool> busyValue{false};
  base::Observable<std::vector<capture::AudioDevice>> devicesValue;
  base::Observable<std::optional<std::string>> recordUnavailableValue;
  base::Observable<std::optional<std::uint32_t>> selectedDeviceIDValue;
  base::Observable<std::optional<std::string>> errorMessageValue;
  base::Observable<bool> isLiningUpValue{false};
  base::Observable<std::optional<core::LineUp>> lineUpValue;
  base::Observable<bool> liveLineUpValue{true};
  base::Observable<std::optional<std::string>> improveStatusValue;
  base::Observable<std::optional<double>> improveProgressValue;
  base::Observable<bool> micDeniedValue{false};
  base::Observable<std::optional<std::string>> cleanupUnavailableValue;
  base::Observable<std::shared_ptr<core::Session>> sessionValue;
  base::Observable<Cleanup> cleanupValue;
  base::Observable<std::optional<base::IndexRange>> selectedWordsValue;
  base::Observable<std::optional<std::string>> headphoneDeviceUIDValue;
  base::Observable<bool> headphonesMutedValue{false};
  base::Observable<float> headphoneLevelValue{0.8f};
  base::Observable<bool> headphonesPlayingValue{false};
  base::Observable<std::vector<core::ChannelStrip>> stripsValue{core::ChannelStrip::empty()};
  base::Observable<int> deviceChannelCountValue{0};
  base::Observable<std::optional<int>> activeStripValue;
  base::Observable<bool> showArrangeCamerasValue{false};
  base::Observable<bool> videoActiveValue{false};

  Role role() const override { return role_; }
  const base::Observable<Phase>& phase() const override { return phaseValue; }
  const base::Observable<double>& clock() const override { return clockValue; }
  const base::Observable<bool>& isBusyStartingOrStopping() const override { return busyValue; }
  void startRecording() override;
  void stopRecording() override;
  void newSession() override;
  const base::Observable<std::optional<std::string>>& recordUnavailable() const override {
    return recordUnavailableValue;
  }
  const base::Observable<std::vector<capture::AudioDevice>>& devices() const override { return devicesValue; }
  const base::Observable<std::optional<std::uint32_t>>& selectedDeviceID() const override { return selectedDeviceIDValue; }
  void resumeRecording() override;
  const base::Observable<std::optional<std::string>>& errorMessage() const override { return errorMessageValue; }
  void setErrorMessage(std::optional<std::string> m) override { errorMessageValue.set(std::move(m)); }
  float level() const override { return levelSource(); }
  float levelForStrip(int strip) const override { return stripLevelSource(strip); }
  const base::Observable<bool>& isLiningUp() const override { return isLiningUpValue; }
  bool canLineUp() const override { return canLineUpAnswer; }
  void lineUpCameras() override { calls.push_back("lineUpCameras"); }
  void stopLineUp() override { calls.push_back("stopLineUp"); }
  const base::Observable<std::optional<core::LineUp>>& lineUp() const override { return lineUpValue; }
  const base::Observable<bool>& liveLineUp() const override { return liveLineUpValue; }
  void setLiveLineUp(bool v) override;
  std::string lineUpStatus() const override { return lineUpStatusAnswer; }
  std::string lineUpElapsed(base::Date) const override { return lineUpElapsedAnswer; }
  const base::Observable<std::optional<std::string>>& improveStatus() const override { return improveStatusValue; }
  const base::Observable<std::optional<double>>& improveProgress() const override { return improveProgressValue; }
  const base::Observable<bool>& micDenied() const override { return micDeniedValue; }
  void openMicrophoneSettings() override { calls.push_back("openMicrophoneSettings"); }
  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return sessionValue; }
  void save() override { calls.push_back("save"); }
  const base::Observable<Cleanup>& cleanup() const override { return cleanupValue; }
  std::optional<std::filesystem::path> audioURL() const override { return audioURLAnswer; }
  void cleanUpSpeakers() override { calls.push_back("cleanUpSpeakers"); }
  const base::Observable<std::optional<std::string>>& cleanupUnavailable() const override {
    return cleanupUnavailableValue;
  }
  void undoCleanup() override { calls.push_back("undoCleanup"); }
  void exportWord() override { calls.push_back("exportWord"); }
  void shareToGoogleDocs() override { calls.push_back("shareToGoogleDocs"); }
  void exportXML(Editor e) override { calls.push_back(e == Editor::premiere ? "exportXML(premiere)" : "exportXML(resolve)"); }
  const base::Observable<std::optional<base::IndexRange>>& selectedWords() const override { return selectedWordsValue; }
  bool canEditDuringSession() const override;
  bool canMarkTake() const override;
  void markTake(core::TakeMark::Kind kind) override;
  const base::Observable<std::optional<std::string>>& headphoneDeviceUID() const override { return headphoneDeviceUIDValue; }
  void toggleListening() override;
  const base::Observable<bool>& headphonesMuted() const override { return headphonesMutedValue; }
  void setHeadphonesMuted(bool v) override { headphonesMutedValue.set(v); }
  const base::Observable<float>& headphoneLevel() const override { return headphoneLevelValue; }
  void setHeadphoneLevel(float v) override;
  const base::Observable<bool>& headphonesPlaying() const override { return headphonesPlayingValue; }
  const base::Observable<std::vector<core::ChannelStrip>>& strips() const override { return stripsValue; }
  const base::Observable<int>& deviceChannelCount() const override { return deviceChannelCountValue; }
  const base::Observable<std::optional<int>>& activeStrip() const override { return activeStripValue; }
  std::string stripName(int strip) const override;
  core::Speaker stripSpeakerLook(int strip) const override;
  std::optional<StripVideo> stripVideo(int strip) const override;
  std::optional<std::filesystem::path> photo(int strip) const override;
  void setPanelCrop(double crop, int strip) override;
  void setPhoto(const std::filesystem::path& from, int strip) override;
  void removePhoto(int strip) override;
  void setLabel(const std::string& label, int strip) override;
  void setChannel(std::optional<int> channel, int strip) override;
  void setMuted(bool muted, int strip) override;
  void setColor(int colorIndex, int strip) override;
  const base::Observable<bool>& showArrangeCameras() const override { return showArrangeCamerasValue; }
  void setShowArrangeCameras(bool v) override { showArrangeCamerasValue.set(v); }
  const base::Observable<bool>& videoActive() const override { return videoActiveValue; }
  const FrameSource* liveHub() const override { return &live; }
  void setVideoRegion(std::optional<core::VideoRegion> region, int strip) override;
  void rename(const base::Uuid& speaker, const std::string& name) override;

  // Subscriptions that tie this stand-in to another model, kept with it.
  std::vector<base::Subscription> links;

  // Stores one strip (the setters' common step).
  void editStrip(int strip, const std::function<void(core::ChannelStrip&)>& change);

 private:
  Role role_;
  std::filesystem::path photos_;
  mutable std::map<int, base::Uuid> lookIDs_;  // a stable id per display look
};

class ScriptedShellModel;

// Makes a shell stand-in show the same session, phase and clock as the
// controls stand-in, and carries the arrange-cameras flag both ways (the
// links live in `controls.links`).
void joinStandIns(ScriptedControlsModel& controls, ScriptedShellModel& shell);

// A stopped or recording stand-in for pictures and probes: three named
// people, one speaking, strips with channels, cameras and levels.
std::unique_ptr<ScriptedControlsModel> controlsStandIn(PhaseKind phase);

}  // namespace corvel::ui::testing
