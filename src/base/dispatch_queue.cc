#include "src/base/dispatch_queue.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <set>

namespace corvel::base {

struct DispatchQueue::Impl {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::mutex timersMutex;
  std::set<std::shared_ptr<boost::asio::steady_timer>> timers;
  std::thread thread;
  std::thread::id threadId;
  // Set on the loop's own thread when the queue is torn down from it: the
  // loop then frees this state once it has run what is left.
  bool orphaned = false;
};

DispatchQueue::DispatchQueue(std::string label) : label_(std::move(label)), impl_(std::make_unique<Impl>()) {
  // The promise is shared with the thread: set_value() may still be running
  // when the waiting constructor has already returned.
  auto started = std::make_shared<std::promise<void>>();
  auto ready = started->get_future();
  Impl* impl = impl_.get();
  impl_->thread = std::thread([this, impl, started] {
    impl->threadId = std::this_thread::get_id();
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    started->set_value();
    // Not through `this`: a queue torn down from its own thread is gone
    // while its loop still returns.
    impl->io.run();
    if (impl->orphaned) delete impl;
  });
  ready.wait();
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard lock(impl_->timersMutex);
    for (const auto& timer : impl_->timers) {
      boost::asio::post(impl_->io, [timer] { timer->cancel(); });
    }
  }
  impl_->guard.reset();
  if (isCurrent()) {
    // The queue's own thread is tearing it down: let the loop end by itself
    // and free the state then.
    impl_->thread.detach();
    impl_.release()->orphaned = true;
    return;
  }
  impl_->thread.join();
}

void DispatchQueue::async(std::function<void()> work) { boost::asio::post(impl_->io, std::move(work)); }

void DispatchQueue::after(std::chrono::duration<double> delay, std::function<void()> work) {
  auto timer = std::make_shared<boost::asio::steady_timer>(
      impl_->io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
  {
    std::lock_guard lock(impl_->timersMutex);
    impl_->timers.insert(timer);
  }
  Impl* impl = impl_.get();
  timer->async_wait([impl, timer, work = std::move(work)](const boost::system::error_code& ec) {
    {
      std::lock_guard lock(impl->timersMutex);
      impl->timers.erase(timer);
    }
    if (!ec) work();
  });
}

boost::asio::io_context& DispatchQueue::context() { return impl_->io; }

bool DispatchQueue::isCurrent() const { return std::this_thread::get_id() == impl_->threadId; }

}  // namespace corvel::base
