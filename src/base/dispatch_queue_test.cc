/*
 * Checks the serial queue, the main-thread work list and the repeating timer with real threads and
 * clocks. Several queue tests let a scope end destroy the queue, which joins its thread, and only
 * then read what the queued lambdas wrote. Main-thread tests post work and pump it from the test's
 * own thread with runUntil. Lower time bounds are tight, while upper ones are generous so that a
 * slow machine still passes.
 */
#include "src/base/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <vector>

#include "src/base/main_thread.h"
#include "src/base/repeating_timer.h"

namespace corvel::base {
namespace dispatch_queue_test {

using namespace std::chrono_literals;

TEST(DispatchQueue, RunsWorkInOrderOnOneThreadAndDrainsOnDestruction) {
  std::vector<int> order;
  std::thread::id worker;
  bool oneThread = true;
  {
    DispatchQueue queue("test.order");
    for (int i = 0; i < 200; ++i) {
      // The index is captured by value because the loop moves on before the work runs. The queue
      // itself may be used even by the last items, since its destructor joins the thread before
      // its members go away.
      queue.async([&, i] {
        if (i == 0) worker = std::this_thread::get_id();
        oneThread = oneThread && worker == std::this_thread::get_id() && queue.isCurrent();
        order.push_back(i);
      });
    }
    EXPECT_FALSE(queue.isCurrent());
  }
  // The join has ordered the queue thread's writes before these reads, so the plain locals need no
  // lock.
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(oneThread);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(DispatchQueue, SyncReturnsAfterEarlierWorkAndRunsInlineOnItself) {
  DispatchQueue queue("test.sync");
  int value = 0;
  queue.async([&] { value = 41; });
  // The write and the read pass through the same queue in submission order, so the read finds 41
  // without a lock.
  EXPECT_EQ(queue.sync([&] { return value + 1; }), 42);
  // A nested sync on the queue's own thread must not deadlock.
  EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }); }), 7);
}

TEST(DispatchQueue, AfterRunsLaterAndIsCancelledByDestruction) {
  std::atomic<int> ran{0};
  // Taken before the queue exists, so the measured wait can only overstate the delay and the 30 ms
  // lower bound holds.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  {
    DispatchQueue queue("test.after");
    queue.after(30ms, [&] {
      waited = std::chrono::steady_clock::now() - start;
      ran += 1;
    });
    queue.after(10s, [&] { ran += 100; });
    while (ran.load() == 0) std::this_thread::sleep_for(1ms);
  }
  // 1 and not 101: the cancelled timer's handler still runs, but with an error code, and then
  // skips its work.
  EXPECT_EQ(ran.load(), 1);
  EXPECT_GE(waited, 30ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the 10 s timer did not hold the queue
}

// Tells when the event loop it is attached to is destroyed.
struct LoopFreedProbe final : boost::asio::io_context::service {
  static boost::asio::io_context::id id;
  explicit LoopFreedProbe(boost::asio::io_context& io) : service(io) {}
  ~LoopFreedProbe() override {
    // A context destroys its services along with itself, so this fires when the loop is freed. The
    // pointer is empty until the test assigns it.
    if (freed) freed->set_value();
  }
  void shutdown() override {}
  std::shared_ptr<std::promise<void>> freed;
};
boost::asio::io_context::id LoopFreedProbe::id;

TEST(DispatchQueue, TornDownFromItsOwnThreadRunsWhatIsQueuedThenFreesItsLoop) {
  // Shared with the probe, as set_value() may still be running on the queue's thread when the test
  // returns.
  auto freed = std::make_shared<std::promise<void>>();
  auto loopFreed = freed->get_future();
  std::promise<void> laterRan;
  auto later = laterRan.get_future();
  auto* queue = new DispatchQueue("test.self");
  boost::asio::use_service<LoopFreedProbe>(queue->context()).freed = freed;
  queue->async([queue, &laterRan] {
    // Queued before the delete, so it is already in the loop when the destructor runs. It must not
    // touch the queue, which is gone by then.
    queue->async([&laterRan] { laterRan.set_value(); });
    delete queue;
  });
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(loopFreed.wait_for(10s), std::future_status::ready);
}

TEST(MainThread, PostedWorkRunsWhenPumpedInOrder) {
  std::vector<int> seen;
  DispatchQueue queue("test.post");
  // The queue only forwards, so the vector is touched by the pumping thread alone.
  for (int i = 0; i < 5; ++i) queue.async([&seen, i] { MainThread::post([&seen, i] { seen.push_back(i); }); });
  EXPECT_TRUE(MainThread::runUntil([&] { return seen.size() == 5; }, 5s));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(MainThread::isMainThread());
  EXPECT_FALSE(queue.sync([] { return MainThread::isMainThread(); }));
}

TEST(MainThread, RunUntilGivesUpAtTheTimeout) {
  EXPECT_FALSE(MainThread::runUntil([] { return false; }, 20ms));
}

TEST(MainThread, BindRoutesToAnotherLoop) {
  std::vector<std::function<void()>> captured;
  MainThread::bind([&](std::function<void()> work) { captured.push_back(std::move(work)); });
  bool ran = false;
  MainThread::post([&] { ran = true; });
  // The bound function refers to a local vector, so it is unbound before anything can leave the
  // test.
  MainThread::bind(nullptr);
  ASSERT_EQ(captured.size(), 1u);
  // Zero shows that the work went to the bound function only and not to the pending list as well.
  EXPECT_EQ(MainThread::runPending(), 0);
  captured[0]();
  EXPECT_TRUE(ran);
}

TEST(MainThread, WorkPostedWhileTheProcessExitsIsHarmless) {
  // A worker that outlives main(), as one does when a tool exits mid-session.
  EXPECT_EXIT(
      {
        std::thread([] {
          // Posts without pause, so that some posts are likely to land while exit is running
          // static destructors.
          for (;;) MainThread::post([] {});
        }).detach();
        std::this_thread::sleep_for(20ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RepeatingTimer, TicksOnTheMainThreadUntilStopped) {
  int ticks = 0;
  bool onMain = true;
  RepeatingTimer timer(5ms, [&] {
    ++ticks;
    onMain = onMain && MainThread::isMainThread();
  });
  timer.start();
  EXPECT_TRUE(MainThread::runUntil([&] { return ticks >= 3; }, 5s));
  timer.stop();
  const int atStop = ticks;
  // The predicate is never true, so this pumps for the full 30 ms, six timer periods.
  MainThread::runUntil([] { return false; }, 30ms);
  EXPECT_EQ(ticks, atStop);  // a tick already posted does not run after stop
  EXPECT_TRUE(onMain);
}

TEST(RepeatingTimer, TicksDoNotPileUpWhileTheTargetIsBusy) {
  std::mutex mutex;
  std::vector<std::function<void()>> delivered;
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return delivered.size();
  };
  int ticks = 0;
  RepeatingTimer timer(2ms, [&] { ++ticks; }, [&](std::function<void()> work) {
    std::lock_guard lock(mutex);
    delivered.push_back(std::move(work));
  });
  timer.start();
  while (count() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(40ms);  // the target is busy: nothing more is delivered
  // 40 ms spans twenty periods, yet one delivery stands because it has not run.
  EXPECT_EQ(count(), 1u);
  std::function<void()> first;
  {
    std::lock_guard lock(mutex);
    // Copied out, since a later push_back may move the vector's elements, and called without the
    // lock so that the timer can deliver meanwhile.
    first = delivered[0];
  }
  first();
  EXPECT_EQ(ticks, 1);
  while (count() < 2) std::this_thread::sleep_for(1ms);  // delivery resumes once it ran
  timer.stop();
}

}  // namespace dispatch_queue_test
}  // namespace corvel::base
