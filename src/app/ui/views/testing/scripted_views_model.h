// A ViewsModel whose answers a test (or the screenshot writer) sets by hand
// and which writes down every operation called on it, so a view test can
// drive the real widgets and check what reached the model. The session is a
// real core::Session; the hubs are real hubs. Setters store into the
// observables, as the model's do; seek() moves the playhead as the model
// does while a player exists.
#pragma once

#include <string>
#include <vector>

#include "src/app/ui/views/frame_hub.h"
#include "src/app/ui/views/views_model.h"
#include "src/core/session/session.h"

namespace corvel::ui::testing {

class ScriptedViewsModel final : public ViewsModel {
 public:
  explicit ScriptedViewsModel(Role role = Role::host);

  // Every operation called, by name ("seek(12.5)", "markTake(stop,3)",
  // "changeSpeaker(2,<uuid>)", "save"...), in order.
  std::vector<std::string> calls;
  bool called(const std::string& name) const;
  std::size_t count(const std::string& prefix) const;

  bool hasPlayerAnswer = false;
  bool streamsPastAnswer = false;
  bool showsLiveVideoAnswer = false;
  bool hasVideoPlayerAnswer = false;
  std::optional<PanelVideo> panelVideoAnswer;
  bool playheadInRetakeAnswer = false;
  base::Date lineUpStart;

  base::Observable<PhaseKind> phaseValue{PhaseKind::ready};
  base::Observable<std::shared_ptr<core::Session>> sessionValue{std::make_shared<core::Session>()};
  base::Observable<double> playheadValue{0};
  base::Observable<bool> isPlayingValue{false};
  base::Observable<double> playbackRateValue{1};
  base::Observable<double> clockValue{0};
  base::Observable<std::optional<ScrollRequest>> scrollRequestValue;
  base::Observable<std::optional<base::IndexRange>> selectedWordsValue;
  base::Observable<std::string> searchQueryValue;
  base::Observable<std::vector<base::IndexRange>> searchResultsValue;
  base::Observable<int> searchIndexValue{0};
  base::Observable<int> searchFocusTokenValue{0};
  base::Observable<bool> videoActiveValue{false};
  base::Observable<std::optional<int>> panelStripValue;
  base::Observable<double> videoCropValue{0.5};
  base::Observable<bool> streamPictureHeldValue{false};
  base::Observable<bool> isLiningUpValue{false};
  base::Observable<std::vector<core::ChannelStrip>> stripsValue;
  base::Observable<std::set<int>> lineUpSyncedValue;
  FrameHub live;
  FrameHub playback;
  FrameHub preview;

  core::Session& sessionRef() { return *sessionValue.get(); }

  Role role() const override { return role_; }
  const base::Observable<PhaseKind>& phase() const override { return phaseValue; }
  const base::Observable<std::shared_ptr<core::Session>>& session() const override { return sessionValue; }
  void save() override { calls.push_back("save"); }

  bool hasPlayer() const override { return hasPlayerAnswer; }
  bool streamsPast() const override { return streamsPastAnswer; }
  const base::Observable<double>& playhead() const override { return playheadValue; }
  const base::Observable<bool>& isPlaying() const override { return isPlayingValue; }
  const base::Observable<double>& playbackRate() const override { return playbackRateValue; }
  const base::Observable<double>& clock() const override { return clockValue; }
  void seek(double seconds) override;
  void togglePlay() override { calls.push_back("togglePlay"); }
  void setPlaybackRate(double rate) override;
  void jump(const core::Note& note) override { calls.push_back("jump(note:" + note.text + ")"); }
  void jump(const core::Citation& citation, bool highlight) override;

  const base::Observable<std::optional<ScrollRequest>>& scrollRequest() const override { return scrollRequestValue; }
  const base::Observable<std::optional<base::IndexRange>>& selectedWords() const override { return selectedWordsValue; }
  void setSelectedWords(std::optional<base::IndexRange> range) override { selectedWordsValue.set(range); }
  void markTake(core::TakeMark::Kind kind, std::int64_t beforeWord) override;
  void changeSpeaker(std::int64_t lineAt, const base::Uuid& to) override;
  void rename(const base::Uuid& speaker, const std::string& name) override;

  const base::Observable<std::string>& searchQuery() const override { return searchQueryValue; }
  // Searches the session's words as the model does.
  void setSearchQuery(const std::string& query) override;
  const base::Observable<std::vector<base::IndexRange>>& searchResults() const override { return searchResultsValue; }
  const base::Observable<int>& searchIndex() const override { return searchIndexValue; }
  const base::Observable<int>& searchFocusToken() const override { return searchFocusTokenValue; }
  void nextMatch() override;
  void previousMatch() override;

  FrameHub& liveHub() override { return live; }
  FrameHub& playbackHub() override { return playback; }
  FrameHub& previewHub() override { return preview; }
  const base::Observable<bool>& videoActive() const override { return videoActiveValue; }
  bool showsLiveVideo() const override { return showsLiveVideoAnswer; }
  bool hasVideoPlayer() const override { return hasVideoPlayerAnswer; }
  std::optional<PanelVideo> panelVideo() const override { return panelVideoAnswer; }
  const base::Observable<std::optional<int>>& panelStrip() const override { return panelStripValue; }
  bool playheadInRetake() const override { return playheadInRetakeAnswer; }
  const base::Observable<double>& videoCrop() const override { return videoCropValue; }
  void setVideoCrop(double crop) override { videoCropValue.set(crop); }
  void setPanelCrop(double crop, int strip) override;
  const base::Observable<bool>& streamPictureHeld() const override { return streamPictureHeldValue; }

  const base::Observable<bool>& isLiningUp() const override { return isLiningUpValue; }
  const base::Observable<std::vector<core::ChannelStrip>>& strips() const override { return stripsValue; }
  const base::Observable<std::set<int>>& lineUpSynced() const override { return lineUpSyncedValue; }
  std::string stripName(int strip) const override;
  std::string lineUpElapsed(base::Date at) const override;
  void stopLineUp() override { calls.push_back("stopLineUp"); }

 private:
  void showMatch();
  Role role_;
};

// A session of `words` words from speakers that take turns every `perLine`
// words, one word every 0.4 s; the texts cycle through a list that holds
// emoji and non-Latin words, or through `texts` when given.
void fillSession(core::Session& session, int words, int perLine = 12, int speakers = 2,
                 const std::vector<std::string>* texts = nullptr);

// A BGRA test picture: four coloured quarters with a grey ramp, or one colour.
platform::VideoFrame testPicture(int width, int height, std::uint32_t seed = 0);

}  // namespace corvel::ui::testing
