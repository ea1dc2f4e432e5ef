/*
 * Subscribes to a few model values, and to a room's held-picture flag when a room is given, and
 * copies each change into observables of the types the views use.
 */
#include "src/app/app_views_model.h"

#include "src/app/app_shell_model.h"
#include "src/app/flows/video_flow.h"
#include "src/app/room/client_room.h"

namespace corvel::app {

AppViewsModel::AppViewsModel(AppModel& model, ui::Role role, ClientRoom* room)
    : model_(model), role_(role), room_(room) {
  // One callback serves all four sources, so a change in one copies the other three again too.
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

  if (room_ != nullptr) {
    auto& held = room_->clientViewer().pictureHeld;
    // The capture binds to the room's observable itself, not to the local name, so it stays valid
    // after this block ends.
    const auto mirrorHeld = [this, &held] { streamPictureHeld_.set(held.get()); };
    mirrorHeld();
    subscriptions_.push_back(held.subscribe(mirrorHeld));
  }
}

// The callbacks capture this, so they are dropped before the observables they write to.
AppViewsModel::~AppViewsModel() { subscriptions_.clear(); }

ui::FrameHub& AppViewsModel::liveHub() { return model_.video().liveHub(); }

ui::FrameHub& AppViewsModel::playbackHub() { return model_.video().playbackHub(); }

std::optional<ui::PanelVideo> AppViewsModel::panelVideo() const {
  const auto video = model_.panelVideo();
  if (!video) return std::nullopt;
  auto& playback = model_.video().playbackHub();
  // Only an exact match picks the playback hub; any other pointer, null included, falls to the
  // live one.
  auto* hub = video->hub == &playback ? &playback : &model_.video().liveHub();
  return ui::PanelVideo{hub, video->region, video->crop, video->strip, video->lag};
}

}  // namespace corvel::app
