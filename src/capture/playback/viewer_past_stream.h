// The viewer's side of a past-session stream: the recording machine plays
// a stored session for this viewer and sends its pictures, sound and play
// states; this object asks for the stream, turns the steps of the stream's
// state machine (core::ViewerStream) into link requests, moves the shown
// playhead between the host's reports (every 0.05 s), passes the user's
// play, pause, seek and rate on, and follows the host's stops and the
// link's losses and returns.
//
// It lives on the main thread with the application model, which it reaches
// only through the Model hooks (the current link, showing the session, the
// pictures, the playhead, notices, going back to live). wire() connects a
// link client to it: the client's past-session, play-state and play-stopped
// events are posted to the main thread and dropped unless they come from
// the current link; decoded past sound goes straight from the client's queue to the
// PastSound player, which guards itself. Every time here is monotonic
// uptime in seconds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/base/repeating_timer.h"
#include "src/capture/link/link_client.h"
#include "src/core/link/full.h"
#include "src/core/link/viewer_stream.h"

namespace corvel::capture {

// The viewer's player of streamed sound (24 kHz mono), as a stream drives it.
class PastSound {
 public:
  virtual ~PastSound() = default;
  virtual void setVolume(double volume) = 0;  // clamped to 0…1
  virtual void setMuted(bool muted) = 0;      // muting stops it at once
  virtual void reopen() = 0;                  // accepts sound again, starting empty
  virtual void close() = 0;                   // stops and refuses sound until reopened
  virtual void stop() = 0;                    // drops what waits (a new generation begins)
  virtual void play(const std::vector<float>& samples) = 0;
};

class ViewerPastStream final : public std::enable_shared_from_this<ViewerPastStream> {
 public:
  static constexpr double tickInterval = 0.05;

  // What the application model does for a stream; all on the main thread.
  struct Model {
    std::function<bool()> isViewer = [] { return true; };
    // The current link client, read from its owner at every use so that the
    // stream can never act on a link that was replaced (none while there is
    // none); events of others are dropped.
    std::function<LinkClient*()> link = [] { return static_cast<LinkClient*>(nullptr); };
    std::function<double()> playbackRate = [] { return 1.0; };
    std::function<double()> soundVolume = [] { return 1.0; };
    std::function<bool()> soundMuted = [] { return false; };
    // Tear down local playback and show an empty session.
    std::function<void()> clearShownSession = [] {};
    // Show `folder` as the viewed session (not synced), stopped, no live picture,
    // grey hubs; a download of another folder is cancelled.
    std::function<void(const std::string& folder)> showFolder = [](const std::string&) {};
    // Replace the shown session with the streamed one and the host's strips.
    std::function<void(const core::Full& full)> showSession = [](const core::Full&) {};
    std::function<void(SharedPixelBuffer)> showPicture = [](SharedPixelBuffer) {};
    std::function<void()> clearPicture = [] {};
    std::function<void(double position, bool playing)> playhead = [](double, bool) {};
    std::function<void()> ignoreLiveSound = [] {};
    std::function<void()> sendActivity = [] {};
    // Back to live (which ends the stream through endStream()).
    std::function<void()> returnToLive = [] {};
    std::function<void(const std::string&)> notice = [](const std::string&) {};
  };

  static std::shared_ptr<ViewerPastStream> make(Model model, std::shared_ptr<PastSound> sound);
  ~ViewerPastStream();

  // Installs the stream's callbacks and the Opus decoder on a new link client,
  // before its first operation.
  void wire(LinkClient& link);

  void streamRoomSession(const core::SessionEntry& entry);
  void endStream();
  void endStreamForNewHost();
  void streamedSession(const core::Full& full, const LinkClient* from);
  void showStreamed(const core::Full& full);
  void streamStopped(const std::string& folder, core::PlayStop reason, const LinkClient* from);
  void streamFollowsLink(const LinkClientState& state);
  void streamToggle();
  void streamSeek(double position);
  void streamRate(double rate);
  void streamTick();
  // `at`: when the state reached this machine (none: now).
  void received(const core::PlayState& state, const LinkClient* from, std::optional<double> at = std::nullopt);

  bool streamsPast() const { return streaming_.has_value(); }
  const std::optional<core::ViewerStream>& streaming() const { return streaming_; }

 private:
  using Task = std::shared_ptr<bool>;  // set when called off
  ViewerPastStream(Model model, std::shared_ptr<PastSound> sound);
  void perform(const std::optional<core::ViewerStream::Step>& step);
  void openStream(const std::string& folder, const core::ViewerStream::Control& control);
  void startTicker();
  void cancelPendingOpen();
  static double now();

  Model model_;
  std::shared_ptr<PastSound> sound_;
  std::optional<core::ViewerStream> streaming_;
  std::unique_ptr<base::RepeatingTimer> ticker_;
  Task pendingOpen_;
  std::optional<double> lastOpenAt_;
  base::DispatchQueue timers_{"past-open"};
};

}  // namespace corvel::capture
