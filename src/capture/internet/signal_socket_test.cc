// The signal socket against the loopback realtime service: join, broadcast
// between two sockets of a topic, queued sends, heartbeats, reconnection
// with the backoff after a dropped connection or a refused join, topic
// changes, and malformed frames from the service.
#include "src/capture/internet/signal_socket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "src/base/log.h"
#include "src/capture/internet/testing/realtime_server.h"

namespace corvel::capture {
namespace signal_socket_test {

using namespace std::chrono_literals;
using testing::RealtimeServer;

// Records what a socket reports. The callbacks run on the socket's queue while the test waits on
// its own thread, so both lists are guarded by the mutex.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SignalSocket::State> states;
  std::vector<core::Signal> signals;

  // Call this before start(), since the callbacks are plain members that the queue reads without a
  // lock.
  void attach(SignalSocket& socket) {
    socket.onState = [this](SignalSocket::State s) {
      std::lock_guard lock(mutex);
      states.push_back(s);
      changed.notify_all();
    };
    socket.onSignal = [this](const core::Signal& s) {
      std::lock_guard lock(mutex);
      signals.push_back(s);
      changed.notify_all();
    };
  }
  // The predicate runs with the mutex held, so it must read the lists directly; calling count()
  // from it would lock the same mutex twice.
  template <class P>
  bool wait(P p, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return p(*this); });
  }
  int count(SignalSocket::State s) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(states.begin(), states.end(), s));
  }
};

core::Signal knockFrom(base::Uuid id) { return core::Signal(core::Signal::Kind::knock, id); }

// The short delays keep reconnection tests quick, and the join timeout is 2 seconds. The 25 second
// heartbeat interval is longer than these tests normally run, so beats do not interfere.
std::shared_ptr<SignalSocket> socketOn(const RealtimeServer& server, const std::string& topic,
                                       std::vector<double> backoff = {0.05, 0.1, 0.2}) {
  return SignalSocket::make(topic, platform::makeWebSocketTransport(), server.url(), 25, 2, std::move(backoff));
}

TEST(SignalSocket, JoinsAndBroadcastsToTheOtherMembersInOrder) {
  RealtimeServer server;
  auto a = socketOn(server, "cv-room");
  auto b = socketOn(server, "cv-room");
  Observed oa, ob;
  oa.attach(*a);
  ob.attach(*b);
  const auto id = base::Uuid::random();
  // Sent before the join reply: they wait and go out in order once joined.
  a->start();
  for (int i = 0; i < 3; ++i) a->send(core::Signal(core::Signal::Kind::candidate, id, std::nullopt, 4, std::to_string(i)));
  b->start();
  ASSERT_TRUE(oa.wait([](Observed& o) { return !o.states.empty(); }));
  ASSERT_TRUE(ob.wait([](Observed& o) { return !o.states.empty(); }));
  // The first state seen is joined, because a fresh socket starts out as connecting without
  // announcing it.
  EXPECT_EQ(oa.states.front(), SignalSocket::State::joined);
  a->send(knockFrom(id));
  // Waits for a knock at the end rather than for a number of signals: b may join before or after
  // the candidates go out, so how many of them it sees is open.
  ASSERT_TRUE(ob.wait([](Observed& o) { return !o.signals.empty() && o.signals.back().kind == core::Signal::Kind::knock; }));
  EXPECT_EQ(ob.signals.back().from, id);
  // Members never get their own broadcasts back.
  EXPECT_TRUE(oa.signals.empty());
}

TEST(SignalSocket, ReconnectsAfterADroppedConnectionAndAnnouncesRetryingOnce) {
  RealtimeServer server;
  auto a = socketOn(server, "cv-room");
  Observed oa;
  oa.attach(*a);
  a->start();
  ASSERT_TRUE(oa.wait([](Observed& o) { return o.states.size() == 1; }));
  server.dropAll();
  // Three states make up the history: joined, retrying, joined.
  ASSERT_TRUE(oa.wait([](Observed& o) { return o.states.size() == 3; }));
  EXPECT_EQ(oa.states[1], SignalSocket::State::retrying);
  EXPECT_EQ(oa.states[2], SignalSocket::State::joined);
  // Joins dropped mid-way: one retrying state for the whole outage.
  server.dropJoins(3);
  server.dropAll();
  // However many attempts fail, the outage adds just two states, one retrying and one joined,
  // taking the total from three to five.
  ASSERT_TRUE(oa.wait([](Observed& o) { return o.states.size() == 5; }));
  EXPECT_EQ(oa.count(SignalSocket::State::retrying), 2);
  // One first join, one after the first drop, three dropped and the one that succeeds make six.
  EXPECT_GE(server.joins(), 6);
}

TEST(SignalSocket, ARefusedJoinIsRetriedUntilTheServiceAcceptsIt) {
  RealtimeServer server;
  // Set before start(), so the very first join is refused and retrying is the first state
  // announced.
  server.refuseJoins(true);
  auto a = socketOn(server, "cv-room");
  Observed oa;
  oa.attach(*a);
  a->start();
  ASSERT_TRUE(oa.wait([](Observed& o) { return !o.states.empty(); }));
  EXPECT_EQ(oa.states[0], SignalSocket::State::retrying);
  while (server.joins() < 3) std::this_thread::sleep_for(10ms);
  server.refuseJoins(false);
  ASSERT_TRUE(oa.wait([](Observed& o) { return o.states.size() == 2; }));
  EXPECT_EQ(oa.states[1], SignalSocket::State::joined);
  // Still one, although at least three joins were made before the service began to accept them.
  EXPECT_EQ(oa.count(SignalSocket::State::retrying), 1);
}

TEST(SignalSocket, MalformedFramesAndSignalsAreDroppedAndTheSocketStays) {
  RealtimeServer server;
  std::vector<std::string> logged;
  std::mutex logMutex;
  base::log::setSink([&](std::string_view, std::string_view m) {
    // Log lines come from the socket's queue, so the list needs its own lock.
    std::lock_guard lock(logMutex);
    logged.emplace_back(m);
  });
  auto a = socketOn(server, "cv-room");
  Observed oa;
  oa.attach(*a);
  a->start();
  ASSERT_TRUE(oa.wait([](Observed& o) { return o.states.size() == 1; }));
  // Four inputs that must not reach onSignal: text that is not JSON, a broadcast whose payload is
  // an array, a signal without a sender, and a complete signal under another event name.
  server.postRaw("not json at all");
  server.postRaw(R"({"topic":"realtime:cv-room","event":"broadcast","payload":[1,2]})");
  server.post("realtime:cv-room", "signal", R"({"kind":"knock"})");
  server.post("realtime:cv-room", "other", R"({"kind":"knock","from":"11111111-2222-3333-4444-555555555555","v":4})");
  const auto id = base::Uuid::random();
  server.post("realtime:cv-room", "signal", std::string(R"({"kind":"knock","v":4,"from":")") + id.string() + "\"}");
  // The good signal is posted last and frames are handled in order, so its arrival shows that the
  // earlier ones have been dealt with.
  ASSERT_TRUE(oa.wait([](Observed& o) { return !o.signals.empty(); }));
  EXPECT_EQ(oa.signals.size(), 1u);
  EXPECT_EQ(oa.signals[0].from, id);
  // No second state means that none of the bad input cost the connection.
  EXPECT_EQ(oa.states.size(), 1u);
  // The sink refers to locals of this test, so it is removed before they go out of scope.
  base::log::setSink(nullptr);
  std::lock_guard lock(logMutex);
  // The first three bad inputs are logged; the one under another event name is ignored without a
  // line.
  EXPECT_GE(logged.size(), 3u);
}

TEST(SignalSocket, ANewTopicRejoinsAndStopEndsEverything) {
  RealtimeServer server;
  auto a = socketOn(server, "cv-one");
  auto b = socketOn(server, "cv-two");
  Observed oa, ob;
  oa.attach(*a);
  ob.attach(*b);
  a->start();
  b->start();
  ASSERT_TRUE(oa.wait([](Observed& o) { return o.states.size() == 1; }));
  ASSERT_TRUE(ob.wait([](Observed& o) { return o.states.size() == 1; }));
  a->setTopic("cv-one");  // the same topic: nothing happens
  a->setTopic("cv-two");
  // Only the real change adds states: the first joined, then connecting and joined for the new
  // topic. Had the repeated name caused a rejoin, connecting would have been announced for it as
  // well.
  ASSERT_TRUE(oa.wait([](Observed& o) { return o.states.size() == 3; }));
  EXPECT_EQ(oa.states[1], SignalSocket::State::connecting);
  EXPECT_EQ(oa.states[2], SignalSocket::State::joined);
  a->send(knockFrom(base::Uuid::random()));
  EXPECT_TRUE(ob.wait([](Observed& o) { return o.signals.size() == 1; }));
  a->stop();
  a->send(knockFrom(base::Uuid::random()));
  b->send(knockFrom(base::Uuid::random()));
  // This wait is meant to run out. The stopped socket gets nothing from b, and the signal it sent
  // itself before stopping was not echoed to it either.
  EXPECT_FALSE(oa.wait([](Observed& o) { return !o.signals.empty(); }, 1s));
}

}  // namespace signal_socket_test
}  // namespace corvel::capture
