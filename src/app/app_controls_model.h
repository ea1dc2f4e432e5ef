// The operator's controls' view of the application model (ui::ControlsViewModel)
// forwarded to one AppModel. Properties of the same type are the model's own
// observables; the phase and the clean-up state, which the controls see
// without the model's payloads, are mirrored and kept in step, and the
// model's frame hubs are seen through the controls' FrameSource.
//
// Main thread only, like the model. The model outlives the adapter.
#pragma once

#include <memory>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/ui/controls/controls_view_model.h"

namespace corvel::app {

// Cannot be copied or moved, which the subscriptions rely on: their callbacks hold this adapter's
// address.
class AppControlsModel final : public ui::ControlsViewModel {
 public:
  // Keeps a reference to the model and takes no ownership. Both mirrored observables already hold
  // the model's current state when the constructor returns.
  AppControlsModel(AppModel& model, ui::Role role);
  ~AppControlsModel() override;

  // Depends on its argument alone, so a phase can be converted without an adapter.
  static ui::Phase phaseOf(const AppModel::Phase& phase);

  ui::Role role() const override { return role_; }
  // The adapter's own copy, not the model's observable: it changes only when the constructor's
  // phase callback runs.
  const base::Observable<ui::Phase>& phase() const override { return phase_; }
  const base::Observable<double>& clock() const override { return model_.clock(); }
  const base::Observable<bool>& isBusyStartingOrStopping() const override { return model_.busyStartingOrStopping(); }
  void startRecording() override { model_.startRecording(); }
  void stopRecording() override { model_.stopRecording(); }
  void newSession() override { model_.newSession(); }
  const base::Observable<std::optional<std::string>>& recordUnavailable() const override {
    return model_.recordUnavailable();
  }
  const base::Observable<std::vector<capture::AudioDevice>>& devices() const override { return model_.devices(); }
  const base::Observable<std::optional<std::uint32_t>>& selectedDeviceID() const override {
    return model_.selectedDeviceID();
  }
  // The control offers the selected input; the model resumes on it and
  // reports a failure in its error message.
  void resumeRecording() override { model_.resumeRecording(); }
  const base::Observable<std::optional<std::string>>& errorMessage() const override { return model_.errorMessage(); }
  void setErrorMessage(std::optional<std::string> message) override { model_.setErrorMessage(std::move(message)); }

  // A plain reading taken at the moment of the call. It carries no change notice, so a meter has
  // to ask again for each update.
  float level() const override { return model_.level().get(); }
  float levelForStrip(int strip) const override { return model_.levelForStrip(strip); }

  const base::Observable<bool>& isLiningUp() const override { return model_.isLiningUp(); }
  // Answered afresh on each call, with no observable behind it. lineUpCameras() does not consult
  // it here; the request goes to the model either way.
  bool canLineUp() const override { return model_.canLineUp(); }
  void lineUpCameras() override { model_.lineUpCameras(); }
  void stopLineUp() override { model_.stopLineUp(); }
  const base::Observable<std::optional<core::LineUp>>& lineUp() const override { return model_.lineUp(); }
  const base::Observable<bool>& liveLineUp() const override { return model_.liveLineUp(); }
  // The observable above is read-only to the controls, so a change goes to the model through this
  // setter and not into any state kept here.
  void setLiveLineUp(bool value) override { model_.setLiveLineUp(value); }
  std::string lineUpStatus() const override { return model_.lineUpStatus(); }
  // The caller supplies the date; the adapter does not read a clock for it.
  std::string lineUpElapsed(base::Date date) const override { return model_.lineUpElapsed(date); }

  const base::Observable<std::optional<std::string>>& improveStatus() const override { return model_.improveStatus(); }
  const base::Observable<std::optional<double>>& improveProgress() const override {
    return model_.improveProgress();
  }
  const base::Observable<bool>& micDenied() const override { return model_.micDenied(); }
  void openMicrophoneSettings() override;

  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return model_.session(); }
  void save() override { model_.save(); }
  // Mirrored like phase(): the kind is translated to the controls' enum and the progress is
  // carried over unchanged.
  const base::Observable<ui::Cleanup>& cleanup() const override { return cleanup_; }
  std::optional<std::filesystem::path> audioURL() const override { return model_.audioURL(); }
  void cleanUpSpeakers() override { model_.cleanUpSpeakers(); }
  // Note the different name on the model's side, speakerCleanupUnavailable().
  const base::Observable<std::optional<std::string>>& cleanupUnavailable() const override {
    return model_.speakerCleanupUnavailable();
  }
  void undoCleanup() override { model_.undoCleanup(); }
  void exportWord() override { model_.exportWord(); }
  void shareToGoogleDocs() override { model_.shareToGoogleDocs(); }
  // Not a plain forward, since the controls and the model each have their own Editor enum;
  // premiere maps to premiere and any other value to resolve.
  void exportXML(ui::Editor editor) override;

  const base::Observable<std::optional<base::IndexRange>>& selectedWords() const override {
    return model_.selectedWords();
  }
  bool canEditDuringSession() const override { return model_.canEditDuringSession(); }
  bool canMarkTake() const override { return model_.canMarkTake(); }
  void markTake(core::TakeMark::Kind kind) override { model_.markTake(kind); }

  const base::Observable<std::optional<std::string>>& headphoneDeviceUID() const override {
    return model_.headphoneDeviceUID();
  }
  void toggleListening() override { model_.toggleListening(); }
  const base::Observable<bool>& headphonesMuted() const override { return model_.headphonesMuted(); }
  void setHeadphonesMuted(bool value) override { model_.setHeadphonesMuted(value); }
  const base::Observable<float>& headphoneLevel() const override { return model_.headphoneLevel(); }
  void setHeadphoneLevel(float value) override { model_.setHeadphoneLevel(value); }
  const base::Observable<bool>& headphonesPlaying() const override { return model_.headphonesPlaying(); }

  // The strip numbers taken by the methods below are positions in this list, counted from 0. A
  // number kept across a change of the list may mean another strip.
  const base::Observable<std::vector<core::ChannelStrip>>& strips() const override { return model_.strips(); }
  const base::Observable<int>& deviceChannelCount() const override { return model_.deviceChannelCount(); }
  const base::Observable<std::optional<int>>& activeStrip() const override { return model_.activeStrip(); }
  std::string stripName(int strip) const override { return model_.stripName(strip); }
  core::Speaker stripSpeakerLook(int strip) const override { return model_.stripSpeakerLook(strip); }
  // Empty when the model has no video for the strip. A result that is present can still hold a
  // null source, if its hub is neither the live nor the playback one, so check the pointer too.
  // The source belongs to the adapter.
  std::optional<ui::StripVideo> stripVideo(int strip) const override;
  // Joins the photo folder and the strip's stored file name. Empty for a number out of range or a
  // strip with no photo; the disk is not consulted, so a returned path does not prove that the
  // file exists.
  std::optional<std::filesystem::path> photo(int strip) const override;
  void setPanelCrop(double crop, int strip) override { model_.setPanelCrop(crop, strip); }
  void setPhoto(const std::filesystem::path& from, int strip) override { model_.setPhoto(from, strip); }
  void removePhoto(int strip) override { model_.removePhoto(strip); }
  void setLabel(const std::string& label, int strip) override { model_.setLabel(label, strip); }
  void setChannel(std::optional<int> channel, int strip) override { model_.setChannel(channel, strip); }
  void setMuted(bool muted, int strip) override { model_.setMuted(muted, strip); }
  void setColor(int colorIndex, int strip) override { model_.setColor(colorIndex, strip); }

  const base::Observable<bool>& showArrangeCameras() const override { return model_.showArrangeCameras(); }
  void setShowArrangeCameras(bool value) override { model_.setShowArrangeCameras(value); }
  const base::Observable<bool>& videoActive() const override { return model_.videoActive(); }
  // The same non-null pointer on every call, owned by the adapter and valid for as long as it
  // lives.
  const ui::FrameSource* liveHub() const override;
  void setVideoRegion(std::optional<core::VideoRegion> region, int strip) override {
    model_.setVideoRegion(region, strip);
  }

  // Takes a speaker's id, unlike the strip setters above, which go by position.
  void rename(const base::Uuid& speaker, const std::string& name) override { model_.rename(speaker, name); }

 private:
  // Only declared here, which is enough for the unique_ptr members as long as the constructor and
  // destructor stay in the source file.
  class HubSource;
  const ui::FrameSource* sourceOf(const FrameHub* hub) const;

  AppModel& model_;
  // Fixed at construction and only reported through role(); the forwarding methods do not look at
  // it.
  ui::Role role_;
  // Made once and not replaced, so the raw pointers handed to the controls stay good for the
  // adapter's lifetime.
  std::unique_ptr<HubSource> live_;
  // Reached only through stripVideo(); no accessor returns it directly as liveHub() does for the
  // live one.
  std::unique_ptr<HubSource> playback_;
  base::Observable<ui::Phase> phase_;
  base::Observable<ui::Cleanup> cleanup_;
  // Keep this last. Members are destroyed in reverse order, so the subscriptions go before phase_
  // and cleanup_, which their callbacks write to.
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::app
