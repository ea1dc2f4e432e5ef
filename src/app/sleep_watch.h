// Tells when the machine is about to sleep: logind's PrepareForSleep signal
// on the system bus (the desktop's will-sleep notification), or on the bus
// at a given address (tests run a bus of their own).
//
// The handler is posted to the main thread (base::MainThread) once per
// "going to sleep" signal; waking up is not reported. No bus (a machine
// without logind or D-Bus) means no reports, never an error. The watch
// runs the bus connection on a thread of its own; destroying it stops that
// thread, after which no handler is posted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvel::app {

class SleepWatch final {
 public:
  // `address`: none for the system bus.
  SleepWatch(std::function<void()> onWillSleep, std::optional<std::string> address = std::nullopt);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // Whether the bus was reached and the signal is being watched.
  bool isWatching() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvel::app
