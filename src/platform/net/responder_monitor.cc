// The responder watch that a window can hold: made on a queue of its own,
// since connecting to the system bus is a wait on another process.
#include "src/platform/net/discovery.h"

namespace corvel::platform {

namespace {

// What the stand-ins report: no responder is needed, so it is there.
class ReportedOnce final : public ResponderWatch {
 public:
  ReportedOnce(base::DispatchQueue& queue, std::function<void(bool)> changed)
      : changed_(std::make_shared<std::function<void(bool)>>(std::move(changed))) {
    std::weak_ptr<std::function<void(bool)>> weak = changed_;
    queue.async([weak] {
      if (auto f = weak.lock()) (*f)(true);
    });
  }

 private:
  std::shared_ptr<std::function<void(bool)>> changed_;
};

}  // namespace

std::unique_ptr<ResponderWatch> Discovery::watchResponder(base::DispatchQueue& queue,
                                                          std::function<void(bool running)> changed) {
  return std::make_unique<ReportedOnce>(queue, std::move(changed));
}

struct ResponderMonitor::State {
  std::shared_ptr<Discovery> discovery;
  std::unique_ptr<ResponderWatch> watch;
};

ResponderMonitor::ResponderMonitor(std::shared_ptr<Discovery> discovery, std::function<void(bool running)> changed)
    : state_(std::make_shared<State>()), queue_(std::make_unique<base::DispatchQueue>("mdns-responder")) {
  base::DispatchQueue* queue = queue_.get();
  queue_->async([state = state_, queue, discovery = std::move(discovery), changed = std::move(changed)]() mutable {
    state->discovery = discovery ? std::move(discovery) : avahiDiscovery();
    state->watch = state->discovery->watchResponder(*queue, std::move(changed));
  });
}

ResponderMonitor::~ResponderMonitor() {
  // On the queue, after the watch was made: its reports stop before the
  // queue that carries them goes.
  queue_->async([state = state_] {
    state->watch.reset();
    state->discovery.reset();
  });
  queue_.reset();
}

}  // namespace corvel::platform
