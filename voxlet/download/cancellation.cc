/*
 * Implements cancellation as a tree of shared states, plus the time budget a token may carry.
 * Cancelling a state sets its flag, wakes its sleepers and runs its callbacks, and a child is
 * linked by one such callback on its parent. A thread-local pointer to the innermost scope's token
 * makes default-constructed tokens children of that scope. Each state has its own mutex, which is
 * released before callbacks run, so a callback may lock other states or this one.
 */
#include "voxlet/download/cancellation.h"

#include "voxlet/download/cancellation_scope.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "voxlet/download/errors.h"

namespace voxlet::download {

// Links between states are weak both ways: the parent's callback holds a weak pointer to the
// child, and the child's registration a weak pointer to the parent. Neither keeps the other alive,
// and a dropped child unregisters itself through parentLink.
struct CancellationToken::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  Registration parentLink;  // keeps a child attached to its parent
  std::shared_ptr<WaitWatch> watch;  // set when made, never changed

  bool firing = false;
  std::thread::id firingThread;

  // Callbacks run outside the lock; a registration that goes away meanwhile
  // waits for them (unless it goes away from inside one of them).
  void cancel() {
    std::map<uint64_t, std::function<void()>> toRun;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      // Emptying the map under the lock tells a registration that is going away that its callback
      // has been taken: its erase then finds nothing.
      toRun.swap(callbacks);
      firing = true;
      firingThread = std::this_thread::get_id();
      wake.notify_all();
    }
    for (auto& [id, cb] : toRun) cb();
    {
      std::lock_guard lock(mutex);
      firing = false;
      wake.notify_all();
    }
  }
};

struct CancellationToken::Registration::Impl {
  std::weak_ptr<State> state;
  uint64_t id = 0;
};

CancellationToken::Registration::~Registration() {
  if (!impl_) return;
  if (auto s = impl_->state.lock()) {
    std::unique_lock lock(s->mutex);
    // Erasing the entry means the callback will not run. If it was already taken, wait for the
    // whole batch to end, except on the firing thread, which would wait for itself.
    if (s->callbacks.erase(impl_->id) == 0 && s->firing && s->firingThread != std::this_thread::get_id()) {
      s->wake.wait(lock, [&] { return !s->firing; });
    }
  }
}

namespace {
// The token of the innermost scope on this thread.
thread_local const CancellationToken* tScope = nullptr;
}  // namespace

// The step is at least 1, so a report of zero bytes cannot renew the wait.
WaitWatch::WaitWatch(double budgetSeconds, std::int64_t progressBytes)
    : budget_(budgetSeconds),
      progressBytes_(std::max<std::int64_t>(progressBytes, 1)),
      until_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budgetSeconds))) {}

void WaitWatch::progressed(std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Progress that comes too late does not revive a wait that has run out.
  if (expired_ || now >= until_) return;
  sinceFresh_ += static_cast<std::int64_t>(bytes);
  if (sinceFresh_ < progressBytes_) return;
  sinceFresh_ = 0;
  // With a step of 1000, reports of 600 and 600 renew the wait at the second, and the extra 200
  // are dropped. Taking the maximum keeps an older `now` from another thread from shortening the
  // wait.
  until_ = std::max(until_, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget_)));
}

bool WaitWatch::expired(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // Latched, so a later call with an earlier `now` still says expired.
  if (now >= until_) expired_ = true;
  return expired_;
}

double WaitWatch::left(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (expired_ || now >= until_) return 0;
  return std::chrono::duration<double>(until_ - now).count();
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {
  if (tScope == nullptr) return;
  state_->watch = tScope->watch();
  std::weak_ptr<State> weak = state_;
  // If the scope's token is already cancelled, the callback runs right here and the new token
  // starts out cancelled.
  state_->parentLink = tScope->onCancel([weak] {
    if (auto s = weak.lock()) s->cancel();
  });
}

CancellationScope::CancellationScope(CancellationToken token) : token_(std::move(token)), previous_(tScope) {
  // Points into this object, which therefore has to stay in place; nested scopes must end in
  // reverse order for the restored pointer to be valid.
  tScope = &token_;
}

CancellationScope::~CancellationScope() { tScope = previous_; }

CancellationToken CancellationScope::current() { return tScope != nullptr ? *tScope : CancellationToken(); }

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

void CancellationToken::throwIfCancelled() const {
  if (isCancelled()) throw CancellationError();
}

bool CancellationToken::sleepFor(double seconds) const {
  std::unique_lock lock(state_->mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds < 0 ? 0 : seconds);
  // The predicate ignores spurious wake-ups and returns at once for a token already cancelled.
  state_->wake.wait_until(lock, deadline, [&] { return state_->cancelled; });
  return !state_->cancelled;
}

CancellationToken CancellationToken::child() const { return watching(state_->watch); }

const std::shared_ptr<WaitWatch>& CancellationToken::watch() const { return state_->watch; }

CancellationToken CancellationToken::watching(std::shared_ptr<WaitWatch> watch) const {
  // Built from a bare state, not the default constructor, so the child hangs on this token and not
  // on the thread's scope.
  auto childState = std::make_shared<State>();
  childState->watch = std::move(watch);
  std::weak_ptr<State> weak = childState;
  childState->parentLink = onCancel([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  return CancellationToken(childState);
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
  Registration reg;
  {
    // The flag is tested and the callback stored under one lock, so a concurrent cancel() either
    // finds the callback or is seen here.
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      reg.impl_ = std::make_unique<Registration::Impl>();
      reg.impl_->state = state_;
      reg.impl_->id = state_->nextId++;
      state_->callbacks.emplace(reg.impl_->id, std::move(callback));
      return reg;
    }
  }
  // Run after the lock is released, so the callback may use this token; the returned registration
  // is empty.
  callback();
  return reg;
}

}  // namespace voxlet::download
