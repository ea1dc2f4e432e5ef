/*
 * Runs a worker thread that waits for each deadline and hands the poster a closure that runs the
 * tick. That closure holds the run's shared record and the tick by shared pointer, never the
 * timer, so it can still run harmlessly after the timer is gone. stop() clears the record's alive
 * flag, then wakes and joins the worker.
 */
#include "src/base/repeating_timer.h"

namespace corvel::base {

RepeatingTimer::RepeatingTimer(std::chrono::duration<double> interval, std::function<void()> tick,
                               Poster poster)
    : interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval)),
      poster_(std::move(poster)) {
  // Without a positive interval the worker loop would never sleep.
  if (interval_ <= std::chrono::steady_clock::duration::zero()) interval_ = std::chrono::milliseconds(1);
  tick_ = std::make_shared<const std::function<void()>>(std::move(tick));
  shared_ = std::make_shared<Shared>();
}

RepeatingTimer::~RepeatingTimer() { stop(); }

void RepeatingTimer::start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  // A fresh record per run, so a tick posted by an earlier run stays dead.
  shared_->alive = false;
  shared_ = std::make_shared<Shared>();
  thread_ = std::thread([this, shared = shared_, tick = tick_] {
    auto next = std::chrono::steady_clock::now() + interval_;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
      next += interval_;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now + interval_;  // fell behind: skip, don't burst
      if (shared->pending.exchange(true)) continue;
      lock.unlock();
      poster_([shared, tick] {
        // Cleared before the tick runs, so a deadline reached during a long tick can post the next
        // one.
        shared->pending = false;
        if (shared->alive) (*tick)();
      });
      lock.lock();
    }
  });
}

void RepeatingTimer::stop() {
  shared_->alive = false;
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace corvel::base
