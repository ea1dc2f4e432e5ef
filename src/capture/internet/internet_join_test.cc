// Host and viewers in one process over loopback WebRTC: viewers joining one
// after the other with the passcode, each holding the live session, and
// leaving again; the room's host keeps serving the next one. Then what a
// stranger on the room's channel or a slow start does to a join: answers in
// the viewer's name, an offer that runs out before it is answered, a host
// that lets an attempt go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "build_paths.h"
#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/internet_peer.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/testing/forged_answer.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/capture/link/link_client.h"
#include "src/core/internet/signal_topic.h"
#include "src/link_crypto/attempt_key.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/platform/net/discovery.h"
#include "src/platform/webrtc/testing/slow_stack.h"

namespace corvel::capture {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kJoinRoom = "RoomAbcdEfgh1234";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool within(double seconds, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

std::optional<core::Signal> signalOf(const std::string& payload) {
  return core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// The process's first peer sets up the WebRTC framework (its plugins and
// their registry), which under a sanitizer takes longer than a whole join
// afterwards: a test that times a join makes one peer first, so that it
// times the join.
void setUpWebRtcFramework() {
  auto peer = InternetPeer::make(InternetPeer::Role::host, IceConfig{{}, false, 3, false, std::nullopt, std::nullopt}, true);
  auto made = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  peer->onSignal = [made, once](core::Signal::Kind kind, auto, auto) {
    if (kind == core::Signal::Kind::offer) std::call_once(*once, [&] { made->set_value(); });
  };
  peer->makeOffer();
  made->get_future().wait_for(std::chrono::seconds(120));
  peer->close();
}

struct FirstFull {
  std::once_flag once;
  std::promise<void> arrived;
};

// The room's host on its link host with the passcode, reached through this
// test's realtime service and rendezvous server.
struct InternetRoom {
  testing::RealtimeServer realtime;
  testing::RendezvousServer rendezvous;
  std::shared_ptr<LinkHost> link;
  std::shared_ptr<InternetHost> host;

  InternetRoom() {
    platform::RtcFactory::shared(&LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
    LinkHost::Options o;
    o.discovery = platform::FakeDiscovery::make();
    o.advertise = false;
    o.access = core::RoomAccess{kJoinRoom, "123456"};
    link = LinkHost::make(o);
    link->start();
    link->publish(core::Full{"live", core::SessionData{}, {}});
    host = InternetHost::make(link, kJoinRoom, socket(), fetch());
  }
  ~InternetRoom() {
    // The server's thread calls the observers until they are taken away.
    realtime.onBroadcast(nullptr);
    realtime.rewrite(nullptr);
    host->stop();
  }
  std::shared_ptr<SignalSocket> socket() {
    return SignalSocket::make(core::SignalTopic::name(kJoinRoom), platform::makeWebSocketTransport(), realtime.url());
  }
  WebRtcJoin::IceFetch fetch() {
    return [endpoint = rendezvous.endpoint()] { return IceConfig::fetchAnswer(endpoint); };
  }
  void post(const std::string& payload) {
    realtime.post("realtime:" + core::SignalTopic::name(kJoinRoom), "signal", payload);
  }

  // A viewer joining with the passcode; `full` is ready once it holds the
  // live session. `onProblem` hears what the viewer would tell its user.
  struct Viewer {
    std::shared_ptr<LinkClient> client;
    std::future<void> full;
  };
  Viewer join(std::function<void(const std::optional<InternetJoinError>&)> onProblem = nullptr) {
    auto viewer = LinkClient::make(base::Uuid::random(), "V", "Mac", nullptr);
    viewer->keys = std::make_shared<MemoryViewerKeys>();
    viewer->discovery = platform::FakeDiscovery::make();
    viewer->makeInternetJoin = [this](const std::string& room) -> std::shared_ptr<InternetJoin> {
      return WebRtcJoin::make(room, socket(), fetch());
    };
    // Owned by the callback: set_value() wakes the waiter before call_once
    // has marked the flag done, and the viewer may outlive the waiter.
    auto first = std::make_shared<FirstFull>();
    auto full = first->arrived.get_future();
    viewer->onFull = [first](const core::Full&) { std::call_once(first->once, [&] { first->arrived.set_value(); }); };
    if (onProblem) viewer->onInternetProblem = std::move(onProblem);
    viewer->connect(kJoinRoom, std::string("123456"));
    return Viewer{viewer, std::move(full)};
  }
};

TEST(InternetJoin, ViewersJoinOneAfterAnotherAndLeave) {
  InternetRoom room;
  room.host->start();
  for (int i = 0; i < 4; ++i) {
    auto viewer = room.join();
    ASSERT_EQ(viewer.full.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "viewer " << i;
    viewer.client->disconnect();
  }
  // A leaving viewer keeps its signalling connection a moment for its bye;
  // then it is given up, with the threads behind it.
  EXPECT_TRUE(within(10, [&] { return room.realtime.connections() <= 1; }));
  EXPECT_EQ(room.realtime.connections(), 1);
}

// The link client lets go of its join as soon as it has closed it: the
// viewer's sealed bye still goes out every time, and the host lets the viewer
// go at once (its peer's own close may never reach the host).
TEST(InternetJoin, AViewerThatLeavesSaysItsSealedByeAndTheHostLetsItGoAtOnce) {
  std::atomic<int> sealedByes{0};
  InternetRoom room;
  const base::Uuid hostID = room.host->id();
  room.realtime.onBroadcast([&](const std::string&, const std::string& payload) {
    auto s = signalOf(payload);
    if (s && s->kind == core::Signal::Kind::bye && s->to == hostID && s->mac) ++sealedByes;
  });
  room.host->start();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("viewer " + std::to_string(i));
    auto viewer = room.join();
    ASSERT_EQ(viewer.full.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(room.link->openConnections(), 1u);
    viewer.client->disconnect();
    viewer.client.reset();
    EXPECT_TRUE(within(5, [&] { return sealedByes.load() == i + 1; })) << sealedByes.load() << " sealed byes";
    EXPECT_TRUE(within(5, [&] { return room.link->openConnections() == 0 && room.host->peers().empty(); }))
        << room.link->openConnections() << " connections, " << room.host->peers().size() << " peers";
    // Its signalling connection is given up once the bye has had its moment.
    EXPECT_TRUE(within(10, [&] { return room.realtime.connections() == 1; })) << room.realtime.connections();
  }
  room.realtime.onBroadcast(nullptr);
}

// A stranger reading the room's channel answers every offer the moment it
// is posted, in the name of the knock it went to, long before the viewer's
// own answer can be made. The viewer still gets in at its first try, and is
// never told the relay is to blame.
TEST(InternetJoin, AStrangerAnsweringEveryOfferFirstInTheViewersNameCannotKeepItOut) {
  std::atomic<int> forged{0};
  std::mutex problemsMutex;
  std::vector<InternetJoinError::Kind> problems;
  InternetRoom room;
  setUpWebRtcFramework();
  room.realtime.onBroadcast([&](const std::string&, const std::string& payload) {
    auto s = signalOf(payload);
    if (!s || s->kind != core::Signal::Kind::offer || !s->to || !s->sdp || s->mac) return;
    const core::Signal answer(core::Signal::Kind::answer, *s->to, s->from, core::Signal::version,
                              testing::forgedAnswer(*s->sdp));
    const auto bytes = answer.encoded();
    room.post(std::string(bytes.begin(), bytes.end()));
    ++forged;
  });
  room.host->start();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("viewer " + std::to_string(i));
    const auto started = Clock::now();
    auto viewer = room.join([&](const std::optional<InternetJoinError>& p) {
      std::lock_guard lock(problemsMutex);
      if (p) problems.push_back(p->kind);
    });
    const bool in = viewer.full.wait_for(std::chrono::seconds(25)) == std::future_status::ready;
    const double waited = secondsSince(started);
    ASSERT_TRUE(in) << "kept out for " << waited << " s by " << forged.load() << " forged answers";
    RecordProperty("admittedAfterSeconds" + std::to_string(i), std::to_string(waited));
    // One attempt and the time WebRTC takes on a busy machine.
    EXPECT_LT(waited, 10.0) << forged.load() << " forged answers";
    viewer.client->disconnect();
  }
  room.realtime.onBroadcast(nullptr);
  EXPECT_GE(forged.load(), 2);
  std::lock_guard lock(problemsMutex);
  EXPECT_EQ(std::count(problems.begin(), problems.end(), InternetJoinError::Kind::relayOff), 0);
}

// A join on its own against a scripted host on the realtime service.
struct ScriptedJoin {
  explicit ScriptedJoin(InternetRoom& room) : join(WebRtcJoin::make(kJoinRoom, room.socket(), room.fetch())) {}
  // A closed join holds itself a second more for its bye, then lets go of
  // its socket, whose threads end then: the test waits for that, so that
  // none of them is still ending as the process exits.
  ~ScriptedJoin() {
    std::weak_ptr<WebRtcJoin> closed = join;
    join->close();
    join.reset();
    EXPECT_TRUE(within(10, [&] { return closed.expired(); })) << "the closed join was never let go";
  }
  void start() {
    join->start([this](InternetJoin::Result result) {
      std::lock_guard lock(mutex);
      if (auto* e = std::get_if<InternetJoinError>(&result)) {
        errors.push_back(e->kind);
      } else {
        connected = true;
      }
    });
  }
  bool saw(InternetJoinError::Kind kind) {
    std::lock_guard lock(mutex);
    return std::count(errors.begin(), errors.end(), kind) > 0;
  }
  std::shared_ptr<WebRtcJoin> join;
  std::mutex mutex;
  std::vector<InternetJoinError::Kind> errors;
  bool connected = false;
};

// Signals of one kind on the channel, with when they came and from whom.
struct SignalsSeen {
  void seen(const core::Signal& s) {
    std::lock_guard lock(mutex);
    at.push_back(Clock::now());
    from.push_back(s.from);
    signals.push_back(s);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return at.size();
  }
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  std::vector<base::Uuid> from;
  std::vector<core::Signal> signals;
};

// Anyone on the room's channel can challenge a knock, and each proof a join
// sends tells its receiver whether the passcode it guessed was the viewer's.
// Strangers posing as hosts challenge every knock of a join, one of them
// always under the same id and five under new ones: the join proves to a
// host once, and to no more hosts in all than it would run link exchanges
// with.
TEST(InternetJoin, AJoinProvesItsPasscodeToAHostOnceAndToAFewHostsInAll) {
  InternetRoom room;  // its host stays off: only the strangers answer
  const base::Uuid same = base::Uuid::random();
  std::mt19937 random(std::random_device{}());
  std::mutex mutex;
  int knocks = 0;
  std::map<base::Uuid, int> proofs;
  room.realtime.onBroadcast([&](const std::string&, const std::string& payload) {
    auto s = signalOf(payload);
    if (!s) return;
    std::lock_guard lock(mutex);
    if (s->kind == core::Signal::Kind::proof && s->to) ++proofs[*s->to];
    if (s->kind != core::Signal::Kind::knock || !s->key || !s->share || !s->sid) return;
    ++knocks;
    core::PakeStart start;
    start.room = kJoinRoom;
    start.sid = *s->sid;
    start.share = *s->share;
    std::vector<base::Uuid> hosts{same};
    for (int i = 0; i < 5; ++i) hosts.push_back(base::Uuid::random());
    for (const auto& host : hosts) {
      std::string guess;
      for (int d = 0; d < 6; ++d) guess += static_cast<char>('0' + random() % 10);
      auto answer = crypto::HostExchange::answer(start, guess, crypto::PasscodeCheck::knockBinding(*s->key));
      if (!answer) continue;
      core::Signal challenge(core::Signal::Kind::challenge, host, s->from);
      challenge.share = answer->reply.share;
      const auto bytes = challenge.encoded();
      room.post(std::string(bytes.begin(), bytes.end()));
    }
  });
  {
    ScriptedJoin viewer(room);
    viewer.join->passcode = "123456";
    viewer.start();
    ASSERT_TRUE(within(40, [&] {
      std::lock_guard lock(mutex);
      return knocks >= 3;
    })) << "the join knocked " << knocks << " times";
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  room.realtime.onBroadcast(nullptr);
  std::lock_guard lock(mutex);
  int all = 0;
  for (const auto& [host, n] : proofs) {
    EXPECT_EQ(n, 1) << "proofs to one host";
    all += n;
  }
  RecordProperty("proofs", std::to_string(all));
  EXPECT_EQ(proofs[same], 1);
  EXPECT_EQ(all, static_cast<int>(WebRtcJoin::maxHosts));
}

// A viewer whose WebRTC stack starts cold makes its first answer later than
// the host waits for it. The offer said how long that is, and the viewer
// knocks again when it has passed, not after its 20 s connect timeout, and
// without blaming the relay (off here), which has nothing to do with it;
// its next answer is in time and it is connected.
TEST(InternetJoin, AViewerTooSlowToAnswerKnocksAgainWhenItsOfferRunsOut) {
  using platform::testing::SlowStack;
  if (!SlowStack::inside()) return SlowStack::relaunch(CORVEL_SLOW_STACK_SHIM);
  SignalsSeen knocks;
  std::atomic<double> firstOfferAt{0};
  const auto start = Clock::now();
  InternetRoom room;
  room.realtime.onBroadcast([&](const std::string&, const std::string& payload) {
    auto s = signalOf(payload);
    if (!s) return;
    if (s->kind == core::Signal::Kind::offer && firstOfferAt.load() == 0) firstOfferAt = secondsSince(start);
    if (s->kind != core::Signal::Kind::knock) return;
    knocks.seen(*s);
    // The stack is warm by the second knock.
    if (knocks.count() == 2) SlowStack::delayAnswers(0);
  });
  room.host->start();
  // Half as long again as the host waits.
  SlowStack::delayAnswers(4.5);
  ScriptedJoin viewer(room);
  viewer.start();
  const bool done = within(40, [&] {
    std::lock_guard lock(viewer.mutex);
    return viewer.connected || (!viewer.errors.empty() && viewer.errors.back() == InternetJoinError::Kind::relayOff);
  });
  SlowStack::delayAnswers(0);
  room.realtime.onBroadcast(nullptr);
  EXPECT_GE(SlowStack::answersDelayed(), 1) << "no answer came late: the test tried nothing";
  EXPECT_FALSE(viewer.saw(InternetJoinError::Kind::relayOff)) << "told the relay is to blame";
  ASSERT_TRUE(done);
  std::lock_guard lock(knocks.mutex);
  ASSERT_GE(knocks.at.size(), 2u) << "no second knock";
  const double gap = std::chrono::duration<double>(knocks.at[1] - start).count() - firstOfferAt.load();
  RecordProperty("knockedAgainAfterSeconds", std::to_string(gap));
  // The host's 3 s, and a moment for the knock to reach the channel.
  EXPECT_LT(gap, 3.0 + 1.0);
  EXPECT_NE(knocks.from[0], knocks.from[1]);
  // Under a new id but with the join's one key, each knock signed with it:
  // what shows the host a viewer coming back.
  ASSERT_TRUE(knocks.signals[0].key && knocks.signals[1].key);
  EXPECT_EQ(*knocks.signals[0].key, *knocks.signals[1].key);
  for (const auto& knock : knocks.signals) EXPECT_TRUE(crypto::AttemptKey::verify(knock, *knock.key));
}

// The host gives the viewer's offer up: its answer was lost on the way, so
// the host's offer runs out and it says bye, signed with the key its offer
// carried. The viewer knocks again at once, and the reason it gives is that
// nobody answered, not the relay (which is off here, and not the cause).
// Once answers get through it is connected.
TEST(InternetJoin, AHostThatLetsTheAttemptGoIsHeardAndTheViewerIsToldTheTrueReason) {
  SignalsSeen knocks;
  SignalsSeen offers;
  std::atomic<int> lost{0};
  InternetRoom room;
  room.realtime.onBroadcast([&](const std::string&, const std::string& payload) {
    auto s = signalOf(payload);
    if (s && s->kind == core::Signal::Kind::knock) knocks.seen(*s);
    if (s && s->kind == core::Signal::Kind::offer) offers.seen(*s);
  });
  room.realtime.rewrite([&](const std::string&, const std::string& payload) -> std::string {
    auto s = signalOf(payload);
    if (s && s->kind == core::Signal::Kind::answer && lost.load() < 2) {
      ++lost;
      return "{}";
    }
    return payload;
  });
  room.host->start();
  ScriptedJoin viewer(room);
  viewer.start();
  // Two lost answers, each given 3 s by the host, then a join of a second or two.
  const bool connected = within(25, [&] {
    std::lock_guard lock(viewer.mutex);
    return viewer.connected || (!viewer.errors.empty() && viewer.errors.back() == InternetJoinError::Kind::relayOff);
  });
  room.realtime.rewrite(nullptr);
  room.realtime.onBroadcast(nullptr);
  EXPECT_FALSE(viewer.saw(InternetJoinError::Kind::relayOff)) << "told the relay is to blame";
  ASSERT_TRUE(connected);
  {
    std::lock_guard lock(viewer.mutex);
    EXPECT_TRUE(viewer.connected);
  }
  EXPECT_EQ(lost.load(), 2);
  std::scoped_lock lock(knocks.mutex, offers.mutex);
  ASSERT_GE(knocks.at.size(), 3u);
  // Each knock after a lost answer follows the host's 3 s and its bye. The
  // host's 3 s run from its offer, which its WebRTC stack makes in its own
  // time after the knock (seconds, on a busy machine): that is shown, and
  // the knock is held to the offer it follows.
  for (std::size_t i = 1; i < 3; ++i) {
    const auto offer = std::find_if(offers.at.rbegin(), offers.at.rend(), [&](auto at) { return at < knocks.at[i]; });
    ASSERT_NE(offer, offers.at.rend()) << "knock " << i << " followed no offer";
    const double made = std::chrono::duration<double>(*offer - knocks.at[i - 1]).count();
    const double gap = std::chrono::duration<double>(knocks.at[i] - *offer).count();
    RecordProperty("offerMadeAfterSeconds" + std::to_string(i), std::to_string(made));
    EXPECT_LT(gap, 3.0 + 2.0) << "knock " << i << " (its offer made " << made << " s after the knock before)";
  }
}

}  // namespace
}  // namespace corvel::capture
