/*
 * Turns a viewer's requests and the host's reports into one stream at a time, held in streaming_,
 * which is empty while nothing is streamed. Events from the link client hop to the main thread,
 * are checked against the current link and fed to the state machine; the step it answers with goes
 * through perform(), which calls the link or the model. Going back to live re-enters this object
 * through endStream(), so streaming_ may be gone after a perform() or a returnToLive(). wire() has
 * to run on an object owned by a shared_ptr, since its callbacks hold weak references.
 */
#include "src/capture/playback/viewer_past_stream.h"

#include <algorithm>
#include <cmath>

#include "src/base/main_thread.h"
#include "src/capture/playback/past_audio_codec.h"

namespace corvel::capture {

using Step = core::ViewerStream::Step;

std::shared_ptr<ViewerPastStream> ViewerPastStream::make(Model model, std::shared_ptr<PastSound> sound) {
  return std::shared_ptr<ViewerPastStream>(new ViewerPastStream(std::move(model), std::move(sound)));
}

ViewerPastStream::ViewerPastStream(Model model, std::shared_ptr<PastSound> sound)
    : model_(std::move(model)), sound_(std::move(sound)) {}

ViewerPastStream::~ViewerPastStream() {
  cancelPendingOpen();
  if (ticker_) ticker_->stop();
}

double ViewerPastStream::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ViewerPastStream::wire(LinkClient& link) {
  std::weak_ptr<ViewerPastStream> weak = weak_from_this();
  // Kept only to be compared with the current link, never dereferenced, so a posted event may
  // outlive its client.
  const LinkClient* from = &link;
  link.makePastDecoder = [] { return std::make_unique<OpusPastAudioDecoder>(); };
  link.onPastSession = [weak, from](const core::Full& full) {
    base::MainThread::post([weak, from, full] {
      if (auto self = weak.lock()) self->streamedSession(full, from);
    });
  };
  // The arrival time is taken here: the wait for the main thread would
  // otherwise put the playhead behind the host's.
  link.onPlayState = [weak, from](const core::PlayState& state) {
    const double at = now();
    base::MainThread::post([weak, from, state, at] {
      if (auto self = weak.lock()) self->received(state, from, at);
    });
  };
  link.onPlayStopped = [weak, from](const std::string& folder, core::PlayStop reason) {
    base::MainThread::post([weak, from, folder, reason] {
      if (auto self = weak.lock()) self->streamStopped(folder, reason, from);
    });
  };
  // Sound does not wait for the main thread: an empty block starts a new generation.
  std::shared_ptr<PastSound> sound = sound_;
  // Captures the player instead of the stream, so the callback keeps the player alive and touches
  // no state that belongs to the main thread.
  link.onPastAudio = [sound](const std::vector<float>& samples) {
    if (samples.empty()) {
      sound->stop();
    } else {
      sound->play(samples);
    }
  };
}

void ViewerPastStream::received(const core::PlayState& state, const LinkClient* from, std::optional<double> at) {
  // The null test matters: without it a null sender would match a model that has no link.
  if (!from || from != model_.link()) return;
  // The state is entered at its arrival time, while the tick below asks for the position now. A
  // state that arrived at 100.00 and is handled at 100.03 thus shows a playhead that counts the
  // 0.03 s spent waiting.
  if (streaming_) streaming_->received(state, at.value_or(now()));
  streamTick();
}

void ViewerPastStream::streamRoomSession(const core::SessionEntry& entry) {
  if (!model_.link()) return;
  // Has to come before the new stream is set up: it closes the old one on the link, calls off its
  // pending open and stops its ticker.
  endStream();
  model_.clearShownSession();
  model_.showFolder(entry.folder);
  const double t = now();
  // lastOpenAt_ survives endStream(), so a new stream still learns when the last successful open
  // request went out.
  streaming_.emplace(entry.folder, model_.playbackRate(), 0.0, lastOpenAt_);
  const Step first = streaming_->start(t);
  model_.ignoreLiveSound();
  sound_->setVolume(std::clamp(model_.soundVolume(), 0.0, 1.0));
  sound_->setMuted(model_.soundMuted());
  std::weak_ptr<ViewerPastStream> weak = weak_from_this();
  if (auto* link = model_.link()) {
    link->watchVideo(true, [weak](SharedPixelBuffer picture) {
      base::MainThread::post([weak, picture] {
        // A picture posted before the stream ended can run after it; without this test it would be
        // shown over the live view.
        if (auto self = weak.lock(); self && self->streaming_) self->model_.showPicture(picture);
      });
    });
  }
  startTicker();
  perform(first);
  // perform() may already have ended the stream through the model, so streaming_ is tested before
  // it is asked.
  if (!streaming_ || !streaming_->isOpen()) {
    // The request could not go out (not connected, or a host that cannot stream).
    model_.returnToLive();
    return;
  }
  model_.sendActivity();
}

// Carries out one step of the state machine; no step means nothing to do. A return to live ends
// the stream in here, so callers must not use streaming_ afterwards without testing it again.
void ViewerPastStream::perform(const std::optional<Step>& step) {
  if (!step) return;
  if (const auto* open = std::get_if<core::ViewerStream::Open>(&*step)) {
    openStream(open->folder, open->control);
  } else if (const auto* later = std::get_if<core::ViewerStream::OpenAfter>(&*step)) {
    if (!streaming_) return;
    cancelPendingOpen();
    // Each delayed open has its own flag, shared with the timer's closure. The timer itself is not
    // removed, and may have posted to the main thread already, so the flag is read there, just
    // before the open is acted on.
    auto task = std::make_shared<bool>(false);
    pendingOpen_ = task;
    std::weak_ptr<ViewerPastStream> weak = weak_from_this();
    const std::string folder = streaming_->folder();
    timers_.after(std::chrono::duration<double>(later->seconds), [weak, task, folder] {
      base::MainThread::post([weak, task, folder] {
        auto self = weak.lock();
        if (!self || *task) return;
        self->pendingOpen_.reset();
        if (!self->streaming_ || self->streaming_->folder() != folder) return;
        self->perform(self->streaming_->openDue(now()));
        self->streamTick();
      });
    });
  } else if (const auto* send = std::get_if<core::ViewerStream::SendControl>(&*step)) {
    if (auto* link = model_.link()) {
      link->controlPast(send->control.position, send->control.playing, send->control.rate);
    }
  } else if (const auto* back = std::get_if<core::ViewerStream::ReturnToLive>(&*step)) {
    const std::string notice = back->notice;
    model_.returnToLive();
    model_.notice(notice);
  }
}

// Only a request that went out sets lastOpenAt_. The sound is reopened before the host is told to
// play, because a closed player refuses samples. A failed request is only noted in the state
// machine.
void ViewerPastStream::openStream(const std::string& folder, const core::ViewerStream::Control& control) {
  cancelPendingOpen();
  const double t = now();
  if (auto* link = model_.link(); link && link->openPast(folder)) {
    lastOpenAt_ = t;
    sound_->reopen();
    link->controlPast(control.position, control.playing, control.rate);
  } else if (streaming_) {
    streaming_->openFailed(t);
  }
}

void ViewerPastStream::startTicker() {
  if (ticker_) ticker_->stop();
  std::weak_ptr<ViewerPastStream> weak = weak_from_this();
  ticker_ = std::make_unique<base::RepeatingTimer>(std::chrono::duration<double>(tickInterval), [weak] {
    if (auto self = weak.lock()) self->streamTick();
  });
  ticker_->start();
}

// Marks the flag that the queued closure also holds, then lets go of it. Harmless when nothing is
// pending.
void ViewerPastStream::cancelPendingOpen() {
  if (pendingOpen_) *pendingOpen_ = true;
  pendingOpen_.reset();
}

// Does nothing without a stream, so it can follow any perform(), and the final playhead of 0, not
// playing, set by endStream() stays.
void ViewerPastStream::streamTick() {
  if (streaming_) model_.playhead(streaming_->position(now()), streaming_->playing());
}

void ViewerPastStream::streamToggle() {
  if (!streaming_) return;
  perform(streaming_->toggle(now()));
  streamTick();
}

void ViewerPastStream::streamSeek(double position) {
  if (!streaming_) return;
  perform(streaming_->seek(position, now()));
  streamTick();
}

void ViewerPastStream::streamRate(double rate) {
  if (!streaming_) return;
  perform(streaming_->setRate(rate, now()));
  streamTick();
}

void ViewerPastStream::streamedSession(const core::Full& full, const LinkClient* from) {
  if (!from || from != model_.link() || !model_.isViewer()) return;
  if (streaming_ && streaming_->folder() == full.folder) showStreamed(full);
}

// Shows a copy marked completed and without video tiles. A duration of 0 is accepted; a negative,
// infinite or NaN one leaves the stream's duration as it was.
void ViewerPastStream::showStreamed(const core::Full& full) {
  core::Full shown = full;
  shown.data.isCompleted = true;
  shown.data.videoTiles.reset();
  model_.showSession(shown);
  const double d = full.data.duration;
  if (streaming_ && std::isfinite(d) && d >= 0) streaming_->setDuration(d);
}

void ViewerPastStream::streamStopped(const std::string& folder, core::PlayStop reason, const LinkClient* from) {
  if (!from || from != model_.link() || !streaming_ || streaming_->folder() != folder) return;
  // Must precede perform(): the step for this stop may itself schedule a delayed open, which a
  // later cancel would call off.
  cancelPendingOpen();
  perform(streaming_->stopped(reason, now()));
  streamTick();
}

void ViewerPastStream::streamFollowsLink(const LinkClientState& state) {
  if (!streaming_) return;
  using Kind = LinkClientState::Kind;
  switch (state.kind) {
    case Kind::connected:
      perform(streaming_->reconnected(now()));
      streamTick();
      return;
    case Kind::refused:
    case Kind::disconnected:
      model_.returnToLive();
      streamTick();
      return;
    default:
      // In the remaining states the stream is kept for a reconnection, but no open may go out
      // meanwhile, and the sound stays closed until openStream() reopens it.
      cancelPendingOpen();
      streaming_->connectionLost(now());
      sound_->close();
      streamTick();
      return;
  }
}

void ViewerPastStream::endStream() {
  if (!streaming_) return;
  // Cleared first, so that late pictures, ticks and a nested call to endStream() find no stream.
  streaming_.reset();
  cancelPendingOpen();
  if (ticker_) ticker_->stop();
  ticker_.reset();
  if (auto* link = model_.link()) link->closePast();
  sound_->close();
  model_.clearPicture();
  model_.playhead(0, false);
}

void ViewerPastStream::endStreamForNewHost() {
  // Goes through the model, so that its view leaves the past session too, instead of only ending
  // the stream.
  if (streaming_) model_.returnToLive();
}

}  // namespace corvel::capture
