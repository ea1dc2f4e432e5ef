// A serial queue: one thread that runs submitted work one item at a time, in
// submission order.
//
// Owners of stateful parts (recorders, transports, meters) each hold one and
// hop onto it for every operation, so their state is touched by one thread
// only. async() never blocks; sync() blocks the caller until the work has run
// (called on the queue itself it runs the work inline instead of deadlocking);
// after() runs work once after a delay. Work throwing an exception is a bug:
// the exception ends the process as it would on any thread.
//
// Destruction runs the work already queued by async(), cancels pending
// after() work, and joins the thread. All member functions are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace boost::asio {
class io_context;
}

namespace corvel::base {

class DispatchQueue final {
 public:
  explicit DispatchQueue(std::string label);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> work);

  // Runs `work` on the queue and returns its result to the caller.
  template <class F>
  auto sync(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isCurrent()) return work();
    std::packaged_task<R()> task(std::forward<F>(work));
    auto result = task.get_future();
    async([&task] { task(); });
    return result.get();
  }

  // Runs `work` once, `delay` from now.
  void after(std::chrono::duration<double> delay, std::function<void()> work);

  // True when called from this queue's thread.
  bool isCurrent() const;

  // The event loop the queue's thread runs: sockets and timers made on it
  // complete on this queue, in order with the work posted by async().
  boost::asio::io_context& context();

 private:
  struct Impl;
  std::string label_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvel::base
