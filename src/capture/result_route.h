// Carries the results of one session's workers (transcriber words, tracker
// spans, a clean-up's spans, an improved transcript) from their threads to
// the main thread, and drops every result whose session is no longer the
// open one.
//
// The owner makes one route per session when it starts work for it and
// closes the route on the main thread when that session is replaced or
// closed (a new recording, a reopened session). A result posted before the
// close but not yet run is dropped as surely as one posted after it, because
// the check happens on the main thread, where the close happens too: late
// spans of a stopped recording or a clean-up that outlived its session can
// never land on the next session.
//
// Copies share one state. post() may be called from any thread and never
// blocks; close() and isOpen() belong to the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace corvel::capture {

class ResultRoute final {
 public:
  ResultRoute() : open_(std::make_shared<std::atomic<bool>>(true)) {}

  // Runs `apply` on the main thread, unless the route is closed by then.
  void post(std::function<void()> apply) const;
  void close() { open_->store(false); }
  bool isOpen() const { return open_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace corvel::capture
