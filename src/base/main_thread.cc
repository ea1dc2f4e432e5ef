/*
 * Hands work to the main thread through one process-wide state. post() gives the work to the bound
 * poster, or queues it for runPending() and runUntil() when there is none. A single mutex guards
 * the state and is released before any task or poster runs, so these may call post() again.
 */
#include "src/base/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace corvel::base {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  MainThread::Poster poster;
  std::optional<std::thread::id> mainId;
};

// Never destroyed: worker threads may still post while the process exits,
// after static objects are gone.
State& state() {
  static auto* s = new State;
  return *s;
}

std::optional<std::function<void()>> popOne(State& s) {
  std::lock_guard lock(s.mutex);
  if (s.queue.empty()) return std::nullopt;
  // The task is moved out so that the caller can run it unlocked.
  auto work = std::move(s.queue.front());
  s.queue.pop_front();
  return work;
}

void claimMainIfUnset(State& s) {
  std::lock_guard lock(s.mutex);
  if (!s.mainId) s.mainId = std::this_thread::get_id();
}

}  // namespace

void MainThread::post(std::function<void()> work) {
  State& s = state();
  Poster poster;
  {
    std::lock_guard lock(s.mutex);
    if (!s.poster) {
      s.queue.push_back(std::move(work));
      s.wake.notify_all();
      return;
    }
    poster = s.poster;
  }
  poster(std::move(work));
}

void MainThread::bind(Poster poster) {
  State& s = state();
  // This takes the mutex itself, so it has to come before the lock below; std::mutex is not
  // recursive.
  claimMainIfUnset(s);
  std::lock_guard lock(s.mutex);
  s.poster = std::move(poster);
}

void MainThread::markCurrentThreadAsMain() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.mainId = std::this_thread::get_id();
}

bool MainThread::isMainThread() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.mainId && *s.mainId == std::this_thread::get_id();
}

int MainThread::runPending() {
  State& s = state();
  claimMainIfUnset(s);
  int ran = 0;
  while (auto work = popOne(s)) {
    (*work)();
    ++ran;
  }
  return ran;
}

bool MainThread::runUntil(const std::function<bool()>& done, std::chrono::duration<double> timeout) {
  State& s = state();
  claimMainIfUnset(s);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  while (true) {
    runPending();
    if (done()) return true;
    std::unique_lock lock(s.mutex);
    // Work may have arrived after runPending() returned, and its notification would be missed;
    // waiting now could sleep until the deadline.
    if (!s.queue.empty()) continue;
    if (s.wake.wait_until(lock, deadline) == std::cv_status::timeout && s.queue.empty()) {
      // runPending() locks the mutex again, so it must be free here. done() gets one last check
      // after the deadline.
      lock.unlock();
      runPending();
      return done();
    }
  }
}

}  // namespace corvel::base
