/*
 * Adapts one application model to the interface the operator's controls use. Phase and clean-up
 * changes arrive through two subscriptions, are converted to the controls' types and set on the
 * adapter's own observables. Pictures take another path: a strip's hub is matched by address to
 * one of two wrappers made at construction.
 */
#include "src/app/app_controls_model.h"

#include "src/app/app_shell_model.h"
#include "src/app/flows/strip_photos.h"
#include "src/app/flows/video_flow.h"

namespace corvel::app {

// One of the model's frame hubs as the controls read it.
class AppControlsModel::HubSource final : public ui::FrameSource {
 public:
  explicit HubSource(const FrameHub& hub) : hub_(hub) {}
  // A hub with no frame for this lag yields a default-built VideoFrame, so callers get a value
  // rather than an empty optional.
  platform::VideoFrame frame(double lag) const override { return hub_.frame(lag).value_or(platform::VideoFrame{}); }
  const FrameHub& hub() const { return hub_; }

 private:
  const FrameHub& hub_;
};

AppControlsModel::AppControlsModel(AppModel& model, ui::Role role)
    : model_(model),
      role_(role),
      live_(std::make_unique<HubSource>(model.video().liveHub())),
      playback_(std::make_unique<HubSource>(model.video().playbackHub())) {
  // Run once by hand so that phase_ starts from the model's current phase, then again from the
  // subscription.
  const auto mirrorPhase = [this] { phase_.set(phaseOf(model_.phase().get())); };
  mirrorPhase();
  subscriptions_.push_back(model_.phase().subscribe(mirrorPhase));
  const auto mirrorCleanup = [this] {
    const auto& c = model_.cleanup().get();
    // Any kind other than running or done reads as idle.
    const auto kind = c.kind == AppModel::Cleanup::Kind::running ? ui::Cleanup::Kind::running
                      : c.kind == AppModel::Cleanup::Kind::done  ? ui::Cleanup::Kind::done
                                                                 : ui::Cleanup::Kind::idle;
    cleanup_.set(ui::Cleanup{kind, c.progress});
  };
  mirrorCleanup();
  subscriptions_.push_back(model_.cleanup().subscribe(mirrorCleanup));
}

// Defined here because destroying the two unique_ptrs needs HubSource to be complete.
AppControlsModel::~AppControlsModel() = default;

ui::Phase AppControlsModel::phaseOf(const AppModel::Phase& phase) {
  return ui::Phase{AppShellModel::kindOf(phase), phase.step, phase.progress, phase.message};
}

// The Linux desktop grants no microphone permission to take back: an input
// opens or fails, so there is no privacy pane to send the operator to.
void AppControlsModel::openMicrophoneSettings() {}

void AppControlsModel::exportXML(ui::Editor editor) {
  model_.exportXML(editor == ui::Editor::premiere ? Editor::premiere : Editor::resolve);
}

// Compares addresses, so a null hub, or one that neither wrapper holds, gives null.
const ui::FrameSource* AppControlsModel::sourceOf(const FrameHub* hub) const {
  if (hub == &live_->hub()) return live_.get();
  if (hub == &playback_->hub()) return playback_.get();
  return nullptr;
}

std::optional<ui::StripVideo> AppControlsModel::stripVideo(int strip) const {
  const auto video = model_.stripVideo(strip);
  if (!video) return std::nullopt;
  return ui::StripVideo{sourceOf(video->hub), video->region, video->lag};
}

std::optional<std::filesystem::path> AppControlsModel::photo(int strip) const {
  const auto& strips = model_.strips().get();
  // The range test must come before the index: with two strips, -1 or 2 stops here and
  // strips[strip] is not evaluated.
  if (strip < 0 || strip >= static_cast<int>(strips.size()) || !strips[strip].photo) return std::nullopt;
  return model_.stripPhotos().folder() / *strips[strip].photo;
}

const ui::FrameSource* AppControlsModel::liveHub() const { return live_.get(); }

}  // namespace corvel::app
