// The recording machine's manager of past-session streams.
//
// The link host makes one on first use with its own serial queue and calls
// it there for each viewer's play-open, play-control and play-close, when a
// viewer's connection goes, when a stored session's files change, when
// recording starts or stops and when the session list names the folder
// being recorded. Per viewer connection it rate-limits requests (40 a
// second), keeps stream starts a second apart and runs at most one stream;
// across all streams it limits how many run (4, or 2 while recording), how
// many readers are rebuilt per second (4), and how many pictures the
// players send (from the capture pipeline's dropped frames and the
// machine's heat, checked every 0.5 s while a stream runs).
//
// For each stream it opens the folder on its own work queue "past-streams"
// (never on the host's queue), sends the viewer the session's data, starts
// the viewer's media output, makes a PastPlayer, relays its states, lets
// controls reach it at most every 0.5 s (the latest held one wins), and ends
// the stream with a "playStopped" reason when the session cannot be played,
// when recording needs the room, or after 600 s paused. A session that is
// not marked complete is never streamed while a recording runs (its files
// are still being written), and a stream of one is ended when recording
// starts.
//
// State lives on the host's queue; every callback from the work queue, a
// player or a timer hops back there and holds the manager weakly. A lock
// guards only the picture pace, the rebuild budget and the clock, which
// players read from their own queues. Nothing here blocks the host's queue
// or throws.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/base/uuid.h"
#include "src/capture/link/past_streams.h"
#include "src/capture/playback/past_player.h"
#include "src/core/link/past_stream_pacing.h"
#include "src/core/link/playback_rules.h"

namespace corvel::capture {

class PastStreamManager final : public PastStreams, public std::enable_shared_from_this<PastStreamManager> {
 public:
  // A scheduled step its owner can call off.
  struct Work {
    bool cancelled = false;
    std::function<void()> run;
  };
  using WorkItem = std::shared_ptr<Work>;
  using Schedule = std::function<void(double seconds, WorkItem item)>;
  using MakePlayer = std::function<std::shared_ptr<PastPlaying>(const PastSource&, core::PastAudioFormat,
                                                                std::shared_ptr<PastOutput>, PastStreamManager&)>;

  static constexpr double openSpacing = 1.0;
  static constexpr double leastDelay = 0.005;
  static constexpr double checkInterval = 0.5;

  static std::shared_ptr<PastStreamManager> make(base::DispatchQueue& queue);
  ~PastStreamManager() override;

  // Hooks, replaced (on the queue) before the first stream. Defaults: a
  // PastPlayer; 600 s; the capture pipeline's skips with the thermal ones;
  // items run on the queue after the delay.
  MakePlayer makePlayer;
  double idleAfter = 600;
  std::function<long()> captureSkips;
  Schedule scheduleOpen;
  Schedule scheduleLater;
  // The manager's clock (monotonic seconds); any thread.
  void setClock(std::function<double()> clock);
  double now();
  // What players ask of the manager; any thread.
  core::PicturePace pace();
  bool mayRebuild();

  void setSessionsRoot(std::optional<std::filesystem::path> root) override;
  void setStrips(std::vector<core::StripLook> strips) override;
  void setRecordingFolder(std::optional<std::string> folder) override;
  void setRecording(bool on) override;
  void open(ViewerKey key, const std::string& folder, core::PastAudioFormat audio, Viewer viewer) override;
  void control(ViewerKey key, const core::PlayControl& control) override;
  void close(ViewerKey key) override;
  void gone(ViewerKey key) override;
  void fileChanged(const std::string& folder) override;

  // For tests and diagnostics, on the queue.
  std::size_t streamCount() const;

 private:
  struct Stream;
  struct PendingOpen;
  struct Channel;
  using StreamPtr = std::shared_ptr<Stream>;
  using ChannelPtr = std::shared_ptr<Channel>;
  struct Opened;

  explicit PastStreamManager(base::DispatchQueue& queue);

  ChannelPtr channel(ViewerKey key);
  ChannelPtr admit(ViewerKey key);
  void start(ViewerKey key, const ChannelPtr& channel, const std::string& folder, core::PastAudioFormat audio,
             Viewer viewer, std::optional<core::PlayControl> early);
  void opened(ViewerKey key, const StreamPtr& stream, const std::shared_ptr<Opened>& result);
  void state(ViewerKey key, const base::Uuid& id, const core::PlayState& state);
  void failed(ViewerKey key, const base::Uuid& id);
  void offer(const StreamPtr& stream, const core::PlayControl& control);
  void apply(const StreamPtr& stream, const core::PlayControl& control);
  void scheduleRelease(const StreamPtr& stream);
  void stop(StreamPtr stream, const ChannelPtr& channel, core::PlayStop reason);
  // By value: the channel's own pointer is cleared on the way.
  void end(StreamPtr stream, const ChannelPtr& channel);
  void updateCheck();
  void scheduleCheck();
  void tick();
  void resend(const std::string& folder);
  static void cancelPending(Channel& channel);
  static void cancel(WorkItem& item);
  WorkItem item(std::function<void(PastStreamManager&)> body);
  bool anyStream() const;

  base::DispatchQueue& queue_;
  base::DispatchQueue work_{"past-streams"};
  std::optional<std::filesystem::path> sessionsRoot_;
  std::vector<core::StripLook> strips_;
  std::optional<std::string> recordingFolder_;
  std::map<ViewerKey, ChannelPtr> channels_;
  core::PlaybackSlots slots_;
  bool isRecording_ = false;
  core::PlaybackPressure pressure_;
  long lastSkips_ = 0;
  WorkItem check_;
  std::map<std::string, double> resent_;
  std::map<std::string, WorkItem> resends_;

  // What players read from their own queues; it outlives the manager in
  // the players that hold it, and says when the manager is gone.
  struct Shared {
    std::mutex lock;
    core::PicturePace pace = core::PicturePace::full;
    core::RateBudget rebuilds{4};
    std::function<double()> clock;
    bool gone = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace corvel::capture
