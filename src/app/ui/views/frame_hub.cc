/*
 * Takes frames from any thread through a relay to the main thread, where the hub stores them in a
 * ring and presents one to each registered host. Hub and host point at each other, and both links
 * are cut together whichever goes first. The relay's state is shared with its pending hop, so it
 * can outlive the relay.
 */
#include "src/app/ui/views/frame_hub.h"

#include <algorithm>
#include <utility>

#include "src/base/main_thread.h"

namespace corvel::ui {

FrameHub::Host::~Host() {
  if (hub_ != nullptr) hub_->remove(*this);
}

FrameHub::FrameHub() : ring_(capacity, 0) {}

FrameHub::~FrameHub() {
  // The list is emptied and hub_ cleared before hubGone(), so a host reacting to it no longer
  // finds itself registered.
  const std::vector<Host*> hosts = std::exchange(hosts_, {});
  for (Host* host : hosts) {
    host->hub_ = nullptr;
    host->hubGone();
  }
}

void FrameHub::show(std::optional<platform::VideoFrame> frame, std::optional<double> time) {
  show(frame && !frame->empty() ? &*frame : nullptr, time);
}

void FrameHub::show(const platform::VideoFrame* frame, std::optional<double> time) {
  if (frame == nullptr) {
    ring_.removeAll();
    newest_.reset();
  } else if (!time) {
    ring_.removeAll();
    ring_.append(*frame, 0);
    newest_ = 0;
  } else {
    ring_.append(*frame, *time);
    newest_ = *time;
  }
  // The height check prevents a division by zero; 1920 by 1080 gives about 1.78.
  if (frame != nullptr && frame->height >= 1) aspect_ = static_cast<double>(frame->width) / frame->height;
  // A host may leave the hub while it is being shown a frame.
  const std::vector<Host*> hosts = hosts_;
  for (Host* host : hosts) {
    // The loop walks a copy of the list, so a host removed meanwhile must be skipped.
    if (holds(*host)) show(*host);
  }
  // Counted last, so observers run after the hosts have been refreshed.
  shown_.set(shown_.get() + 1);
}

void FrameHub::show(Host& host) {
  const auto frame = ring_.newest(host.lag());
  host.present(frame ? &*frame : nullptr, aspect_);
}

void FrameHub::setSpan(double seconds) {
  minimumSpan_ = seconds;
  lagsChanged();
}

void FrameHub::lagsChanged() {
  double span = minimumSpan_;
  // With a minimum of 0.5 and lags of 0.2 and 1.5, the span becomes 1.5.
  for (const Host* host : hosts_) span = std::max(span, host->lag());
  ring_.span = span;
}

void FrameHub::add(Host& host) {
  if (host.hub_ == this) return;
  if (host.hub_ != nullptr) host.hub_->remove(host);
  host.hub_ = this;
  hosts_.push_back(&host);
}

void FrameHub::remove(Host& host) {
  if (host.hub_ != this) return;
  host.hub_ = nullptr;
  std::erase(hosts_, &host);
}

bool FrameHub::holds(const Host& host) const { return std::find(hosts_.begin(), hosts_.end(), &host) != hosts_.end(); }

FrameRelay::FrameRelay(FrameHub& hub) : hub_(hub), shared_(std::make_shared<Shared>()) {}

FrameRelay::~FrameRelay() {
  std::lock_guard lock(shared_->lock);
  shared_->alive = false;
  shared_->latest.reset();
}

void FrameRelay::push(platform::VideoFrame frame, double host) {
  // Declared outside the locked block, so a replaced frame is freed after the lock is released.
  std::optional<std::pair<platform::VideoFrame, double>> released;
  {
    std::unique_lock lock(shared_->lock);
    if (!shared_->enabled) return;
    released = std::exchange(shared_->latest, std::make_pair(std::move(frame), host));
    // The pending hop will take the newer frame: A, B and C pushed before it runs lead to one hop,
    // showing C.
    if (shared_->hopPending) return;
    shared_->hopPending = true;
  }
  // The hop names this relay's own hub, whatever hub another relay serves.
  base::MainThread::post([shared = shared_, hub = &hub_] {
    std::optional<std::pair<platform::VideoFrame, double>> taken;
    {
      std::lock_guard lock(shared->lock);
      shared->hopPending = false;
      // Checked before the hub pointer is used, as the hub may have gone along with the relay.
      if (!shared->alive) return;
      taken = std::exchange(shared->latest, std::nullopt);
    }
    // Shown after unlocking, so drawing does not hold up a thread calling push().
    if (taken) hub->show(&taken->first, taken->second);
  });
}

void FrameRelay::setEnabled(bool enabled) {
  // Declared before the lock guard and so destroyed after it, which frees the frame outside the
  // lock.
  std::optional<std::pair<platform::VideoFrame, double>> dropped;
  std::lock_guard lock(shared_->lock);
  shared_->enabled = enabled;
  if (!enabled) dropped = std::exchange(shared_->latest, std::nullopt);
}

bool FrameRelay::enabled() const {
  std::lock_guard lock(shared_->lock);
  return shared_->enabled;
}

}  // namespace corvel::ui
