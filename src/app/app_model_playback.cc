// Playback of the shown session on the recording machine.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "src/app/app_model.h"
#include "src/app/app_model_pipeline.h"
#include "src/app/media_player.h"
#include "src/base/repeating_timer.h"
#include "src/core/session/session.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::app {
namespace {

// The number of words that start at or before `t` (words are in time order).
std::size_t wordsStartedBy(const std::vector<core::Word>& words, double t) {
  // upper_bound finds the first word starting after t, so its index is the count. With starts 0, 1
  // and 2, t = 1 gives 2, and the word last started is at index count - 1; 0 means none has
  // started.
  return static_cast<std::size_t>(
      std::upper_bound(words.begin(), words.end(), t, [](double v, const core::Word& w) { return v < w.start; }) -
      words.begin());
}

// Picks the nearest offered rate. The strict comparison lets the lower one win a tie: 1.25 gives 1
// and 1.75 gives 1.5.
double snappedRate(double rate) {
  if (std::isnan(rate)) return 1;
  const double choices[] = {1, 1.5, 2};
  double best = 1;
  for (double c : choices) {
    if (std::abs(rate - c) < std::abs(rate - best)) best = c;
  }
  return best;
}

}  // namespace

namespace {
std::optional<std::filesystem::path> existing(const std::optional<std::filesystem::path>& folder, const char* name) {
  if (!folder) return std::nullopt;
  auto url = *folder / name;
  // With an error code, exists() reports a failed check as false instead of throwing, so an
  // unreadable path counts as no file.
  std::error_code ec;
  if (!std::filesystem::exists(url, ec)) return std::nullopt;
  return url;
}
}  // namespace

std::optional<std::filesystem::path> AppModel::audioURL() const {
  return existing(folder_.get(), core::SessionStore::audioFile);
}

std::optional<std::filesystem::path> AppModel::videoURL() const {
  return existing(folder_.get(), core::SessionStore::videoFile);
}

void AppModel::preparePlayback() {
  // Done before looking for the file: when there is no audio, or the player can't be made, no
  // earlier player or timer is left behind.
  teardownPlayback();
  const auto url = audioURL();
  if (!url) return;
  try {
    player_ = makeAudioFilePlayer(*url, playbackOutputUid_);
  } catch (const std::exception&) {
    return;
  }
  player_->setDefaultRate(playbackRate_.get());
  panelStrip_.set(std::nullopt);
  panelSwitcher_ = core::PanelSwitcher{};
  call(companions_->preparedPlayback);
  playbackTimer_ = std::make_unique<base::RepeatingTimer>(std::chrono::milliseconds(50), [this] { playbackTick(); });
  playbackTimer_->start();
  // Views read whether a player exists when the playhead tells them: tell them
  // also when it already stood at 0 (a stop sets the phase before the player
  // exists, and nothing else would say that playback became available).
  if (playhead_.get() == 0) playhead_.touch();
  else playhead_.set(0);
}

void AppModel::teardownPlayback() {
  if (playbackTimer_) playbackTimer_->stop();
  playbackTimer_.reset();
  if (player_) player_->pause();
  player_.reset();
  call(companions_->toreDownPlayback);
  isPlaying_.set(false);
  playhead_.set(0);
}

// Runs every 50 ms while the player exists, but does nothing while paused. The playhead is set
// first because followSpeakerAtPlayhead() reads it rather than the player.
void AppModel::playbackTick() {
  if (!player_ || !isPlaying_.get()) return;
  playhead_.set(player_->currentTime());
  call(keepVideoInSync);
  followSpeakerAtPlayhead();
  // The end of the item: playing stops where it is.
  if (player_->currentTime() >= player_->duration()) isPlaying_.set(false);
}

void AppModel::togglePlay() {
  if (streamsPast && streamsPast()) {
    call(streamToggle);
    return;
  }
  if (!player_ || phase_->kind != Phase::Kind::stopped) return;
  if (isPlaying_.get()) {
    player_->pause();
    isPlaying_.set(false);
    return;
  }
  // Play at the end starts over. The session's length and the file's may differ, so reaching
  // either counts: in a session of 8 s, a playhead at 7.8 restarts from 0, while 7.7 plays on
  // unless the file has ended.
  if (playhead_.get() >= session_.get()->duration().get() - 0.25 || player_->currentTime() >= player_->duration()) {
    player_->seek(0);
    playhead_.set(0);
  }
  player_->setDefaultRate(playbackRate_.get());
  player_->play();
  isPlaying_.set(true);
}

void AppModel::seek(double to) {
  if (streamsPast && streamsPast()) {
    if (streamSeek) streamSeek(to);
    return;
  }
  if (!player_) return;
  // A non-finite target becomes 0 and others are held within the session: 10 in a session of 8 s
  // gives 8. The inner max keeps the upper bound from falling below 0, which std::clamp requires.
  const double t = std::clamp(std::isfinite(to) ? to : 0.0, 0.0, std::max(session_.get()->duration().get(), 0.0));
  playhead_.set(t);
  player_->seek(t);
  // What the switcher gathered before the jump is dropped before the speaker at the new place is
  // looked up.
  panelSwitcher_.reset();
  followSpeakerAtPlayhead();
}

void AppModel::setPlaybackRate(double rate) {
  const double r = snappedRate(rate);
  // Compared after snapping, so asking for 1.4 while at 1.5 changes nothing.
  if (r == playbackRate_.get()) return;
  playbackRate_.set(r);
  if (streamsPast && streamsPast()) {
    if (streamRate) streamRate(r);
    return;
  }
  if (player_) {
    player_->setDefaultRate(r);
    // A paused player gets only the default rate, which the next play() uses.
    if (isPlaying_.get()) player_->setRate(r);
  }
}

void AppModel::streamPlayhead(double seconds, bool playing) {
  // Smaller moves are skipped but not lost, as the comparison is with the last value stored: after
  // 5.000, 5.004 is ignored and 5.012 is set.
  if (std::abs(seconds - playhead_.get()) >= 0.01) playhead_.set(seconds);
  isPlaying_.set(playing);
}

void AppModel::followSpeakerAtPlayhead() {
  if (!(phase_->kind == Phase::Kind::stopped && (player_ || (streamsPast && streamsPast())))) return;
  const auto& session = *session_.get();
  const auto& words = session.words().get();
  const auto n = wordsStartedBy(words, playhead_.get());
  if (n == 0) return;
  // The last word started decides, so its speaker stays chosen through the silence after it.
  const auto speaker = words[n - 1].speakerID;
  const auto& tiles = session.videoTiles().get();
  if (!tiles || tiles->empty()) return;
  for (const auto& tile : *tiles) {
    if (tile.speaker == speaker) {
      // Only the first tile of that speaker is used, and the strip is set only when it differs.
      // With no matching tile the strip shown stays.
      const auto shown = panelSwitcher_.update(tile.strip, playhead_.get());
      if (shown != panelStrip_.get()) panelStrip_.set(shown);
      return;
    }
  }
}

bool AppModel::playheadInRetake() const {
  if (!(phase_->kind == Phase::Kind::stopped && (player_ || (streamsPast && streamsPast())))) return false;
  const auto& session = *session_.get();
  const auto& words = session.words().get();
  const auto n = wordsStartedBy(words, playhead_.get());
  if (n == 0) return false;
  // Ranges are in word indexes, not seconds: with five words started, index 4 is tested, and a
  // pause after a dimmed word still counts as in the retake.
  const auto index = static_cast<std::int64_t>(n - 1);
  for (const auto& range : core::dimmedWordRanges(session.takes().get(), words)) {
    if (range.contains(index)) return true;
  }
  return false;
}

}  // namespace corvel::app
