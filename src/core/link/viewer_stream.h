// The viewer's record of one past-session stream: what the user asked for
// (playing or paused, rate, position), what the host last reported, and
// whether a stream is open, waiting to be opened, or must be opened again once
// the link comes back.
//
// A plain value with no clock, timers or I/O. Every operation takes the
// current time (seconds on the monotonic clock) and returns at most one Step,
// which the owner (the application's viewer flow, on the main thread)
// carries out: Open and SendControl through the link client, OpenAfter by
// calling openDue() that many seconds later, ReturnToLive by going back to
// the live session and showing the notice.
//
// States: closed (init, stopped), waiting to open (an open within a second of
// the last one), open, and lost (connectionLost, openFailed). Play, pause,
// seek and rate changes are recorded in every state and sent only while open.
// A position that is not a finite number is never taken in. Never throws.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "src/core/link/past_playback.h"

namespace corvel::core {

class ViewerStream {
 public:
  // How close to the end a paused stream counts as finished, so that play
  // starts again from the beginning.
  static constexpr double endSlack = 0.25;

  struct Control {
    std::optional<double> position;  // none keeps the place
    bool playing = false;
    double rate = 1.0;
    friend bool operator==(const Control&, const Control&) = default;
  };

  // Open the past stream of `folder`, then apply the control.
  struct Open {
    std::string folder;
    Control control;
    friend bool operator==(const Open&, const Open&) = default;
  };
  // Call openDue() this many seconds later.
  struct OpenAfter {
    double seconds = 0;
    friend bool operator==(const OpenAfter&, const OpenAfter&) = default;
  };
  // Send the control for the open stream.
  struct SendControl {
    Control control;
    friend bool operator==(const SendControl&, const SendControl&) = default;
  };
  // Leave the past session, return to live and show the notice.
  struct ReturnToLive {
    std::string notice;
    friend bool operator==(const ReturnToLive&, const ReturnToLive&) = default;
  };
  using Step = std::variant<Open, OpenAfter, SendControl, ReturnToLive>;

  // `lastOpen`: when this viewer last opened a stream, so opens stay a
  // second apart across streams. The rate is taken to the nearest offered one.
  ViewerStream(std::string folder, double rate, double position, std::optional<double> lastOpen);

  Step start(double now);
  std::optional<Step> openDue(double now);
  // The caller could not open the stream: it is lost and reopens on connect.
  void openFailed(double now);

  std::optional<Step> toggle(double now);
  std::optional<Step> seek(double position, double now);
  std::optional<Step> setRate(double rate, double now);
  // Taken when finite and not negative.
  void setDuration(double seconds);

  void received(const PlayState& state, double now);
  std::optional<Step> stopped(PlayStop reason, double now);
  void connectionLost(double now);
  std::optional<Step> reconnected(double now);

  double position(double now) const;
  PicturePace picture() const { return state_ ? state_->picture : PicturePace::full; }

  const std::string& folder() const { return folder_; }
  const std::optional<PlayState>& state() const { return state_; }
  double receivedAt() const { return receivedAt_; }
  bool isOpen() const { return isOpen_; }
  bool reopensOnConnect() const { return reopensOnConnect_; }
  bool playing() const { return playing_; }
  double rate() const { return rate_; }
  double duration() const { return duration_; }
  bool openPending() const { return openPending_; }
  std::optional<double> lastOpen() const { return lastOpen_; }
  bool resumes() const { return resumes_; }
  double anchor() const { return anchor_; }
  double anchorAt() const { return anchorAt_; }
  double anchorRate() const { return anchorRate_; }

  friend bool operator==(const ViewerStream&, const ViewerStream&) = default;

 private:
  void reanchor(double now);
  // Closes the stream and remembers to reopen it, playing as it was, once the
  // connection is back.
  void closeUntilReconnect(double now);
  Step reopen(bool playing, double now);
  Step openNow(double now);
  std::optional<Step> sendIfOpen(Control control) const;

  std::string folder_;
  std::optional<PlayState> state_;
  double receivedAt_ = 0;
  bool isOpen_ = false;
  bool reopensOnConnect_ = false;
  bool playing_ = false;
  double rate_ = 1.0;
  double duration_ = 0;
  bool openPending_ = false;
  std::optional<double> lastOpen_;
  std::optional<double> lastOpenBefore_;
  bool resumes_ = false;
  double anchor_ = 0;
  double anchorAt_ = 0;
  double anchorRate_ = 1.0;
};

}  // namespace corvel::core
