/*
 * Runs past-session streams as a small state machine per viewer connection. An open either waits
 * as a pending open or becomes a stream, whose folder is loaded on the work queue and whose result
 * returns to the host queue to get a player. Controls are remembered until that player exists,
 * then pass through the stream's gate. Whatever ends a stream goes through end(), which gives back
 * its slot, timer, player and media output. Work that returns later first checks that its channel
 * still holds the same stream, so results for an ended one are dropped.
 */
#include "src/capture/playback/past_stream_manager.h"

#include <algorithm>
#include <cmath>

#include "src/capture/capture_health.h"
#include "src/capture/playback/background_priority.h"
#include "src/core/link/full.h"
#include "src/core/link/playback_rules.h"
#include "src/core/link/link_frame.h"

namespace corvel::capture {

namespace {

using M = core::LinkMessage;
using core::PlayStop;

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The "pastSession" message for a folder, framed once for every viewer.
platform::SharedBytes framedSession(const PastSource& source, const std::vector<core::StripLook>& strips) {
  return platform::share(core::Framing::encode(M{M::PastSession{core::Full{source.folder, source.data, strips}}}));
}

}  // namespace

// One stream from the moment it takes a slot. `early` keeps the control that came before the
// player existed, `release` is set while a timer waits for a held control, `pausedSince` is empty
// while playing, and `started` is true only between the viewer's start and its stop.
struct PastStreamManager::Stream {
  base::Uuid id = base::Uuid::random();
  std::string folder;
  core::PastAudioFormat audio = core::PastAudioFormat::opus;
  Viewer viewer;
  core::SeekGate gate{core::PlaybackRules::seekInterval};
  WorkItem release;
  std::shared_ptr<PastPlaying> player;
  bool started = false;
  std::optional<core::PlayControl> early;
  std::optional<double> pausedSince;
  bool completed = true;  // the session's recording had finished when it was opened
};

// An open waiting out the spacing. Its address serves as its identity: a timer acts only if the
// channel still points to the same object.
struct PastStreamManager::PendingOpen {
  std::string folder;
  core::PastAudioFormat audio = core::PastAudioFormat::opus;
  Viewer viewer;
  WorkItem item;
  std::optional<core::PlayControl> early;
};

// What is kept per connection. `stream` and `pending` are never both set: open() clears both
// before setting either, and the timer clears `pending` before it starts the stream.
struct PastStreamManager::Channel {
  core::RateBudget messages{core::PlaybackRules::messagesPerSecond};
  std::optional<double> lastOpen;
  StreamPtr stream;
  std::shared_ptr<PendingOpen> pending;
};

// The load's result, carried from the work queue to the host's. If framing fails after the source
// was opened, both `source` and `error` are set, so `error` has to be looked at first.
struct PastStreamManager::Opened {
  std::optional<PastSource> source;
  platform::SharedBytes framed;
  std::optional<PastError::Kind> error;
};

// The constructor is private, and the manager must be owned by a shared_ptr: item() and the queue
// callbacks take weak_from_this(), which would be empty otherwise and turn them into no-ops.
std::shared_ptr<PastStreamManager> PastStreamManager::make(base::DispatchQueue& queue) {
  return std::shared_ptr<PastStreamManager>(new PastStreamManager(queue));
}

PastStreamManager::PastStreamManager(base::DispatchQueue& queue) : queue_(queue) {
  runAtBackgroundPriority(work_);
  shared_->clock = monotonic;
  captureSkips = [] { return CaptureHealth::pressure(); };
  // A cancelled item stays queued until its delay is over and is skipped then. Whatever replaces
  // these schedules must check `cancelled` too, since run() does not, and must hold the item while
  // it runs, because the owner may drop its own pointer from inside.
  const auto runLater = [&queue](double seconds, WorkItem item) {
    queue.after(std::chrono::duration<double>(seconds), [item] {
      if (!item->cancelled) item->run();
    });
  };
  scheduleOpen = runLater;
  scheduleLater = runLater;
  makePlayer = [](const PastSource& source, core::PastAudioFormat audio, std::shared_ptr<PastOutput> output,
                  PastStreamManager& manager) -> std::shared_ptr<PastPlaying> {
    std::map<int, double> crops;
    for (std::size_t i = 0; i < manager.strips_.size(); ++i) {
      if (const auto crop = manager.strips_[i].panelCrop) crops[static_cast<int>(i)] = *crop;
    }
    // The hooks hold the shared block, not the manager, so a player that outlives the manager can
    // still call them. The clock is copied once here: a later setClock() does not reach players
    // already made.
    std::shared_ptr<Shared> shared = manager.shared_;
    std::function<double()> clock;
    {
      std::lock_guard guard(shared->lock);
      clock = shared->clock;
    }
    PastPlayer::Hooks hooks{
        std::move(crops),
        [shared] {
          std::lock_guard guard(shared->lock);
          // Once the manager is gone, a player still running is told to hold its pictures and,
          // below, is refused rebuilds.
          return shared->gone ? core::PicturePace::held : shared->pace;
        },
        [shared, clock] {
          const double t = clock();
          std::lock_guard guard(shared->lock);
          return !shared->gone && shared->rebuilds.take(t);
        },
        clock};
    return PastPlayer::make(source, audio, std::move(output), std::move(hooks));
  };
}

// Marks the shared block first, so players on their own queues see the end at once, then silences
// their callbacks before closing them.
PastStreamManager::~PastStreamManager() {
  {
    std::lock_guard guard(shared_->lock);
    shared_->gone = true;
  }
  for (auto& [key, channel] : channels_) {
    cancelPending(*channel);
    if (auto& stream = channel->stream; stream && stream->player) {
      stream->player->setOnState([](const core::PlayState&) {});
      stream->player->setOnFailed([] {});
      stream->player->close();
    }
  }
}

void PastStreamManager::setClock(std::function<double()> clock) {
  std::lock_guard guard(shared_->lock);
  shared_->clock = std::move(clock);
}

double PastStreamManager::now() {
  // The clock is copied out and called without the lock, as it is code from outside and the mutex
  // is not recursive.
  std::function<double()> clock;
  {
    std::lock_guard guard(shared_->lock);
    clock = shared_->clock;
  }
  return clock();
}

core::PicturePace PastStreamManager::pace() {
  std::lock_guard guard(shared_->lock);
  return shared_->pace;
}

bool PastStreamManager::mayRebuild() {
  const double t = now();
  std::lock_guard guard(shared_->lock);
  return shared_->rebuilds.take(t);
}

std::size_t PastStreamManager::streamCount() const {
  return static_cast<std::size_t>(
      std::count_if(channels_.begin(), channels_.end(), [](const auto& c) { return c.second->stream != nullptr; }));
}

// Wraps a step so that it does nothing once the manager is destroyed, and so that a waiting timer
// does not keep the manager alive.
PastStreamManager::WorkItem PastStreamManager::item(std::function<void(PastStreamManager&)> body) {
  auto work = std::make_shared<Work>();
  std::weak_ptr<PastStreamManager> weak = weak_from_this();
  work->run = [weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  };
  return work;
}

// The flag is set on the shared Work, so the scheduler's copy sees it, and the owner's pointer is
// cleared to show that nothing is scheduled.
void PastStreamManager::cancel(WorkItem& item) {
  if (item) item->cancelled = true;
  item.reset();
}

void PastStreamManager::cancelPending(Channel& channel) {
  if (!channel.pending) return;
  cancel(channel.pending->item);
  channel.pending.reset();
}

PastStreamManager::ChannelPtr PastStreamManager::channel(ViewerKey key) {
  auto& slot = channels_[key];
  if (!slot) slot = std::make_shared<Channel>();
  return slot;
}

// Charges one message to the connection's budget. Over budget it returns null and the caller drops
// the request without an answer, leaving a running stream as it is.
PastStreamManager::ChannelPtr PastStreamManager::admit(ViewerKey key) {
  auto ch = channel(key);
  return ch->messages.take(now()) ? ch : nullptr;
}

void PastStreamManager::setSessionsRoot(std::optional<std::filesystem::path> root) { sessionsRoot_ = std::move(root); }

void PastStreamManager::setStrips(std::vector<core::StripLook> strips) { strips_ = std::move(strips); }

// ---- Opening ----

void PastStreamManager::open(ViewerKey key, const std::string& folder, core::PastAudioFormat audio, Viewer viewer) {
  auto ch = admit(key);
  if (!ch) return;
  const double t = now();
  cancelPending(*ch);
  // The old stream ends at once, even if the new one has to wait, and without a "playStopped"
  // message.
  if (ch->stream) end(ch->stream, ch);
  if (ch->lastOpen && t - *ch->lastOpen < openSpacing) {
    auto pending = std::make_shared<PendingOpen>(PendingOpen{folder, audio, std::move(viewer), nullptr, std::nullopt});
    // Weak, because the pending open owns the item: a strong pointer back would be a cycle that
    // keeps both alive.
    std::weak_ptr<Channel> weakChannel = ch;
    std::weak_ptr<PendingOpen> weakPending = pending;
    pending->item = item([key, weakChannel, weakPending](PastStreamManager& self) {
      auto c = weakChannel.lock();
      auto p = weakPending.lock();
      if (!c || !p || c->pending != p) return;
      // The connection may have gone and its key been used again, so the channel stored now must
      // be the very one this open was made on.
      const auto stored = self.channels_.find(key);
      if (stored == self.channels_.end() || stored->second != c) return;
      c->pending.reset();
      c->lastOpen = self.now();
      self.start(key, c, p->folder, p->audio, p->viewer, p->early);
    });
    ch->pending = pending;
    // With a start at 1000.0 and an open at 1000.3, the wait is 0.7 s. The least delay keeps
    // rounding from giving zero or less.
    scheduleOpen(std::max(*ch->lastOpen + openSpacing - t, leastDelay), pending->item);
    return;
  }
  // Set before start(), so a refused open also counts for the spacing.
  ch->lastOpen = now();
  start(key, ch, folder, audio, std::move(viewer), std::nullopt);
}

// Refusals that need no file access are answered here, before the stream is put in the channel, so
// they leave nothing to undo.
void PastStreamManager::start(ViewerKey key, const ChannelPtr& ch, const std::string& folder,
                              core::PastAudioFormat audio, Viewer viewer, std::optional<core::PlayControl> early) {
  if (!sessionsRoot_) {
    viewer.send(M{M::PlayStopped{folder, PlayStop::notFound}});
    return;
  }
  if (folder == recordingFolder_) {
    viewer.send(M{M::PlayStopped{folder, PlayStop::unavailable}});
    return;
  }
  auto stream = std::make_shared<Stream>();
  stream->folder = folder;
  stream->audio = audio;
  stream->viewer = std::move(viewer);
  stream->early = early;
  // The slot is taken before the load, so opens that load at the same time cannot exceed the
  // limit. From here on the stream has to finish through end(), which gives the slot back.
  if (!slots_.take(stream->id, isRecording_)) {
    stream->viewer.send(M{M::PlayStopped{folder, PlayStop::busy}});
    return;
  }
  ch->stream = stream;
  updateCheck();
  std::weak_ptr<PastStreamManager> weak = weak_from_this();
  base::DispatchQueue* host = &queue_;
  // Root and strips are copied in, so the work queue never reads the manager's members. Of the
  // stream it reads only `folder`, which does not change after start().
  work_.async([weak, host, key, stream, root = *sessionsRoot_, strips = strips_] {
    auto result = std::make_shared<Opened>();
    try {
      result->source = PastSource::open(root, stream->folder);
      result->framed = framedSession(*result->source, strips);
    } catch (const PastError& e) {
      result->error = e.kind();
    } catch (const std::exception&) {
      result->error = PastError::Kind::unavailable;
    }
    host->async([weak, key, stream, result] {
      if (auto self = weak.lock()) self->opened(key, stream, result);
    });
  });
}

void PastStreamManager::opened(ViewerKey key, const StreamPtr& stream, const std::shared_ptr<Opened>& result) {
  const auto found = channels_.find(key);
  // The stream was closed or replaced during the load; end() has already released its slot, so the
  // result is just dropped.
  if (found == channels_.end() || found->second->stream != stream) return;
  const auto ch = found->second;
  if (result->error) {
    stop(stream, ch, *result->error == PastError::Kind::notFound ? PlayStop::notFound : PlayStop::unavailable);
    return;
  }
  // A session whose recording has not finished is still being written:
  // while a recording runs its files are never played as if they were whole.
  stream->completed = result->source->data.isCompleted;
  // Recording may have started during the load. setRecording() passes over such a stream, as
  // `completed` is still true by default then, so this check is what catches it.
  if (!stream->completed && isRecording_) {
    stop(stream, ch, PlayStop::unavailable);
    return;
  }
  if (!stream->viewer.followsLive(stream->folder)) stream->viewer.sendEncoded(result->framed);
  auto output = stream->viewer.start();
  if (!output) {
    stop(stream, ch, PlayStop::unavailable);
    return;
  }
  // Set only once there is an output, so that end() calls the viewer's stop only after a start
  // that worked.
  stream->started = true;
  stream->player = makePlayer(*result->source, stream->audio, std::move(output), *this);
  std::weak_ptr<PastStreamManager> weak = weak_from_this();
  base::DispatchQueue* host = &queue_;
  // The callbacks carry the id, not the stream: the stream owns the player that keeps them, and a
  // strong pointer would close a cycle.
  const base::Uuid id = stream->id;
  stream->player->setOnState([weak, host, key, id](const core::PlayState& s) {
    host->async([weak, key, id, s] {
      if (auto self = weak.lock()) self->state(key, id, s);
    });
  });
  stream->player->setOnFailed([weak, host, key, id] {
    host->async([weak, key, id] {
      if (auto self = weak.lock()) self->failed(key, id);
    });
  });
  stream->viewer.streaming(true);
  // A new stream counts as paused, so one that is never played also ends as idle.
  stream->pausedSince = now();
  if (stream->early) {
    const auto control = *stream->early;
    stream->early.reset();
    offer(stream, control);
  }
}

void PastStreamManager::state(ViewerKey key, const base::Uuid& id, const core::PlayState& s) {
  const auto found = channels_.find(key);
  if (found == channels_.end() || !found->second->stream || found->second->stream->id != id) return;
  const auto& stream = found->second->stream;
  if (s.playing) {
    stream->pausedSince.reset();
  } else if (!stream->pausedSince) {
    // Only the first pause sets the time; further paused states must not push the idle end back.
    stream->pausedSince = now();
  }
  stream->viewer.send(M{s});
}

void PastStreamManager::failed(ViewerKey key, const base::Uuid& id) {
  const auto found = channels_.find(key);
  if (found == channels_.end() || !found->second->stream || found->second->stream->id != id) return;
  stop(found->second->stream, found->second, PlayStop::unavailable);
}

// ---- Controls ----

void PastStreamManager::control(ViewerKey key, const core::PlayControl& c) {
  // The budget is charged before the checks below, so malformed controls use it up too.
  auto ch = admit(key);
  if (!ch) return;
  if (c.id < 0 || c.id > 0xFFFF'FFFFLL) return;
  // A rate that cannot be played, or a place that is no number, never takes the gate's turn.
  if (!core::PlaybackRules::isUsableRate(c.rate) || (c.position && !std::isfinite(*c.position))) return;
  // The latest control wins but inherits a position it lacks: {5, 3.0, paused} followed by {6,
  // none, playing} is kept as {6, 3.0, playing}.
  const auto keepPosition = [&c](std::optional<core::PlayControl>& early) {
    core::PlayControl next = c;
    if (!next.position && early) next.position = early->position;
    early = next;
  };
  if (ch->pending) {
    keepPosition(ch->pending->early);
  } else if (ch->stream && ch->stream->player) {
    offer(ch->stream, c);
  } else if (ch->stream) {
    keepPosition(ch->stream->early);
  }
}

// The gate either hands back a control to apply now or holds it. With a 0.5 s interval and
// controls at 0, 0.1, 0.2 and 0.3 s, the first is applied at once and the last at 0.5 s.
void PastStreamManager::offer(const StreamPtr& stream, const core::PlayControl& c) {
  if (auto go = stream->gate.offer(c, now())) {
    apply(stream, *go);
  } else {
    scheduleRelease(stream);
  }
}

void PastStreamManager::scheduleRelease(const StreamPtr& stream) {
  const auto due = stream->gate.due();
  // One timer per stream is enough: a newer control replaces the held one in the gate, and the
  // timer asks the gate only when it fires.
  if (stream->release || !due) return;
  std::weak_ptr<Stream> weakStream = stream;
  stream->release = item([weakStream](PastStreamManager& self) {
    auto s = weakStream.lock();
    if (!s) return;
    // Cleared first, or the scheduleRelease() below would take this finished timer for a waiting
    // one.
    s->release.reset();
    if (auto held = s->gate.release(self.now())) self.apply(s, *held);
    self.scheduleRelease(s);
  });
  scheduleLater(std::max(*due - now(), leastDelay), stream->release);
}

void PastStreamManager::apply(const StreamPtr& stream, const core::PlayControl& c) {
  if (!stream->player) return;
  if (c.playing) {
    stream->pausedSince.reset();
  } else if (!stream->pausedSince) {
    stream->pausedSince = now();
  }
  stream->player->apply(c);
}

// ---- Ending ----

void PastStreamManager::stop(StreamPtr stream, const ChannelPtr& ch, PlayStop reason) {
  stream->viewer.send(M{M::PlayStopped{stream->folder, reason}});
  end(stream, ch);
}

void PastStreamManager::end(StreamPtr stream, const ChannelPtr& ch) {
  // Cleared before anything else, so callbacks already queued no longer find the stream and
  // updateCheck() below does not count it.
  if (ch && ch->stream == stream) ch->stream.reset();
  slots_.release(stream->id);
  cancel(stream->release);
  if (stream->player) {
    stream->player->setOnState([](const core::PlayState&) {});
    stream->player->setOnFailed([] {});
    stream->player->close();
    // A player is let go on the work queue: its teardown waits for its own
    // queue, which the host's queue must never do.
    work_.async([player = std::move(stream->player)]() mutable { player.reset(); });
  }
  if (stream->started) {
    stream->started = false;
    stream->viewer.stop();
    stream->viewer.streaming(false);
  }
  updateCheck();
}

void PastStreamManager::close(ViewerKey key) {
  const auto found = channels_.find(key);
  if (found == channels_.end()) return;
  const auto ch = found->second;
  // The close is charged to the budget but carried out even when none is left. The channel stays,
  // so closing and reopening does not get round the open spacing.
  ch->messages.take(now());
  cancelPending(*ch);
  if (ch->stream) end(ch->stream, ch);
}

void PastStreamManager::gone(ViewerKey key) {
  const auto found = channels_.find(key);
  if (found == channels_.end()) return;
  const auto ch = found->second;
  // Budget and last open time go with the channel; the local pointer keeps it alive until the
  // stream has ended.
  channels_.erase(found);
  cancelPending(*ch);
  if (ch->stream) end(ch->stream, ch);
}

void PastStreamManager::setRecording(bool on) {
  isRecording_ = on;
  if (!on) return;
  const auto lost = slots_.shrink(true);
  // Collected first and stopped afterwards, because stopping calls the viewer's functions and the
  // map must not change under the loop. A stream that lost its slot is reported as busy even if it
  // is also unfinished.
  std::vector<std::pair<StreamPtr, ChannelPtr>> busy, unfinished;
  for (const auto& [key, ch] : channels_) {
    if (!ch->stream) continue;
    if (std::find(lost.begin(), lost.end(), ch->stream->id) != lost.end()) {
      busy.emplace_back(ch->stream, ch);
    } else if (!ch->stream->completed) {
      unfinished.emplace_back(ch->stream, ch);
    }
  }
  for (const auto& [stream, ch] : busy) stop(stream, ch, PlayStop::busy);
  for (const auto& [stream, ch] : unfinished) stop(stream, ch, PlayStop::unavailable);
}

void PastStreamManager::setRecordingFolder(std::optional<std::string> folder) {
  // Only a new, different folder ends streams; clearing the folder or naming the same one again
  // ends none.
  const bool changed = folder && folder != recordingFolder_;
  recordingFolder_ = std::move(folder);
  if (!changed) return;
  std::vector<std::pair<StreamPtr, ChannelPtr>> ending;
  for (const auto& [key, ch] : channels_) {
    if (ch->stream && ch->stream->folder == *recordingFolder_) ending.emplace_back(ch->stream, ch);
  }
  for (const auto& [stream, ch] : ending) stop(stream, ch, PlayStop::unavailable);
}

// ---- Resending a changed session ----

void PastStreamManager::fileChanged(const std::string& folder) {
  // A waiting resend reads the files when it runs, so it covers this change as well. With two
  // seconds between resends, a change at 0 s goes out at once, one at 0.3 s waits 1.7 s, and one
  // at 0.6 s adds nothing.
  if (resends_.contains(folder)) return;
  const bool streamed = std::any_of(channels_.begin(), channels_.end(), [&](const auto& c) {
    return c.second->stream && c.second->stream->folder == folder;
  });
  if (!streamed) return;
  const double t = now();
  if (const auto last = resent_.find(folder); last != resent_.end() && last->second + core::PlaybackRules::resendInterval > t) {
    auto later = item([folder](PastStreamManager& self) {
      self.resends_.erase(folder);
      self.resend(folder);
    });
    resends_[folder] = later;
    scheduleLater(last->second + core::PlaybackRules::resendInterval - t, later);
    return;
  }
  resend(folder);
}

void PastStreamManager::resend(const std::string& folder) {
  if (!sessionsRoot_) return;
  // Stamped before the load, so a load that fails also holds back the next resend.
  resent_[folder] = now();
  std::weak_ptr<PastStreamManager> weak = weak_from_this();
  base::DispatchQueue* host = &queue_;
  work_.async([weak, host, folder, root = *sessionsRoot_, strips = strips_] {
    platform::SharedBytes framed;
    try {
      framed = framedSession(PastSource::open(root, folder), strips);
    } catch (const std::exception&) {
      return;  // the stream goes on with the data it has
    }
    host->async([weak, folder, framed] {
      auto self = weak.lock();
      if (!self) return;
      for (const auto& [key, ch] : self->channels_) {
        const auto& s = ch->stream;
        // Receivers are picked on delivery, not when the load began. A stream that has not started
        // is left out, as opened() sends it the session itself.
        if (s && s->folder == folder && s->started && !s->viewer.followsLive(folder)) s->viewer.sendEncoded(framed);
      }
    });
  });
}

// ---- Picture pace and idle release ----

bool PastStreamManager::anyStream() const {
  return std::any_of(channels_.begin(), channels_.end(), [](const auto& c) { return c.second->stream != nullptr; });
}

void PastStreamManager::updateCheck() {
  if (anyStream()) {
    if (check_) return;
    // Takes the current count as the baseline, so skips from before the first stream do not slow
    // its pictures.
    lastSkips_ = captureSkips();
    scheduleCheck();
  } else {
    cancel(check_);
  }
}

void PastStreamManager::scheduleCheck() {
  check_ = item([](PastStreamManager& self) {
    if (!self.check_) return;
    self.tick();
    // tick() may have ended the last stream, in which case updateCheck() has cleared `check_` and
    // the checks must not go on.
    if (self.check_) self.scheduleCheck();
  });
  scheduleLater(checkInterval, check_);
}

void PastStreamManager::tick() {
  const double t = now();
  const long count = captureSkips();
  // Only the growth since the last check counts: from 10 to 13 gives 3, and a counter that falls
  // back gives 0. The cap below keeps the value within an int.
  const long fresh = std::max(0L, count - lastSkips_);
  lastSkips_ = count;
  const auto pace = pressure_.check(static_cast<int>(std::min<long>(fresh, 1'000'000)), t);
  {
    std::lock_guard guard(shared_->lock);
    shared_->pace = pace;
  }
  std::vector<std::pair<StreamPtr, ChannelPtr>> idle;
  for (const auto& [key, ch] : channels_) {
    const auto& s = ch->stream;
    // Idleness is noticed only at a check, so a stream may stay up to one check interval beyond
    // `idleAfter`.
    if (s && s->player && s->pausedSince && t - *s->pausedSince >= idleAfter) idle.emplace_back(s, ch);
  }
  for (const auto& [stream, ch] : idle) stop(stream, ch, PlayStop::idle);
}

}  // namespace corvel::capture
