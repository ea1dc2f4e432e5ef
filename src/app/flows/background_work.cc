#include "src/app/flows/background_work.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "src/base/dispatch_queue.h"
#include "voxlet/download/cancellation_scope.h"

namespace corvel::app {
namespace {
using Clock = std::chrono::steady_clock;

std::atomic<int> gLeftRunning{0};

// Every work's stop is a child of the process's quit, and every end waits
// no later than its deadline.
struct Quit {
  std::mutex mutex;
  voxlet::download::CancellationToken token;
  std::optional<Clock::time_point> deadline;
};

// Made before main, on no thread's cancellation scope: a token made inside
// a job would otherwise be stopped with that job.
Quit* const gQuit = new Quit;

voxlet::download::CancellationToken quitToken() {
  std::lock_guard lock(gQuit->mutex);
  return gQuit->token;
}

std::optional<Clock::time_point> quitDeadline() {
  std::lock_guard lock(gQuit->mutex);
  return gQuit->deadline;
}
}  // namespace

// The jobs queued and not yet over, so an end knows at once when nothing runs.
struct BackgroundWork::Pending {
  std::mutex mutex;
  std::condition_variable over;
  int count = 0;
};

BackgroundWork::BackgroundWork(std::string label, std::chrono::milliseconds bound)
    : stop_(quitToken().child()),
      pending_(std::make_shared<Pending>()),
      queue_(std::make_shared<base::DispatchQueue>(std::move(label))), bound_(bound) {}

BackgroundWork::~BackgroundWork() {
  stop();
  auto until = Clock::now() + bound_;
  if (const auto deadline = quitDeadline()) until = std::min(until, *deadline);
  {
    std::unique_lock lock(pending_->mutex);
    if (pending_->over.wait_until(lock, until, [this] { return pending_->count == 0; })) return;
  }
  // The queue's own end joins its thread; that wait belongs to a thread of
  // its own, which the process may end while it still waits.
  ++gLeftRunning;
  std::thread([queue = std::move(queue_)]() mutable {
    queue.reset();
    --gLeftRunning;
  }).detach();
}

void BackgroundWork::async(std::function<void()> job) {
  {
    std::lock_guard lock(pending_->mutex);
    ++pending_->count;
  }
  queue_->async([stop = stop_, pending = pending_, job = std::move(job)] {
    struct Over {
      Pending& pending;
      ~Over() {
        std::lock_guard lock(pending.mutex);
        --pending.count;
        pending.over.notify_all();
      }
    } over{*pending};
    if (stop.isCancelled()) return;
    voxlet::download::CancellationScope scope(stop);
    job();
  });
}

void BackgroundWork::stop() { stop_.cancel(); }

int BackgroundWork::leftRunning() { return gLeftRunning.load(); }

void BackgroundWork::quitting(std::chrono::milliseconds bound) {
  voxlet::download::CancellationToken token;
  {
    std::lock_guard lock(gQuit->mutex);
    if (gQuit->deadline) return;
    gQuit->deadline = Clock::now() + bound;
    token = gQuit->token;
  }
  // Outside the lock: the stops' own callbacks may make or end work.
  token.cancel();
}

void BackgroundWork::resetQuittingForTesting() {
  std::lock_guard lock(gQuit->mutex);
  gQuit->token = voxlet::download::CancellationToken();
  gQuit->deadline.reset();
}

}  // namespace corvel::app
