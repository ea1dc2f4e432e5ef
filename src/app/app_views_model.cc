#include "src/app/app_views_model.h"

#include "src/app/app_shell_model.h"
#include "src/app/flows/video_flow.h"

namespace corvel::app {

AppViewsModel::AppViewsModel(AppModel& model, ui::Role role, const base::Observable<bool>* pictureHeld)
    : model_(model), role_(role) {
  if (pictureHeld) {
    streamPictureHeld_.set(pictureHeld->get());
    subscriptions_.push_back(
        pictureHeld->subscribe([this, pictureHeld] { streamPictureHeld_.set(pictureHeld->get()); }));
  }
  const auto mirror = [this] {
    phase_.set(AppShellModel::kindOf(model_.phase().get()));
    const auto& scroll = model_.scrollRequest().get();
    scrollRequest_.set(scroll ? std::optional<ui::ScrollRequest>(ui::ScrollRequest{scroll->word, scroll->token})
                              : std::nullopt);
    searchIndex_.set(static_cast<int>(model_.searchIndex().get()));
    searchFocusToken_.set(static_cast<int>(model_.searchFocusToken().get()));
  };
  mirror();
  subscriptions_.push_back(model_.phase().subscribe(mirror));
  subscriptions_.push_back(model_.scrollRequest().subscribe(mirror));
  subscriptions_.push_back(model_.searchIndex().subscribe(mirror));
  subscriptions_.push_back(model_.searchFocusToken().subscribe(mirror));

  // The capture preview and the tiles show the same live picture.
  auto& live = model_.video().liveHub();
  subscriptions_.push_back(live.shown().subscribe([this, &live] { forward(live, {&liveHub_, &previewHub_}); }));
  auto& playback = model_.video().playbackHub();
  subscriptions_.push_back(
      playback.shown().subscribe([this, &playback] { forward(playback, {&playbackHub_}); }));
}

AppViewsModel::~AppViewsModel() { subscriptions_.clear(); }

void AppViewsModel::forward(const FrameHub& from, std::initializer_list<ui::FrameHub*> to) {
  const auto frame = from.frame();
  for (auto* hub : to) hub->show(frame ? &*frame : nullptr, from.newestTime());
}

std::optional<ui::PanelVideo> AppViewsModel::panelVideo() const {
  const auto video = model_.panelVideo();
  if (!video) return std::nullopt;
  auto* hub = video->hub == &model_.video().playbackHub() ? &playbackHub_ : &liveHub_;
  return ui::PanelVideo{hub, video->region, video->crop, video->strip, video->lag};
}

}  // namespace corvel::app
