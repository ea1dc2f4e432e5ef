// A play clock that moves only when a test moves it, for a player's Hooks.
// Each step waits until the player has run a whole turn at the new time, so
// the player never falls behind its clock however slow the machine is: its
// timing can be checked to the sample under the sanitizers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvel::capture::testing {

class SteppedClock : public std::enable_shared_from_this<SteppedClock> {
 public:
  static std::shared_ptr<SteppedClock> make() { return std::shared_ptr<SteppedClock>(new SteppedClock); }

  // The hook a player reads; any thread.
  std::function<double()> hook() {
    return [self = shared_from_this()] { return self->read(); };
  }

  double now() {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Moves the clock on by `seconds`, then waits (up to 20 s) until it has been
  // read twice: the player reads it at the start of each turn of its queue,
  // so by the second read the turn that saw the new time is over or nearly.
  bool step(double seconds = 0.02) {
    std::unique_lock lock(mutex_);
    now_ += seconds;
    const std::uint64_t target = reads_ + 2;
    return read_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_ >= target; });
  }

  // Steps until `done` holds, for at most `seconds` of clock time.
  bool stepUntil(const std::function<bool()>& done, double seconds = 10, double each = 0.02) {
    for (double moved = 0; moved <= seconds; moved += each) {
      if (done()) return true;
      if (!step(each)) return false;
    }
    return done();
  }

 private:
  SteppedClock() = default;

  double read() {
    std::lock_guard lock(mutex_);
    ++reads_;
    read_.notify_all();
    return now_;
  }

  std::mutex mutex_;
  std::condition_variable read_;
  double now_ = 1000;  // far from zero, as a monotonic clock is
  std::uint64_t reads_ = 0;
};

}  // namespace corvel::capture::testing
