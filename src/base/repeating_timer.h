// A timer that calls its tick every `interval` until stopped.
//
// Ticks are delivered through a poster, by default MainThread::post, so the
// tick runs on the main thread (the application's 0.1 s, 0.5 s and 0.25 s
// loops). Ticks keep a fixed cadence (no drift from slow ticks) and never pile
// up: while one delivered tick has not run yet, further ones are skipped.
// After stop() (or destruction) returns, no tick starts any more, also none
// that was already posted. Start and stop from the thread that owns the
// timer; the tick must not destroy its own timer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "src/base/main_thread.h"

namespace corvel::base {

class RepeatingTimer final {
 public:
  using Poster = std::function<void(std::function<void()>)>;

  RepeatingTimer(std::chrono::duration<double> interval, std::function<void()> tick,
                 Poster poster = &MainThread::post);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void start();
  void stop();
  bool isRunning() const { return thread_.joinable(); }

 private:
  struct Shared {
    std::atomic<bool> alive{true};
    std::atomic<bool> pending{false};
  };

  std::chrono::steady_clock::duration interval_;
  Poster poster_;
  std::shared_ptr<const std::function<void()>> tick_;
  std::shared_ptr<Shared> shared_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvel::base
