// The hand-off to the main thread, where the application model, the live
// session and every view live.
//
// Work from other threads reaches the main thread only through post(). The
// application binds post() to its event loop once at start (bind()); until
// something is bound, posted work waits in a built-in loop that the thread
// calling runPending()/runUntil() drains, which is how tests pump it.
// markCurrentThreadAsMain() records which thread counts as main (the first
// thread that pumps or binds, by default). post() is thread-safe and never
// blocks; the pumping calls must be made from the main thread.
#pragma once

#include <chrono>
#include <functional>

namespace corvel::base {

class MainThread final {
 public:
  using Poster = std::function<void(std::function<void()>)>;

  // Runs `work` on the main thread soon, after work posted before it.
  static void post(std::function<void()> work);

  // Routes post() to an event loop (the Qt application's); an empty poster
  // goes back to the built-in loop.
  static void bind(Poster poster);

  static void markCurrentThreadAsMain();
  static bool isMainThread();

  // Built-in loop: runs every task queued now (and those they queue) and
  // returns how many ran.
  static int runPending();
  // Built-in loop: runs tasks as they come until `done()` is true or the
  // timeout passes; returns whether `done()` became true.
  static bool runUntil(const std::function<bool()>& done, std::chrono::duration<double> timeout);
};

}  // namespace corvel::base
