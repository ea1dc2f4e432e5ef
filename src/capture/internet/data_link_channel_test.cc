// The internet link channel over a scripted data channel: events before
// start, message cutting, held completions until the buffer drains, refused
// messages, and the final events.
#include "src/capture/internet/data_link_channel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace corvel::capture {
namespace data_link_channel_test {

using namespace std::chrono_literals;

// Changing state or buffered raises no callback, so a test sets the field and then calls the
// delegate itself. close() only counts; it reports no closed state.
class FakeChannel : public platform::RtcDataChannel {
 public:
  std::string label() const override { return "session"; }
  platform::RtcDataChannelState readyState() const override { return state; }
  std::uint64_t bufferedAmount() const override { return buffered; }
  bool sendData(const std::uint8_t*, std::size_t size) override {
    // A refused message leaves no entry in sizes.
    if (refuse) return false;
    sizes.push_back(size);
    return true;
  }
  void close() override { ++closes; }
  void setDelegate(Delegate d, std::uint64_t) override { delegate = std::move(d); }

  platform::RtcDataChannelState state = platform::RtcDataChannelState::connecting;
  std::uint64_t buffered = 0;
  bool refuse = false;
  std::vector<std::size_t> sizes;
  int closes = 0;
  Delegate delegate;
};

// Collects events from the queue's thread for the test thread, with kinds and errors matched by
// index. The handler captures this object, so it must outlive the events posted to it.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LinkChannelEvent::Kind> kinds;
  std::vector<std::error_code> errors;
  LinkChannel::Events handler() {
    return [this](LinkChannelEvent e) {
      std::lock_guard lock(mutex);
      kinds.push_back(e.kind);
      errors.push_back(e.error);
      changed.notify_all();
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    // Waits for at least n events, so a test that wants exactly n must flush the queue and check
    // the count afterwards.
    return changed.wait_for(lock, 10s, [&] { return kinds.size() >= n; });
  }
};

// Blocks until the completion runs, with no time limit, so it suits only sends whose completion is
// not held back. None means success. Capturing the promise by reference works because get()
// returns only after it is set.
std::optional<std::error_code> sendAndWait(DataLinkChannel& c, std::size_t size) {
  std::promise<std::optional<std::error_code>> done;
  auto f = done.get_future();
  c.send(platform::share(core::Bytes(size, 7)), [&done](std::optional<std::error_code> e) { done.set_value(e); });
  return f.get();
}

TEST(DataLinkChannel, EventsBeforeStartComeInOrderAndNothingAfterTheFinalOne) {
  base::DispatchQueue queue("test");
  auto channel = DataLinkChannel::make();
  auto fake = std::make_shared<FakeChannel>();
  channel->attach(fake);
  fake->state = platform::RtcDataChannelState::open;
  fake->delegate.onState(platform::RtcDataChannelState::open);
  fake->delegate.onMessage({1, 2, 3});
  fake->state = platform::RtcDataChannelState::closed;
  fake->delegate.onState(platform::RtcDataChannelState::closed);
  fake->delegate.onMessage({4});
  Events events;
  channel->start(queue, events.handler());
  channel->start(queue, events.handler());  // ignored
  ASSERT_TRUE(events.waitFor(3));
  // Waits behind the work already posted, so an event delivered wrongly after the final one would
  // be in kinds by now.
  queue.sync([] {});
  using K = LinkChannelEvent::Kind;
  // The message {4} came after the closed state and is missing here.
  EXPECT_EQ(events.kinds, (std::vector<K>{K::ready, K::data, K::closed}));
  // A second data channel is closed at once.
  auto second = std::make_shared<FakeChannel>();
  channel->attach(second);
  EXPECT_EQ(second->closes, 1);
}

TEST(DataLinkChannel, AChannelThatClosesBeforeOpeningFailsUnlessClosedHere) {
  base::DispatchQueue queue("test");
  for (const bool here : {false, true}) {
    auto channel = DataLinkChannel::make();
    auto fake = std::make_shared<FakeChannel>();
    channel->attach(fake);
    Events events;
    channel->start(queue, events.handler());
    // close() ends the channel first, so the closed state that follows adds no second event.
    if (here) channel->close();
    fake->delegate.onState(platform::RtcDataChannelState::closed);
    ASSERT_TRUE(events.waitFor(1));
    queue.sync([] {});
    ASSERT_EQ(events.kinds.size(), 1u);
    if (here) {
      EXPECT_EQ(events.kinds[0], LinkChannelEvent::Kind::closed);
    } else {
      EXPECT_EQ(events.kinds[0], LinkChannelEvent::Kind::failed);
      EXPECT_EQ(events.errors[0].message(), "The session channel closed before it opened.");
    }
  }
}

TEST(DataLinkChannel, CutsPayloadsAndHoldsCompletionsWhileTheBufferIsFull) {
  base::DispatchQueue queue("test");
  auto channel = DataLinkChannel::make();
  auto fake = std::make_shared<FakeChannel>();
  channel->attach(fake);
  Events events;
  channel->start(queue, events.handler());
  // The data channel is attached but still connecting, so the send is answered without any message
  // going out.
  EXPECT_EQ(sendAndWait(*channel, 10)->message(), "The session channel isn't open.");
  fake->state = platform::RtcDataChannelState::open;
  fake->delegate.onState(platform::RtcDataChannelState::open);
  EXPECT_FALSE(sendAndWait(*channel, 150'000));
  // 65,536 + 65,536 + 18,928 = 150,000.
  EXPECT_EQ(fake->sizes, (std::vector<std::size_t>{65'536, 65'536, 18'928}));
  fake->sizes.clear();
  EXPECT_FALSE(sendAndWait(*channel, 0));
  EXPECT_EQ(fake->sizes, (std::vector<std::size_t>{0}));

  // Above the 262,144 mark, so the next completion has to wait although its message is accepted.
  fake->buffered = 300'000;
  std::promise<void> done;
  std::atomic<bool> called{false};
  channel->send(platform::share(core::Bytes(10, 1)), [&](std::optional<std::error_code> e) {
    EXPECT_FALSE(e);
    called = true;
    done.set_value();
  });
  // Flushing the queue shows that the completion is really held, not merely late.
  queue.sync([] {});
  EXPECT_FALSE(called.load());
  fake->buffered = 100'000;
  // The reported amount is below the mark, which releases the held completion.
  fake->delegate.onBufferedAmount(100'000);
  done.get_future().get();
  EXPECT_TRUE(called.load());

  fake->refuse = true;
  // The completion tells only that the channel ended; the reason, the refusal, comes with the
  // failed event below.
  EXPECT_EQ(sendAndWait(*channel, 10)->message(), "The session channel ended.");
  // Two events in all: ready from the opening and failed from the refusal.
  ASSERT_TRUE(events.waitFor(2));
  queue.sync([] {});
  EXPECT_EQ(events.kinds.back(), LinkChannelEvent::Kind::failed);
  EXPECT_EQ(events.errors.back().message(), "The session channel wouldn't take the bytes.");
  EXPECT_EQ(fake->closes, 1);
}

}  // namespace data_link_channel_test
}  // namespace corvel::capture
