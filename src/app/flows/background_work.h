// Long work of the application model that must never hold up its end:
// loading or downloading models, diarizing a whole file. Jobs run one after
// another on a thread of their own, each with the work's stop as its thread's
// cancellation, so a download or a retry pause inside any engine ends as soon
// as the work is stopped.
//
// Destroying it stops the work and waits for the running job for at most
// `bound`; a job still busy after that (a model that is being read into
// memory cannot be interrupted) is left to finish alone on its thread, and
// jobs not yet begun are dropped. Jobs must therefore hold only what they
// share (shared pointers, weak handles), never their owner.
//
// When the program quits, every work in the process is stopped at once, and
// the ends that follow share one deadline: the owners go one after another,
// and a bound each would add up.
//
// Owned by one owner; async and stop may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "voxlet/download/cancellation.h"

namespace corvel::base {
class DispatchQueue;
}

namespace corvel::app {

class BackgroundWork final {
 public:
  static constexpr std::chrono::milliseconds defaultBound{2000};

  explicit BackgroundWork(std::string label, std::chrono::milliseconds bound = defaultBound);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Runs `job` after the jobs before it, unless the work has been stopped.
  void async(std::function<void()> job);
  // Cancels the running job's downloads and pauses; later jobs do not run.
  void stop();

  // How many jobs, in the whole process, were left to finish alone and
  // have not finished yet.
  static int leftRunning();

  // The program is quitting: every work, now and later, is stopped, and no
  // end waits past `bound` from now. Any thread; only the first call counts.
  static void quitting(std::chrono::milliseconds bound = defaultBound);
  // Forgets a quit, for tests that go on in the same process.
  static void resetQuittingForTesting();

 private:
  struct Pending;
  voxlet::download::CancellationToken stop_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<base::DispatchQueue> queue_;
  std::chrono::milliseconds bound_;
};

}  // namespace corvel::app
