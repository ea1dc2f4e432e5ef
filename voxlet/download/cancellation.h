// Cancellation of a caller's download work. A CancellationToken is a cheap,
// copyable handle on one shared flag: whoever holds a copy may cancel it, and
// every operation given it stops promptly (a transfer is woken at once, a
// retry pause ends early). A child token is cancelled with its parent and can
// also be cancelled on its own, which is how a group of concurrent transfers
// stops its siblings after the first failure. Thread-safe throughout.
#pragma once

#include <functional>
#include <memory>

namespace voxlet::download {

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
