// Plays one opened past session for one viewer.
//
// The player keeps the stream's play clock, obeys the viewer's controls
// (play, pause, seek, rate), reads the session's movie and sound, encodes
// the sound, and hands 9:16 pictures (stamped in nanoseconds of its clock)
// and past-audio frames to a PastOutput. It reports where it stands as
// PlayState values through onState, and a reader that fails, once, through
// onFailed. The stream manager makes one per running stream, installs the
// callbacks, forwards controls and closes it.
//
// Everything runs on the player's own serial queue "past-player" (at the
// program's own priority: it paces sound in real time), paced by a timer there: every 20 ms while playing, while a
// still picture is owed or while a control waits for a reader rebuild, every
// 0.5 s otherwise. apply(), close() and the setters only post to that queue
// and return at once. The callbacks are called on the player's queue and
// never under its lock; once close() has run nothing more is sent or called.
// A failure that happens before onFailed is installed is reported as soon
// as it is, so a stream never waits on a player that is already gone.
//
// Controls whose position is present but not a finite number, or whose rate
// is not a finite positive number, are dropped whole. Rates are taken to the
// nearest offered one (1, 1.5 or 2); positions are held to 0…duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/link/live_frame_scaler.h"
#include "src/capture/link/past_streams.h"
#include "src/capture/playback/past_audio_codec.h"
#include "src/capture/playback/past_readers.h"
#include "src/capture/playback/past_source.h"
#include "src/core/link/past_stream_pacing.h"
#include "src/core/timing/panel_choice.h"

namespace corvel::capture {

// A past player as the stream manager sees it.
class PastPlaying {
 public:
  virtual ~PastPlaying() = default;
  virtual void setOnState(std::function<void(const core::PlayState&)> onState) = 0;
  virtual void setOnFailed(std::function<void()> onFailed) = 0;
  virtual void apply(const core::PlayControl& control) = 0;
  virtual void close() = 0;
};

class PastPlayer final : public PastPlaying, public std::enable_shared_from_this<PastPlayer> {
 public:
  static constexpr double fastInterval = 0.02;
  static constexpr double slowInterval = 0.5;
  static constexpr double pictureInterval = 1.0 / 15;
  static constexpr double reducedPictureInterval = 2.0 / 15;
  static constexpr int stillRepeats = 2;
  static constexpr int chunk = 960;
  static constexpr double chunkSeconds = 0.02;
  static constexpr double audioLag = 0.2;

  struct Hooks {
    std::map<int, double> panelCrops;
    std::function<core::PicturePace()> pace;
    std::function<bool()> mayRebuild;
    std::function<double()> clock;
  };

  // Reads no file; the first rebuild (position 0, paused) is posted.
  static std::shared_ptr<PastPlayer> make(PastSource source, core::PastAudioFormat audio,
                                          std::shared_ptr<PastOutput> output, Hooks hooks);
  ~PastPlayer() override;
  PastPlayer(const PastPlayer&) = delete;
  PastPlayer& operator=(const PastPlayer&) = delete;

  // States made before this was installed are delivered first, in order.
  void setOnState(std::function<void(const core::PlayState&)> onState) override;
  void setOnFailed(std::function<void()> onFailed) override;
  void apply(const core::PlayControl& control) override;
  void close() override;

 private:
  struct Timer;
  PastPlayer(PastSource source, core::PastAudioFormat audio, std::shared_ptr<PastOutput> output, Hooks hooks);
  void post(std::function<void(PastPlayer&)> job);

  void start();
  void take(core::PlayControl control);
  bool tryRebuild();
  void begin(const core::PlayControl& control, bool rebuilt);
  void updateTimer();
  void armTimer(double interval);
  void waitTimer(std::uint64_t token, std::chrono::steady_clock::time_point deadline);
  void tick();
  void sendAudio(double upTo);
  SharedPixelBuffer picture(double t);
  void makeStill(double now);
  void pushBlack();
  void push(SharedPixelBuffer picture, double now);
  void sendState(bool periodic, double now);
  void flushHeldStates();
  void fail();
  void stop();
  void advanceSwitcher(double t);
  // Opens the movie at session time t for the shown camera; false (the player failed) when it cannot.
  bool openVideo(double t);

  const PastSource source_;
  const core::PastAudioFormat format_;
  const std::shared_ptr<PastOutput> output_;
  const Hooks hooks_;
  base::DispatchQueue queue_{"past-player"};

  std::mutex lock_;
  std::function<void(const core::PlayState&)> onState_ = [](const core::PlayState&) {};
  bool stateSet_ = false;
  std::function<void()> onFailed_ = [] {};
  bool failedSet_ = false;
  bool failureUnreported_ = false;

  // Everything below lives on the queue.
  std::vector<core::PlayState> heldStates_;
  core::PlayClock play_;
  std::int64_t id_ = 0;
  std::uint32_t generation_ = 0;
  bool ended_ = false;
  core::PicturePace lastPace_ = core::PicturePace::full;
  std::optional<core::PlayControl> pending_;
  std::unique_ptr<PastVideoReader> video_;
  bool videoStale_ = false;
  std::unique_ptr<PastAudioReader> audio_;
  bool opened_ = false;
  bool audioDone_ = false;
  std::unique_ptr<PastAudioEncoder> encoder_;
  double audioAt_ = 0;
  std::deque<double> packetTimes_;
  core::PanelSwitcher switcher_;
  LiveFrameScaler scaler_;
  PixelBuffer decoded_;  // the chosen decoded picture, copied once for the scaler
  double nextPictureAt_ = 0;
  SharedPixelBuffer still_;
  bool stillWanted_ = false;
  int stillsOwed_ = 0;
  double nextStillAt_ = 0;
  double nextStateAt_ = 0;
  std::int64_t lastTimeNs_ = std::numeric_limits<std::int64_t>::min();
  std::unique_ptr<Timer> timer_;
  double timerInterval_ = 0;
  std::uint64_t timerToken_ = 0;
  bool stopped_ = false;
};

}  // namespace corvel::capture
