// Cancellation of a caller's download work. A CancellationToken is a cheap,
// copyable handle on one shared flag: whoever holds a copy may cancel it, and
// every operation given it stops promptly (a transfer is woken at once, a
// retry pause ends early). A child token is cancelled with its parent and can
// also be cancelled on its own, which is how a group of concurrent transfers
// stops its siblings after the first failure. Thread-safe throughout.
//
// A token may also carry the person's whole wait on the hub (a WaitWatch):
// every transfer and retry pause made with the token or a child of it ends
// once that wait has run out, however the hub paces its answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace voxlet::download {

// How long a person waits on the hub for one piece of work (a model
// prepared), all of it: the silences before each answer, every page of a
// listing, every retry and its pause. The wait starts when the watch is made
// and is given a fresh budget only by progress the person sees: each
// `progressBytes` of a model file that arrive. So a hub that answers each
// request just in time, or pages its listing without end, is told within the
// budget, while a download that moves steadily goes on as long as it moves.
// Thread-safe (the files of a model come in side by side).
class WaitWatch {
 public:
  using Clock = std::chrono::steady_clock;
  WaitWatch(double budgetSeconds, std::int64_t progressBytes);
  // Bytes of a model file arrived.
  void progressed(std::size_t bytes, Clock::time_point now = Clock::now());
  // The wait has run out; once true, stays true.
  bool expired(Clock::time_point now = Clock::now()) const;
  // Seconds left of the wait (0 once it ran out).
  double left(Clock::time_point now = Clock::now()) const;
  double budgetSeconds() const { return budget_; }

 private:
  double budget_;
  std::int64_t progressBytes_;
  mutable std::mutex mutex_;
  Clock::time_point until_;
  std::int64_t sinceFresh_ = 0;
  mutable bool expired_ = false;
};

class CancellationToken {
 public:
  // A fresh token that nobody has cancelled.
  CancellationToken();

  void cancel() const;
  bool isCancelled() const;
  // Throws CancellationError when cancelled.
  void throwIfCancelled() const;
  // Sleeps up to `seconds`; returns false when woken by cancellation.
  bool sleepFor(double seconds) const;
  // A token cancelled when this one is, or by itself.
  CancellationToken child() const;
  // A child that carries `watch`; its own children, and the tokens made
  // without a parent under a scope of it, carry it too.
  CancellationToken watching(std::shared_ptr<WaitWatch> watch) const;
  // The wait this token is part of; none for most.
  const std::shared_ptr<WaitWatch>& watch() const;

  // Runs `callback` once when the token is cancelled (at once if it already is)
  // for as long as the returned registration lives. The callback runs on the
  // cancelling thread and must be quick; destroying the registration waits for
  // a callback that is running on another thread.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class CancellationToken;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  Registration onCancel(std::function<void()> callback) const;

  struct State;

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace voxlet::download
