#include "src/app/flows/background_work.h"

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "src/base/dispatch_queue.h"
#include "voxlet/download/cancellation_scope.h"

namespace corvel::app {
namespace {
std::atomic<int> gLeftRunning{0};
}  // namespace

BackgroundWork::BackgroundWork(std::string label, std::chrono::milliseconds bound)
    : queue_(std::make_shared<base::DispatchQueue>(std::move(label))), bound_(bound) {}

BackgroundWork::~BackgroundWork() {
  stop();
  auto drained = std::make_shared<std::promise<void>>();
  auto done = drained->get_future();
  queue_->async([drained] { drained->set_value(); });
  if (done.wait_for(bound_) == std::future_status::ready) return;
  // The queue's own end joins its thread; that wait belongs to a thread of
  // its own, which the process may end while it still waits.
  ++gLeftRunning;
  std::thread([queue = std::move(queue_)]() mutable {
    queue.reset();
    --gLeftRunning;
  }).detach();
}

void BackgroundWork::async(std::function<void()> job) {
  queue_->async([stop = stop_, job = std::move(job)] {
    if (stop.isCancelled()) return;
    voxlet::download::CancellationScope scope(stop);
    job();
  });
}

void BackgroundWork::stop() { stop_.cancel(); }

int BackgroundWork::leftRunning() { return gLeftRunning.load(); }

}  // namespace corvel::app
