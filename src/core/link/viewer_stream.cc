/*
 * Keeps a past stream's place as an anchor, the time it was taken and the rate since, and turns
 * user actions and host reports into at most one Step. Opening goes through reopen(), which opens
 * at once or leaves it to openDue(), so that opens stay openInterval apart. Before a pause, a rate
 * change or a lost link, the time played so far is folded into the anchor.
 */
#include "src/core/link/viewer_stream.h"

#include <algorithm>
#include <cmath>

#include "src/core/link/playback_rules.h"
#include "src/core/link/room_lines.h"

namespace corvel::core {

// anchorRate_ can copy rate_ because the class declares rate_ first, and members are initialised
// in declaration order.
ViewerStream::ViewerStream(std::string folder, double rate, double position, std::optional<double> lastOpen)
    : folder_(std::move(folder)),
      rate_(PlaybackRules::rate(rate)),
      lastOpen_(lastOpen),
      anchor_(std::isfinite(position) ? std::max(position, 0.0) : 0.0),
      anchorRate_(rate_) {}

double ViewerStream::position(double now) const {
  if (!playing_) return anchor_;
  const double p = anchor_ + anchorRate_ * std::max(0.0, now - anchorAt_);
  return duration_ > 0 ? std::min(p, std::max(anchor_, duration_)) : p;
}

void ViewerStream::reanchor(double now) {
  // position() must run before the next two lines: it still needs the old time and rate. After 4 s
  // at rate 1, a change to rate 2 anchors at 4, not 8.
  anchor_ = position(now);
  anchorAt_ = now;
  anchorRate_ = rate_;
}

ViewerStream::Step ViewerStream::reopen(bool playing, double now) {
  reanchor(now);
  playing_ = playing;
  // Set even when the open is only waiting; openPending_ tells the two apart, and sendIfOpen()
  // checks both.
  isOpen_ = true;
  reopensOnConnect_ = false;
  resumes_ = false;
  if (lastOpen_ && now - *lastOpen_ < PlaybackRules::openInterval) {
    openPending_ = true;
    return OpenAfter{*lastOpen_ + PlaybackRules::openInterval - now};
  }
  openPending_ = false;
  return openNow(now);
}

ViewerStream::Step ViewerStream::openNow(double now) {
  lastOpenBefore_ = lastOpen_;
  lastOpen_ = now;
  // The control is built now, not when the open was requested, so a toggle, seek or rate change
  // made while waiting travels with it.
  return Open{folder_, Control{position(now), playing_, rate_}};
}

std::optional<ViewerStream::Step> ViewerStream::sendIfOpen(Control control) const {
  if (!isOpen_ || openPending_) return std::nullopt;
  return SendControl{control};
}

ViewerStream::Step ViewerStream::start(double now) { return reopen(false, now); }

std::optional<ViewerStream::Step> ViewerStream::openDue(double now) {
  if (!openPending_ || !isOpen_) return std::nullopt;
  openPending_ = false;
  return openNow(now);
}

void ViewerStream::openFailed(double now) {
  // A failed open does not count towards the spacing.
  lastOpen_ = lastOpenBefore_;
  closeUntilReconnect(now);
}

std::optional<ViewerStream::Step> ViewerStream::toggle(double now) {
  if (playing_) {
    reanchor(now);
    playing_ = false;
    return sendIfOpen(Control{std::nullopt, false, rate_});
  }
  Control control{std::nullopt, true, rate_};
  // The stream is paused here, so anchor_ is the position. With 60 s, play from 59.75 or later
  // starts over at 0.
  if (duration_ > 0 && anchor_ >= duration_ - endSlack) {
    anchor_ = 0;
    control.position = 0.0;
  }
  if (!isOpen_) return reopen(true, now);
  anchorAt_ = now;
  anchorRate_ = rate_;
  playing_ = true;
  return sendIfOpen(control);
}

std::optional<ViewerStream::Step> ViewerStream::seek(double position, double now) {
  // NaN would pass max(p, 0) and then poison every later position and control.
  if (!std::isfinite(position)) return std::nullopt;
  double target = std::max(position, 0.0);
  if (duration_ > 0 && duration_ < target) target = duration_;
  anchor_ = target;
  anchorAt_ = now;
  anchorRate_ = rate_;
  return sendIfOpen(Control{target, playing_, rate_});
}

std::optional<ViewerStream::Step> ViewerStream::setRate(double rate, double now) {
  rate_ = PlaybackRules::rate(rate);
  reanchor(now);
  return sendIfOpen(Control{std::nullopt, playing_, rate_});
}

void ViewerStream::setDuration(double seconds) {
  if (std::isfinite(seconds) && seconds >= 0) duration_ = seconds;
}

void ViewerStream::received(const PlayState& state, double now) {
  if (!isOpen_ || state.folder != folder_) return;
  state_ = state;
  receivedAt_ = now;
  if (std::isfinite(state.duration) && state.duration > 0) duration_ = state.duration;
  if (std::isfinite(state.position)) anchor_ = std::max(state.position, 0.0);
  anchorAt_ = now;
  // The host's rate only moves the position; rate_ stays what the user chose and goes out with the
  // next control.
  anchorRate_ = std::isfinite(state.rate) ? state.rate : rate_;
  playing_ = state.playing && !state.ended;
}

std::optional<ViewerStream::Step> ViewerStream::stopped(PlayStop reason, double now) {
  reanchor(now);
  playing_ = isOpen_ = reopensOnConnect_ = openPending_ = resumes_ = false;
  if (auto notice = RoomLines::pastStopText(reason)) return ReturnToLive{std::move(*notice)};
  return std::nullopt;
}

void ViewerStream::connectionLost(double now) {
  if (!isOpen_) return;
  closeUntilReconnect(now);
}

void ViewerStream::closeUntilReconnect(double now) {
  reanchor(now);
  // Read before playing_ is cleared, so that reconnected() can resume as it was.
  resumes_ = playing_;
  playing_ = false;
  isOpen_ = false;
  reopensOnConnect_ = true;
  openPending_ = false;
}

std::optional<ViewerStream::Step> ViewerStream::reconnected(double now) {
  if (!reopensOnConnect_) return std::nullopt;
  return reopen(resumes_, now);
}

}  // namespace corvel::core
