/*
 * Queues arriving blocks of samples and feeds them to an output opened on demand. Progress is
 * reckoned from the clock through playsUntil_, not asked of the output. Feeding happens only
 * inside play(), so the backlog moves on only when a block arrives. Stopping, muting, closing and
 * reopening all end in the same empty state.
 */
#include "src/app/room/viewer_sound.h"

#include <algorithm>
#include <chrono>

#include "src/platform/audio/audio_backend.h"

namespace corvel::app {

namespace {

// Steady, so a change of the system's date cannot shift playsUntil_ against now.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<platform::PlaybackStream> defaultOutput() {
  auto backend = platform::AudioBackend::current();
  std::string uid;
  for (const auto& d : backend->devices()) {
    if (d.outputChannels > 0) {
      uid = d.uid;
      break;
    }
  }
  // With no output device, the null result makes play() drop the block.
  if (uid.empty()) return nullptr;
  return backend->openPlayback(uid, ViewerSound::sampleRate, {});
}

}  // namespace

ViewerSound::ViewerSound(double lead, OpenOutput open, Clock clock)
    : lead_(lead), open_(open ? std::move(open) : OpenOutput(defaultOutput)),
      clock_(clock ? std::move(clock) : Clock(steadySeconds)) {}

ViewerSound::~ViewerSound() {
  std::lock_guard guard(lock_);
  stopLocked();
}

double ViewerSound::heldLocked() const { return static_cast<double>(heldSamples_) / sampleRate; }

void ViewerSound::play(const std::vector<float>& samples) {
  std::lock_guard guard(lock_);
  if (muted_ || closed_ || samples.empty()) return;
  if (!output_) {
    try {
      output_ = open_();
    } catch (const std::exception&) {
      output_.reset();
    }
    if (!output_) return;
    playing_ = false;
    held_.clear();
    heldSamples_ = 0;
  }
  const double now = clock_();
  if (playing_ && playsUntil_ <= now && held_.empty()) playing_ = false;  // ran dry: wait for a lead again
  std::vector<float> block = samples;
  // The volume is worked into the copy here, so a later change leaves blocks already queued as
  // they were.
  if (volume_ != 1) {
    for (auto& s : block) s = static_cast<float>(s * volume_);
  }
  heldSamples_ += block.size();
  held_.push_back(std::move(block));
  // The bound on the delay: the oldest waiting sound goes first.
  const double ahead = playing_ ? std::max(0.0, playsUntil_ - now) : 0.0;
  // With a lead of 0.1 the bound is 1.1 s: 1.05 held plus 0.1 ahead makes 1.15, so one 0.05 block
  // goes. A lone block stays, whatever its length.
  while (held_.size() > 1 && heldLocked() + ahead > maxAhead()) {
    heldSamples_ -= held_.front().size();
    held_.pop_front();
  }
  if (!playing_ && heldLocked() >= lead_) {
    playing_ = true;
    playsUntil_ = now;
  }
  if (playing_) feedLocked(now);
}

void ViewerSound::feedLocked(double now) {
  // A backlog can remain after the output ran dry; counting from that past time would hand over
  // too much at once.
  if (playsUntil_ < now) playsUntil_ = now;
  // Blocks go whole: with a lead of 0.1 and 0.08 ahead, a 0.05 block still goes, making 0.13.
  while (!held_.empty() && playsUntil_ - now < lead_) {
    auto block = std::move(held_.front());
    held_.pop_front();
    heldSamples_ -= block.size();
    output_->schedule(block, std::nullopt);
    playsUntil_ += static_cast<double>(block.size()) / sampleRate;
  }
}

void ViewerSound::stopLocked() {
  if (output_) {
    output_->stop();
    output_.reset();
  }
  playing_ = false;
  held_.clear();
  heldSamples_ = 0;
  playsUntil_ = 0;
}

void ViewerSound::stop() {
  std::lock_guard guard(lock_);
  stopLocked();
}

void ViewerSound::setMuted(bool muted) {
  std::lock_guard guard(lock_);
  muted_ = muted;
  if (muted) stopLocked();
}

void ViewerSound::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  stopLocked();
}

// Lifts only the closing; a muted player stays silent.
void ViewerSound::reopen() {
  std::lock_guard guard(lock_);
  closed_ = false;
  stopLocked();
}

void ViewerSound::setVolume(double volume) {
  std::lock_guard guard(lock_);
  volume_ = std::clamp(volume, 0.0, 1.0);
}

double ViewerSound::queued() const {
  std::lock_guard guard(lock_);
  const double now = clock_();
  return heldLocked() + (playing_ ? std::max(0.0, playsUntil_ - now) : 0.0);
}

// Already true while the lead is still being gathered.
bool ViewerSound::isRunning() const {
  std::lock_guard guard(lock_);
  return output_ != nullptr;
}

bool ViewerSound::isPlaying() const {
  std::lock_guard guard(lock_);
  return playing_;
}

double ViewerSound::volume() const {
  std::lock_guard guard(lock_);
  return volume_;
}

}  // namespace corvel::app
