/*
 * Turns play controls into pictures, sound frames and state reports for one viewer. A control
 * enters through take(), which either hands it to begin() with the readers kept or parks it in
 * pending_ until tryRebuild() is allowed to replace them. The timer then drives tick(), which
 * retries a parked control, sends sound up to the playhead, makes a picture when one is due and
 * reports state. The callbacks and their flags are shared between threads under lock_; the
 * playback state belongs to the queue. A reader's failure stops the player in the middle of a
 * turn, so tick() checks stopped_ after the steps that can fail.
 */
#include "src/capture/playback/past_player.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cmath>
#include <cstring>

#include "src/capture/link/live_video_encoder.h"
#include "src/core/link/playback_rules.h"

namespace corvel::capture {

namespace {

using core::PicturePace;

// The size of a picture a viewer's video track carries for a crop of a
// source: the live encoder's crop size, scaled down (never up) into 1280 × 720.
LiveVideoEncoder::Size pictureSize(int width, int height, const core::VideoRegion& crop) {
  const auto size = LiveVideoEncoder::cropSize(width, height, crop);
  // The 1.0 keeps a small crop from being enlarged.
  const double scale = std::min({1.0, 1280.0 / size.width, 720.0 / size.height});
  // yuv420p halves its colour planes, so both sides must be even. A side of 405 at scale 1 gives 2
  // * lround(202.5) = 406; a tiny side is held to 2.
  const auto even = [&](int side) { return std::max(2, 2 * static_cast<int>(std::lround(side * scale / 2))); };
  return {even(size.width), even(size.height)};
}

}  // namespace

struct PastPlayer::Timer {
  explicit Timer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

std::shared_ptr<PastPlayer> PastPlayer::make(PastSource source, core::PastAudioFormat audio,
                                             std::shared_ptr<PastOutput> output, Hooks hooks) {
  // The player keeps the program's own priority: it paces a viewer's sound
  // in real time, and below the other programs of a busy machine it falls
  // seconds behind. It yields to recording through the stream slots and the
  // picture pace instead.
  std::shared_ptr<PastPlayer> player(new PastPlayer(std::move(source), audio, std::move(output), std::move(hooks)));
  // Posted from here and not from the constructor, since post() uses weak_from_this(), which works
  // only once a shared_ptr owns the player.
  player->post([](PastPlayer& self) { self.start(); });
  return player;
}

PastPlayer::PastPlayer(PastSource source, core::PastAudioFormat audio, std::shared_ptr<PastOutput> output, Hooks hooks)
    : source_(std::move(source)),
      format_(audio),
      output_(std::move(output)),
      hooks_(std::move(hooks)),
      play_(source_.data.duration) {}

PastPlayer::~PastPlayer() {
  // Timers and readers belong to the queue; drop them there.
  auto teardown = [this] {
    timer_.reset();
    video_.reset();
    audio_.reset();
  };
  // A job holds a strong reference while it runs, so the last one can be dropped on the queue
  // itself, where sync() would wait for its own caller.
  if (queue_.isCurrent()) {
    teardown();
  } else {
    queue_.sync(teardown);
  }
}

void PastPlayer::post(std::function<void(PastPlayer&)> job) {
  // A queued job holds only a weak reference, so waiting jobs don't prolong the player's life; one
  // whose player is gone does nothing.
  std::weak_ptr<PastPlayer> weak = weak_from_this();
  queue_.async([weak, job = std::move(job)] {
    if (auto self = weak.lock()) job(*self);
  });
}

void PastPlayer::setOnState(std::function<void(const core::PlayState&)> onState) {
  {
    std::lock_guard guard(lock_);
    onState_ = std::move(onState);
    stateSet_ = true;
  }
  // heldStates_ belongs to the queue, so the states kept so far are delivered there and not on the
  // caller's thread.
  post([](PastPlayer& self) { self.flushHeldStates(); });
}

void PastPlayer::setOnFailed(std::function<void()> onFailed) {
  bool report = false;
  {
    std::lock_guard guard(lock_);
    onFailed_ = std::move(onFailed);
    failedSet_ = true;
    report = std::exchange(failureUnreported_, false);
  }
  if (!report) return;
  post([](PastPlayer& self) {
    std::function<void()> call;
    {
      std::lock_guard guard(self.lock_);
      call = self.onFailed_;
    }
    call();
  });
}

void PastPlayer::apply(const core::PlayControl& control) {
  post([control](PastPlayer& self) { self.take(control); });
}

void PastPlayer::close() {
  post([](PastPlayer& self) { self.stop(); });
}

void PastPlayer::start() {
  if (stopped_) return;
  // The opening state takes the same path as a seek to 0, so a refused rebuild is retried by
  // tick() like any other.
  pending_ = core::PlayControl{0, 0.0, false, 1.0};
  tryRebuild();
  updateTimer();
}

void PastPlayer::take(core::PlayControl control) {
  if (stopped_) return;
  if (control.position && !std::isfinite(*control.position)) return;
  if (!core::PlaybackRules::isUsableRate(control.rate)) return;
  if (!opened_ || control.position) {
    // Before the first opening, a control without a position takes over the place of the one it
    // replaces, so a seek is not lost to a pause that follows it.
    if (!control.position && pending_) control.position = pending_->position;
    pending_ = control;
  } else if (core::PlaybackRules::rate(control.rate) == play_.rate && !pending_) {
    // Play and pause keep their readers.
    begin(control, false);
    updateTimer();
    return;
  } else {
    // With a seek to 1.0 still waiting, a pause without a position becomes a pause at 1.0. With
    // nothing waiting this is a rate change, which needs a new sound reader because the rate is
    // fixed when the reader is made.
    if (pending_) control.position = pending_->position;
    pending_ = control;
  }
  tryRebuild();
  updateTimer();
}

bool PastPlayer::tryRebuild() {
  if (!pending_) return true;
  // On refusal pending_ stays set, which keeps the timer at its fast interval until a later tick()
  // gets through.
  if (!hooks_.mayRebuild()) return false;
  const core::PlayControl control = *pending_;
  pending_.reset();
  const double now = hooks_.clock();
  play_.apply(control, now);
  // Read back from the play clock, not from the control, whose position may be absent or outside
  // the session.
  const double p = play_.position(now);
  switcher_.reset();
  video_.reset();
  audio_.reset();
  videoStale_ = false;
  if (source_.video) {
    if (hooks_.pace() == PicturePace::held) {
      // While pictures are held the movie stays closed; the stale mark makes picture() open it
      // once they are wanted again.
      videoStale_ = true;
    } else if (!openVideo(p)) {
      return true;
    }
  }
  opened_ = true;
  audioDone_ = false;
  audioAt_ = p;
  begin(control, true);
  return true;
}

// Called for its effect on switcher_; the returned region is dropped. It must run before
// videoTime(), which depends on the camera shown.
void PastPlayer::advanceSwitcher(double t) { source_.crop(t, 16, 9, switcher_, hooks_.panelCrops); }

bool PastPlayer::openVideo(double t) {
  advanceSwitcher(t);
  try {
    video_ = std::make_unique<PastVideoReader>(*source_.video, source_.videoTime(t, switcher_.shown()));
  } catch (const std::exception&) {
    fail();
    return false;
  }
  return true;
}

void PastPlayer::begin(const core::PlayControl& control, bool rebuilt) {
  double now = hooks_.clock();
  // After a rebuild the control has already been applied by tryRebuild().
  if (!rebuilt) play_.apply(control, now);
  if (play_.playing) {
    // The clock starts once the readers are open. Opening a long movie or
    // sound file (its index, the seek) can take longer on a busy machine than
    // the sound may fall behind, and the first turn would then restart the
    // sound past the place the viewer asked for.
    if (!audio_ && !audioDone_) {
      try {
        audio_ = std::make_unique<PastAudioReader>(source_.audio, audioAt_, play_.rate);
      } catch (const std::exception&) {
        fail();
        return;
      }
    }
    now = hooks_.clock();
    // Leaves the opening time out of the playhead. If opening took 0.3 s at rate 1 and still
    // counted, sendAudio() would find itself more than 0.2 s behind and skip 0.1 s of sound.
    play_.since = now;
  }
  id_ = control.id;
  generation_ = static_cast<std::uint32_t>(control.id);
  ended_ = false;
  // A new encoder drops samples short of a block, so the start times queued for them in
  // packetTimes_ must go too, or later payloads would carry old times.
  encoder_ = std::make_unique<PastAudioEncoder>(format_);
  packetTimes_.clear();
  nextPictureAt_ = now;
  stillsOwed_ = 0;
  stillWanted_ = false;
  lastPace_ = hooks_.pace();
  if (!source_.video) {
    // Without a movie, only the stream's opening control shows a picture; later seeks send none.
    if (control.id == 0 && rebuilt) pushBlack();
  } else if (!play_.playing && rebuilt) {
    // Only a paused rebuild needs a still. A plain pause keeps its readers and makes no new
    // picture.
    stillWanted_ = true;
    makeStill(now);
    if (stopped_) return;
  }
  sendState(false, now);
}

void PastPlayer::updateTimer() {
  const double wanted = stopped_ ? 0 : (play_.playing || stillsOwed_ > 0 || pending_) ? fastInterval : slowInterval;
  // Leaves a timer that already has the right interval alone; arming it anew on each tick would
  // push its deadline back.
  if (wanted == timerInterval_ && (timer_ != nullptr) == (wanted > 0)) return;
  ++timerToken_;
  timer_.reset();
  timerInterval_ = wanted;
  if (wanted > 0) armTimer(wanted);
}

void PastPlayer::armTimer(double interval) {
  timer_ = std::make_unique<Timer>(queue_.context());
  const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval));
  waitTimer(timerToken_, std::chrono::steady_clock::now() + step);
}

void PastPlayer::waitTimer(std::uint64_t token, std::chrono::steady_clock::time_point deadline) {
  timer_->timer.expires_at(deadline);
  std::weak_ptr<PastPlayer> weak = weak_from_this();
  timer_->timer.async_wait([weak, token, deadline](const boost::system::error_code& error) {
    if (error) return;
    auto self = weak.lock();
    // A wait that had already completed when its timer was dropped still arrives without an error;
    // the token tells it from the current timer's.
    if (!self || self->timerToken_ != token || !self->timer_) return;
    // Fixed cadence: one step after the last deadline, or from now when the queue fell behind.
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(self->timerInterval_));
    const auto now = std::chrono::steady_clock::now();
    // With a 0.02 s step and a deadline of 10.00, running at 10.01 sets 10.02, while running at
    // 10.05 sets 10.07. The wait is armed before tick(), so that updateTimer() inside it can still
    // replace the timer.
    self->waitTimer(token, deadline + step < now ? now + step : deadline + step);
    self->tick();
  });
}

void PastPlayer::tick() {
  if (stopped_) return;
  double now = hooks_.clock();
  if (pending_) {
    tryRebuild();
    if (stopped_) return;
    // While a rebuild is refused nothing more is sent from the old place.
    if (pending_) {
      updateTimer();
      return;
    }
  }
  // These deadlines never lie further ahead than one interval, so a larger gap means the clock
  // moved back; without the reset, pictures and states would stall until it caught up.
  if (nextPictureAt_ > now + reducedPictureInterval) nextPictureAt_ = now;
  if (nextStillAt_ > now + pictureInterval) nextStillAt_ = now;
  if (nextStateAt_ > now + 1) nextStateAt_ = now + 1;
  const auto pace = hooks_.pace();
  if (pace != lastPace_) {
    lastPace_ = pace;
    if (pace == PicturePace::held && source_.video) {
      video_.reset();
      videoStale_ = true;
    }
    sendState(false, now);
  }
  if (play_.playing) {
    const double t = play_.position(now);
    // Sound goes before the picture, so a slow decode delays this turn's picture and not its
    // sound.
    sendAudio(t);
    if (stopped_) return;
    if (lastPace_ != PicturePace::held && source_.video && now >= nextPictureAt_) {
      const double step = lastPace_ == PicturePace::full ? pictureInterval : reducedPictureInterval;
      // Counts from the last due time to keep an even pace, but lets at most one step of delay
      // pile up, so a long stall is not followed by a burst of pictures.
      nextPictureAt_ = std::max(nextPictureAt_ + step, now - step);
      auto shown = picture(t);
      if (stopped_) return;
      if (shown) push(std::move(shown), now);
    }
    // The end comes when the playhead passes the last sound sent, or when the play clock reaches
    // the duration, whichever is first.
    const bool over = (audioDone_ && t >= audioAt_) || play_.endIfDone(now);
    if (over) {
      // The sound ended before the session's saved duration: stop there.
      if (play_.playing) play_.apply(core::PlayControl{id_, t, false, play_.rate}, now);
      ended_ = true;
      sendState(false, now);
    } else if (now >= nextStateAt_) {
      sendState(true, now);
    }
  } else {
    makeStill(now);
    if (stopped_) return;
    // Repeats the still one picture interval apart; with the first push from makeStill() it is
    // sent three times.
    if (stillsOwed_ > 0 && now >= nextStillAt_ && still_) {
      push(still_, now);
      --stillsOwed_;
      nextStillAt_ = now + pictureInterval;
    }
  }
  updateTimer();
}

void PastPlayer::sendAudio(double upTo) {
  if (audioDone_) return;
  const double rate = play_.rate;
  // A chunk is 20 ms of output, which covers 0.03 s of the session at rate 1.5.
  const double span = chunkSeconds * rate;
  if (upTo - audioAt_ > audioLag * rate) {
    // Fallen behind (a stall): restart just before the playhead rather than catch up.
    audio_.reset();
    // At rate 1 with the playhead at 5.0 and the sound at 4.5, reading resumes at 4.8 and 0.3 s is
    // left out.
    audioAt_ = std::max(0.0, upTo - audioLag * rate);
  }
  if (!audio_) {
    try {
      audio_ = std::make_unique<PastAudioReader>(source_.audio, audioAt_, rate);
    } catch (const std::exception&) {
      fail();
      return;
    }
  }
  while (upTo >= audioAt_) {
    auto samples = audio_->read(chunk);
    if (!samples) {
      if (audio_->failed()) {
        fail();
      } else {
        audioDone_ = true;
      }
      return;
    }
    if (audio_->failed()) {
      fail();
      return;
    }
    // The encoder may hold samples back for a later call, so start times wait in a queue and each
    // payload takes the oldest.
    packetTimes_.push_back(audioAt_);
    audioAt_ += span;
    if (!encoder_) continue;
    for (auto& payload : encoder_->encode(*samples)) {
      double mediaTime = audioAt_ - span;
      if (!packetTimes_.empty()) {
        mediaTime = packetTimes_.front();
        packetTimes_.pop_front();
      }
      output_->sendAudio(core::PastAudioFrame{format_, generation_, mediaTime, std::move(payload)}.encoded());
    }
  }
}

SharedPixelBuffer PastPlayer::picture(double t) {
  if (!source_.video) return nullptr;
  if (!video_ || videoStale_) {
    // A refusal gives no picture and leaves the reader as it was, so the next due picture or still
    // asks again.
    if (!hooks_.mayRebuild()) return nullptr;
    videoStale_ = false;
    if (!openVideo(t)) return nullptr;
  }
  advanceSwitcher(t);
  const auto found = video_->frame(source_.videoTime(t, switcher_.shown()));
  if (video_->failed()) {
    if (!stopped_) fail();
    return nullptr;
  }
  if (!found) return nullptr;
  const auto& frame = found->frame;
  // Now that the real frame size is known, the crop is worked out again in its pixels.
  const auto region = source_.crop(t, frame.width, frame.height, switcher_, hooks_.panelCrops);
  const auto size = pictureSize(frame.width, frame.height, region);
  if (decoded_.width != frame.width || decoded_.height != frame.height) {
    decoded_ = *PixelBuffer::make(PixelBuffer::Format::bgra, frame.width, frame.height);
  }
  for (int y = 0; y < frame.height; ++y) {
    // Copied row by row because the two strides may differ; a bgra pixel is 4 bytes.
    std::memcpy(decoded_.planes[0].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(decoded_.strides[0]),
                frame.data + static_cast<std::ptrdiff_t>(y) * frame.stride, static_cast<std::size_t>(frame.width) * 4);
  }
  auto out = PixelBuffer::make(PixelBuffer::Format::yuv420p, size.width, size.height);
  if (!scaler_.crop(decoded_, region, *out)) return nullptr;
  return out;
}

void PastPlayer::makeStill(double now) {
  if (!stillWanted_ || play_.playing || lastPace_ == PicturePace::held) return;
  auto shown = picture(play_.base);
  // stillWanted_ remains set when no picture came, so a later tick() tries again.
  if (!shown) return;
  stillWanted_ = false;
  still_ = shown;
  push(std::move(shown), now);
  stillsOwed_ = stillRepeats;
  nextStillAt_ = now + pictureInterval;
}

void PastPlayer::pushBlack() {
  const auto size = pictureSize(1280, 720, core::VideoRegion::full.filling(0.5625, 1280.0 / 720.0, 0.5));
  // The buffer goes out as make() returns it, so the black depends on how a new yuv420p buffer is
  // filled.
  push(PixelBuffer::make(PixelBuffer::Format::yuv420p, size.width, size.height), hooks_.clock());
}

void PastPlayer::push(SharedPixelBuffer shown, double now) {
  const double ns = now * 1e9;
  // Converting a double beyond the 64-bit range is undefined, hence the bound just under 2^63
  // (about 9.22e18).
  std::int64_t stamp = std::isfinite(ns) && std::fabs(ns) < 9e18 ? static_cast<std::int64_t>(ns) : 0;
  // Stamps strictly increase even if the clock stands still or moves back: a second picture at the
  // same instant gets 1 ns more. The minimum value means none was sent yet.
  if (lastTimeNs_ != std::numeric_limits<std::int64_t>::min()) stamp = std::max(stamp, lastTimeNs_ + 1);
  lastTimeNs_ = stamp;
  output_->push(std::move(shown), stamp);
}

void PastPlayer::sendState(bool periodic, double now) {
  // A periodic state due at 10.0 and sent at 10.01 makes the next due at 11.0, so lateness doesn't
  // add up; one a full second late starts counting from now.
  if (periodic && now < nextStateAt_ + 1) {
    nextStateAt_ += 1;
  } else {
    nextStateAt_ = now + 1;
  }
  core::PlayState state{source_.folder, id_,  play_.position(now), play_.playing, play_.rate,
                        source_.data.duration, ended_, lastPace_};
  std::function<void(const core::PlayState&)> call;
  {
    std::lock_guard guard(lock_);
    if (stateSet_) call = onState_;
  }
  if (!call) {
    heldStates_.push_back(std::move(state));
    return;
  }
  // The flush posted by setOnState() may not have run yet, so older states are sent first to keep
  // the order.
  flushHeldStates();
  call(state);
}

void PastPlayer::flushHeldStates() {
  if (heldStates_.empty() || stopped_) return;
  std::function<void(const core::PlayState&)> call;
  {
    std::lock_guard guard(lock_);
    call = onState_;
  }
  const auto states = std::exchange(heldStates_, {});
  for (const auto& s : states) call(s);
}

void PastPlayer::fail() {
  std::function<void()> call;
  {
    std::lock_guard guard(lock_);
    if (failedSet_) {
      call = onFailed_;
    } else {
      failureUnreported_ = true;
    }
  }
  // Must come after the callback is copied, because stop() replaces onFailed_ with one that does
  // nothing.
  stop();
  if (call) call();
}

void PastPlayer::stop() {
  stopped_ = true;
  {
    std::lock_guard guard(lock_);
    // Empty callbacks let a sendState() still under way finish without reaching the viewer, and
    // release whatever the old ones held.
    onState_ = [](const core::PlayState&) {};
    onFailed_ = [] {};
  }
  ++timerToken_;
  timer_.reset();
  timerInterval_ = 0;
  video_.reset();
  audio_.reset();
  still_.reset();
  pending_.reset();
  heldStates_.clear();
}

}  // namespace corvel::capture
