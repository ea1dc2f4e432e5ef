// The transcript, timeline, search and video views' view of the application
// model (ui::ViewsModel) forwarded to one AppModel. Properties of the same
// type are the model's own observables; the few the views see in another
// form (the phase's kind, the scroll request, the search counters) are
// mirrored and kept in step. The tiles draw from the model's own frame hubs;
// the capture preview shows the live hub too.
//
// Main thread only, like the model. The model outlives the adapter.
#pragma once

#include <memory>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/ui/views/frame_hub.h"
#include "src/app/ui/views/views_model.h"

namespace corvel::app {

class ClientRoom;

class AppViewsModel final : public ui::ViewsModel {
 public:
  // `room`: the model's client room, whose viewer state tells when a
  // streamed past session's picture is held (none: never).
  AppViewsModel(AppModel& model, ui::Role role, ClientRoom* room = nullptr);
  ~AppViewsModel() override;

  ui::Role role() const override { return role_; }
  const base::Observable<ui::PhaseKind>& phase() const override { return phase_; }
  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return model_.session(); }
  void save() override { model_.save(); }

  bool hasPlayer() const override { return model_.hasPlayer(); }
  bool streamsPast() const override { return model_.streamsPast && model_.streamsPast(); }
  const base::Observable<double>& playhead() const override { return model_.playhead(); }
  const base::Observable<bool>& isPlaying() const override { return model_.isPlaying(); }
  const base::Observable<double>& playbackRate() const override { return model_.playbackRate(); }
  const base::Observable<double>& clock() const override { return model_.clock(); }
  void seek(double seconds) override { model_.seek(seconds); }
  void togglePlay() override { model_.togglePlay(); }
  void setPlaybackRate(double rate) override { model_.setPlaybackRate(rate); }
  void jump(const core::Note& note) override { model_.jumpTo(note); }
  void jump(const core::Citation& citation, bool highlight) override { model_.jumpTo(citation, highlight); }

  const base::Observable<std::optional<ui::ScrollRequest>>& scrollRequest() const override { return scrollRequest_; }
  const base::Observable<std::optional<base::IndexRange>>& selectedWords() const override {
    return model_.selectedWords();
  }
  void setSelectedWords(std::optional<base::IndexRange> range) override { model_.setSelectedWords(range); }
  void markTake(core::TakeMark::Kind kind, std::int64_t beforeWord) override { model_.markTake(kind, beforeWord); }
  void changeSpeaker(std::int64_t lineAt, const base::Uuid& to) override { model_.changeSpeaker(lineAt, to); }
  void rename(const base::Uuid& speaker, const std::string& name) override { model_.rename(speaker, name); }

  const base::Observable<std::string>& searchQuery() const override { return model_.searchQuery(); }
  void setSearchQuery(const std::string& query) override { model_.setSearchQuery(query); }
  const base::Observable<std::vector<base::IndexRange>>& searchResults() const override {
    return model_.searchResults();
  }
  const base::Observable<int>& searchIndex() const override { return searchIndex_; }
  const base::Observable<int>& searchFocusToken() const override { return searchFocusToken_; }
  void nextMatch() override { model_.nextMatch(); }
  void previousMatch() override { model_.previousMatch(); }

  ui::FrameHub& liveHub() override;
  ui::FrameHub& playbackHub() override;
  ui::FrameHub& previewHub() override { return liveHub(); }
  const base::Observable<bool>& videoActive() const override { return model_.videoActive(); }
  bool showsLiveVideo() const override { return model_.showsLiveVideo(); }
  bool hasVideoPlayer() const override { return model_.hasVideoPlayer(); }
  std::optional<ui::PanelVideo> panelVideo() const override;
  const base::Observable<std::optional<int>>& panelStrip() const override { return model_.panelStrip(); }
  bool playheadInRetake() const override { return model_.playheadInRetake(); }
  const base::Observable<double>& videoCrop() const override { return model_.videoCrop(); }
  void setVideoCrop(double crop) override { model_.setVideoCrop(crop); }
  void setPanelCrop(double crop, int strip) override { model_.setPanelCrop(crop, strip); }
  const base::Observable<bool>& streamPictureHeld() const override { return streamPictureHeld_; }

  const base::Observable<bool>& isLiningUp() const override { return model_.isLiningUp(); }
  const base::Observable<std::vector<core::ChannelStrip>>& strips() const override { return model_.strips(); }
  const base::Observable<std::set<int>>& lineUpSynced() const override { return model_.lineUpSynced(); }
  std::string stripName(int strip) const override { return model_.stripName(strip); }
  std::string lineUpElapsed(base::Date at) const override { return model_.lineUpElapsed(at); }
  void stopLineUp() override { model_.stopLineUp(); }

 private:
  AppModel& model_;
  ui::Role role_;
  ClientRoom* room_;
  base::Observable<ui::PhaseKind> phase_;
  base::Observable<std::optional<ui::ScrollRequest>> scrollRequest_;
  base::Observable<int> searchIndex_{0};
  base::Observable<int> searchFocusToken_{0};
  base::Observable<bool> streamPictureHeld_{false};
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::app
