// What the transcript, timeline, search and video views read and call of the
// application model: the one model of the process, seen through the narrow
// set of properties and operations these views use. The views hold a
// ViewsModel& and nothing of the model's data; they subscribe to the
// observable properties they show and call the operations on input.
//
// Names and meanings follow the application model's own; an implementation
// over the model forwards each member. Computed answers (hasPlayer,
// panelVideo, playheadInRetake...) are read whenever a view redraws after
// one of the observables changed.
//
// Main thread only, like the model. Qt-free, so it may be included anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/app/ui/shell_model.h"
#include "src/base/closed_range.h"
#include "src/base/date.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/channel_strip.h"
#include "src/core/timing/video_region.h"

namespace corvel::core {
class Session;
}

namespace corvel::ui {

class FrameHub;

// A request to bring a word of the transcript into view; every request
// carries a fresh token, so the same word may be asked for twice.
struct ScrollRequest {
  std::int64_t word = 0;
  base::Uuid token;
  friend bool operator==(const ScrollRequest&, const ScrollRequest&) = default;
};

// The camera panel the video area shows: a region of a hub's picture.
struct PanelVideo {
  FrameHub* hub = nullptr;
  core::VideoRegion region;
  double crop = 0.5;
  int strip = 0;
  double lag = 0;
};

class ViewsModel {
 public:
  virtual ~ViewsModel() = default;

  virtual Role role() const = 0;
  virtual const base::Observable<PhaseKind>& phase() const = 0;
  virtual const base::Observable<std::shared_ptr<core::Session>>& session() const = 0;
  // Writes the session to its folder (nothing on a viewer or without a folder).
  virtual void save() = 0;

  // ---- Playback ------------------------------------------------------------
  // The opened session's audio player exists.
  virtual bool hasPlayer() const = 0;
  // This viewer streams a past session from the recording machine.
  virtual bool streamsPast() const = 0;
  virtual const base::Observable<double>& playhead() const = 0;
  virtual const base::Observable<bool>& isPlaying() const = 0;
  virtual const base::Observable<double>& playbackRate() const = 0;
  // The recording clock, seconds.
  virtual const base::Observable<double>& clock() const = 0;
  virtual void seek(double seconds) = 0;
  virtual void togglePlay() = 0;
  virtual void setPlaybackRate(double rate) = 0;
  virtual void jump(const core::Note& note) = 0;
  virtual void jump(const core::Citation& citation, bool highlight) = 0;

  // ---- Transcript ------------------------------------------------------------
  virtual const base::Observable<std::optional<ScrollRequest>>& scrollRequest() const = 0;
  virtual const base::Observable<std::optional<base::IndexRange>>& selectedWords() const = 0;
  virtual void setSelectedWords(std::optional<base::IndexRange> range) = 0;
  virtual void markTake(core::TakeMark::Kind kind, std::int64_t beforeWord) = 0;
  virtual void changeSpeaker(std::int64_t lineAt, const base::Uuid& to) = 0;
  virtual void rename(const base::Uuid& speaker, const std::string& name) = 0;

  // ---- Search ------------------------------------------------------------------
  virtual const base::Observable<std::string>& searchQuery() const = 0;
  virtual void setSearchQuery(const std::string& query) = 0;
  virtual const base::Observable<std::vector<base::IndexRange>>& searchResults() const = 0;
  virtual const base::Observable<int>& searchIndex() const = 0;
  virtual const base::Observable<int>& searchFocusToken() const = 0;
  virtual void nextMatch() = 0;
  virtual void previousMatch() = 0;

  // ---- Video -----------------------------------------------------------------------
  virtual FrameHub& liveHub() = 0;
  virtual FrameHub& playbackHub() = 0;
  // The capture's whole picture on the recording machine (what the capture
  // preview shows); the model feeds it while the live preview is on screen.
  virtual FrameHub& previewHub() = 0;
  virtual const base::Observable<bool>& videoActive() const = 0;
  virtual bool showsLiveVideo() const = 0;
  // The opened session's reference video plays through the playback hub
  // without camera tiles.
  virtual bool hasVideoPlayer() const = 0;
  virtual std::optional<PanelVideo> panelVideo() const = 0;
  virtual const base::Observable<std::optional<int>>& panelStrip() const = 0;
  virtual bool playheadInRetake() const = 0;
  virtual const base::Observable<double>& videoCrop() const = 0;
  virtual void setVideoCrop(double crop) = 0;
  virtual void setPanelCrop(double crop, int strip) = 0;
  // A past stream whose picture the recording machine holds back.
  virtual const base::Observable<bool>& streamPictureHeld() const = 0;

  // ---- Camera line-up ----------------------------------------------------------------
  virtual const base::Observable<bool>& isLiningUp() const = 0;
  virtual const base::Observable<std::vector<core::ChannelStrip>>& strips() const = 0;
  virtual const base::Observable<std::set<int>>& lineUpSynced() const = 0;
  virtual std::string stripName(int strip) const = 0;
  virtual std::string lineUpElapsed(base::Date at) const = 0;
  virtual void stopLineUp() = 0;
};

// Playback is available: a stopped session with its player, or a past stream.
inline bool playbackAvailable(const ViewsModel& model) {
  return model.phase().get() == PhaseKind::stopped && (model.hasPlayer() || model.streamsPast());
}

}  // namespace corvel::ui
