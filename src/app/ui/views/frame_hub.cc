#include "src/app/ui/views/frame_hub.h"

#include <algorithm>
#include <utility>

#include "src/base/main_thread.h"

namespace corvel::ui {

FrameHub::FrameHub() : ring_(capacity, 0) {}

FrameHub::~FrameHub() {
  const std::vector<Host*> hosts = std::exchange(hosts_, {});
  for (Host* host : hosts) host->hubGone();
}

void FrameHub::show(const platform::VideoFrame* frame, std::optional<double> time) {
  if (frame == nullptr) {
    ring_.removeAll();
  } else if (!time) {
    ring_.removeAll();
    ring_.append(*frame, 0);
  } else {
    ring_.append(*frame, *time);
  }
  if (frame != nullptr && frame->height >= 1) aspect_ = static_cast<double>(frame->width) / frame->height;
  // A host may leave the hub while it is being shown a frame.
  const std::vector<Host*> hosts = hosts_;
  for (Host* host : hosts) {
    if (holds(*host)) show(*host);
  }
}

void FrameHub::show(Host& host) {
  const auto frame = ring_.newest(host.lag());
  host.present(frame ? &*frame : nullptr, aspect_);
}

void FrameHub::lagsChanged() {
  double span = 0;
  for (const Host* host : hosts_) span = std::max(span, host->lag());
  ring_.span = span;
}

void FrameHub::add(Host& host) {
  if (!holds(host)) hosts_.push_back(&host);
}

void FrameHub::remove(Host& host) { std::erase(hosts_, &host); }

bool FrameHub::holds(const Host& host) const { return std::find(hosts_.begin(), hosts_.end(), &host) != hosts_.end(); }

FrameRelay::FrameRelay(FrameHub& hub) : hub_(hub), shared_(std::make_shared<Shared>()) {}

FrameRelay::~FrameRelay() {
  std::lock_guard lock(shared_->lock);
  shared_->alive = false;
  shared_->latest.reset();
}

void FrameRelay::push(platform::VideoFrame frame, double host) {
  std::optional<std::pair<platform::VideoFrame, double>> released;
  {
    std::unique_lock lock(shared_->lock);
    if (!shared_->enabled) return;
    released = std::exchange(shared_->latest, std::make_pair(std::move(frame), host));
    if (shared_->hopPending) return;
    shared_->hopPending = true;
  }
  // The hop names this relay's own hub, whatever hub another relay serves.
  base::MainThread::post([shared = shared_, hub = &hub_] {
    std::optional<std::pair<platform::VideoFrame, double>> taken;
    {
      std::lock_guard lock(shared->lock);
      shared->hopPending = false;
      if (!shared->alive) return;
      taken = std::exchange(shared->latest, std::nullopt);
    }
    if (taken) hub->show(&taken->first, taken->second);
  });
}

void FrameRelay::setEnabled(bool enabled) {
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
