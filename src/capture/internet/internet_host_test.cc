// The host's signalling against the loopback realtime service, with scripted
// ICE answers and relay tests: knocks answered with offers (once the first
// configuration is known), version refusals, the relay cut-off, a failed
// refresh that keeps the last answer, and the reachability report.
#include "src/capture/internet/internet_host.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/base/log.h"
#include "src/core/link/link_json.h"
#include "src/link_crypto/attempt_key.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/capture/internet/testing/forged_answer.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/core/internet/signal_topic.h"
#include "src/platform/net/discovery.h"

namespace corvel::capture {
namespace internet_host_test {

using namespace std::chrono_literals;
using testing::RealtimeServer;
const std::string kRoom = "RoomAbcdEfgh1234";

struct Fixture {
  RealtimeServer realtime;
  // Recursive: the wait predicates count under the lock they already hold.
  std::recursive_mutex mutex;
  std::condition_variable_any changed;
  std::vector<core::Signal> sent;  // what the host broadcast
  std::vector<IceConfig> relays;
  std::vector<bool> reachable;
  // Told every signal the host broadcasts, outside the lock (strangers that
  // answer what they read).
  std::function<void(const core::Signal&)> onSent;
  std::atomic<bool> relayed{true};
  struct Script {
    std::mutex mutex;
    std::deque<std::optional<IceConfig>> answers;
    std::shared_future<void> gate;  // the fetches wait for it when set
  };
  std::shared_ptr<Script> script;
  std::shared_ptr<LinkHost> link;
  std::shared_ptr<InternetHost> host;

  // `hello`: how long the room's host waits for an admitted connection's
  // hello (its own budget's when not given).
  // `passcode`: the room's, on a link host that has the room (none: a link
  // host without a room, which no knock can prove).
  explicit Fixture(std::deque<std::optional<IceConfig>> answers, double refresh = 480, double unreachable = 60,
                   std::optional<double> hello = std::nullopt, std::optional<std::string> passcode = std::nullopt) {
    platform::RtcFactory::shared().setLocalAddresses({"127.0.0.1"});
    realtime.onBroadcast([this](const std::string&, const std::string& payload) {
      auto s = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      if (!s) return;
      {
        std::lock_guard lock(mutex);
        sent.push_back(*s);
        changed.notify_all();
      }
      if (onSent) onSent(*s);
    });
    LinkHost::Options o;
    o.discovery = platform::FakeDiscovery::make();
    o.advertise = false;
    if (hello) o.budget.hello = *hello;
    if (passcode) o.access = core::RoomAccess{kRoom, passcode};
    link = LinkHost::make(std::move(o));
    auto socket = SignalSocket::make(core::SignalTopic::name(kRoom), platform::makeWebSocketTransport(),
                                     realtime.url(), 25, 2, {0.05});
    InternetHost::Options options;
    options.refreshInterval = refresh;
    options.unreachableAfter = unreachable;
    options.pairIsRelay = [this](const base::Uuid&, const std::shared_ptr<InternetPeer>&, std::function<void(bool)> done) {
      done(relayed.load());
    };
    options.updatePeer = [](const std::shared_ptr<InternetPeer>&, const IceConfig&, bool) {};
    // The script outlives the fixture: a fetch may still run on its own
    // thread while the fixture goes.
    script = std::make_shared<Script>();
    script->answers = std::move(answers);
    host = InternetHost::make(link, kRoom, socket,
                              [script = script]() -> std::optional<IceConfig> {
                                std::shared_future<void> gate;
                                {
                                  std::lock_guard lock(script->mutex);
                                  gate = script->gate;
                                }
                                if (gate.valid()) gate.wait();
                                std::lock_guard lock(script->mutex);
                                if (script->answers.empty()) return std::nullopt;
                                auto a = script->answers.front();
                                script->answers.pop_front();
                                return a;
                              },
                              options);
    host->onRelay = [this](const IceConfig& c) {
      std::lock_guard lock(mutex);
      relays.push_back(c);
      changed.notify_all();
    };
    host->onReachable = [this](bool r) {
      std::lock_guard lock(mutex);
      reachable.push_back(r);
      changed.notify_all();
    };
  }
  ~Fixture() {
    // The server outlives what its observer writes to: the host's last
    // signals may still reach it while the fixture goes.
    realtime.onBroadcast(nullptr);
    host->stop();
    // Waits for the stop: nothing calls back into the fixture after it.
    host->peers();
    host.reset();
  }
  template <class P>
  bool wait(P p, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return p(); });
  }
  int offersToAnyone() {
    std::lock_guard lock(mutex);
    return static_cast<int>(
        std::count_if(sent.begin(), sent.end(), [](const core::Signal& s) { return s.kind == core::Signal::Kind::offer; }));
  }
  int count(core::Signal::Kind kind, const base::Uuid& to) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](const core::Signal& s) {
      return s.kind == kind && s.to && *s.to == to;
    }));
  }
  void post(const core::Signal& s) {
    const auto bytes = s.encoded();
    post(std::string(bytes.begin(), bytes.end()));
  }
  void post(const std::string& payload) { realtime.post("realtime:" + core::SignalTopic::name(kRoom), "signal", payload); }
  // A knock as this version's viewers make it, with a one-time public key.
  void knockWithKey(const base::Uuid& from, std::mt19937& random) {
    core::Bytes key(32);
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    post(R"({"from":")" + from.string() + R"(","key":")" + core::linkjson::base64Encode(key) +
         R"(","kind":"knock","v":)" + std::to_string(core::Signal::version) + "}");
  }
  void waitJoined() {
    while (realtime.connections() < 1 || realtime.joins() < 1) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
  }
};

IceConfig relayOn() { return IceConfig{{}, true, 3, false, std::nullopt, std::nullopt}; }
IceConfig relayOff() { return IceConfig{{}, false, 3, false, std::nullopt, std::nullopt}; }

// The process's first peer sets up the WebRTC framework (its plugins and
// their registry), which under a sanitizer on a loaded machine takes longer
// than any offer: the tests that time offers under a flood make one first.
void warmUpWebRtc() {
  auto peer = InternetPeer::make(InternetPeer::Role::host, relayOff(), true);
  auto made = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  peer->onSignal = [made, once](core::Signal::Kind kind, auto, auto) {
    if (kind == core::Signal::Kind::offer) std::call_once(*once, [&] { made->set_value(); });
  };
  peer->makeOffer();
  made->get_future().wait_for(120s);
  peer->close();
}

TEST(InternetHost, AnswersKnocksWithOffersAndRefusesOtherVersionsOncePerMinute) {
  Fixture f({relayOn()});
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const auto viewer = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, viewer));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  f.post(core::Signal(core::Signal::Kind::knock, viewer));  // a second knock starts nothing
  const auto old = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, old, std::nullopt, 3));
  f.post(core::Signal(core::Signal::Kind::knock, old, std::nullopt, 3));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::refused, old) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.count(core::Signal::Kind::refused, old), 1);
  EXPECT_EQ(f.count(core::Signal::Kind::offer, viewer), 1);
  EXPECT_EQ(f.count(core::Signal::Kind::offer, old), 0);
}

TEST(InternetHost, KnocksBeforeTheFirstConfigurationWaitForIt) {
  Fixture f({relayOff()});
  std::promise<void> release;
  {
    std::lock_guard lock(f.script->mutex);
    f.script->gate = release.get_future().share();
  }
  f.host->start();
  f.waitJoined();
  const auto viewer = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, viewer));
  // The knock has reached the host's socket while the fetch still waits.
  ASSERT_TRUE(f.wait([&] { return !f.sent.empty() || f.relays.empty(); }));
  EXPECT_TRUE(f.relays.empty());
  release.set_value();
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  EXPECT_EQ(f.relays.size(), 1u);
}

// Strangers on the room's channel knock 20 times a second (or as told) and
// never answer an offer: mostly under a fresh id each time, as a guesser
// does, and now and then again under one of a few ids of their own; half of
// the knocks carry a key, as a viewer's do.
struct KnockFlood {
  explicit KnockFlood(Fixture& f, std::chrono::milliseconds every = std::chrono::milliseconds(50)) : f(f) {
    thread = std::thread([this, every] {
      std::mt19937 random(7);
      std::vector<base::Uuid> own(4);
      for (auto& id : own) id = base::Uuid::random();
      // On a schedule, not a pause after each: a post waits for the server,
      // which a loaded machine slows, and the flood must keep its rate.
      auto next = std::chrono::steady_clock::now();
      while (on) {
        const bool again = std::uniform_int_distribution<int>(0, 4)(random) == 0;
        const auto from = again ? own[std::uniform_int_distribution<std::size_t>(0, own.size() - 1)(random)]
                                : base::Uuid::random();
        if (random() % 2) {
          this->f.knockWithKey(from, random);
        } else {
          this->f.post(core::Signal(core::Signal::Kind::knock, from));
        }
        ++sent;
        next += every;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~KnockFlood() { stop(); }
  void stop() {
    on = false;
    if (thread.joinable()) thread.join();
  }
  Fixture& f;
  std::atomic<bool> on{true};
  std::atomic<int> sent{0};
  std::thread thread;
};

using Clock = std::chrono::steady_clock;

// Knocks `viewer` (with a key, as this version's viewers do) and waits for
// its offer; the seconds it took, or none after 30 s.
std::optional<double> knockAndWait(Fixture& f, const base::Uuid& viewer, bool withKey = true) {
  static std::mt19937 random(3);
  const auto started = Clock::now();
  if (withKey) {
    f.knockWithKey(viewer, random);
  } else {
    f.post(core::Signal(core::Signal::Kind::knock, viewer));
  }
  if (!f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }, 30s)) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// A crowd of strangers' knocks is waiting when a viewer knocks, more keep
// coming, and none of their offers is ever answered. With the host's own
// timings the viewer gets its offer within 10 s, however many knocked before
// it and however many after.
TEST(InternetHost, AFloodOfKnocksQueuesBehindAViewerThatKnockedFirst) {
  warmUpWebRtc();
  Fixture f({relayOff()});
  std::promise<void> release;
  {
    std::lock_guard lock(f.script->mutex);
    f.script->gate = release.get_future().share();
  }
  f.host->start();
  f.waitJoined();
  // Five times the places the host has, before its configuration is known.
  for (int i = 0; i < 5 * InternetHost::maxPending; ++i) {
    f.post(core::Signal(core::Signal::Kind::knock, base::Uuid::random()));
  }
  const auto viewer = base::Uuid::random();
  std::mt19937 random(5);
  f.knockWithKey(viewer, random);
  KnockFlood flood(f);
  const auto started = Clock::now();
  release.set_value();
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }, 30s))
      << f.offersToAnyone() << " offers to anyone, " << f.host->peers().size() << " peers";
  const double waited = std::chrono::duration<double>(Clock::now() - started).count();
  RecordProperty("realViewerWaitSeconds", std::to_string(waited));
  EXPECT_LT(waited, 10.0);
}

// The flood has been running a while when a viewer knocks; unanswered, it
// knocks again under a new id, as the join does, while the flood goes on.
// Each of its knocks gets an offer within 10 s. Once the flood stops, every
// place the strangers held is given back.
TEST(InternetHost, AViewerKnockingIntoARunningFloodGetsAnOfferForEachKnock) {
  warmUpWebRtc();
  Fixture f({relayOff()});
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  KnockFlood flood(f);
  std::this_thread::sleep_for(5s);
  for (int knock = 0; knock < 3; ++knock) {
    const auto waited = knockAndWait(f, base::Uuid::random());
    ASSERT_TRUE(waited) << "knock " << knock << " got no offer in 30 s";
    RecordProperty("waitSeconds" + std::to_string(knock), std::to_string(*waited));
    EXPECT_LT(*waited, 10.0) << "knock " << knock;
  }
  EXPECT_GE(flood.sent.load(), 100);
  flood.stop();
  const auto deadline = Clock::now() + 30s;
  while (!f.host->peers().empty() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(f.host->peers().empty());
}

// Anyone on the topic can write under a viewer's id. A bye in its name that
// the viewer did not seal (it has proven nothing yet) ends nothing, whatever
// it carries; the viewer's deadline closes its peer, with the host's bye.
// Candidates in its name past what a viewer sends are dropped with a line.
TEST(InternetHost, NoUnsealedSignalInAViewersNameEndsItsPeer) {
  warmUpWebRtc();
  std::vector<std::string> lines;
  std::mutex linesMutex;
  base::log::setSink([&](std::string_view category, std::string_view message) {
    std::lock_guard lock(linesMutex);
    lines.push_back(std::string(category) + ": " + std::string(message));
  });
  Fixture f({relayOff()});
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const auto host = f.host->id();
  struct Case {
    const char* what;
    std::function<core::Signal(const base::Uuid& viewer)> bye;
  };
  const std::vector<Case> cases{
      {"to the host", [&](const base::Uuid& v) { return core::Signal(core::Signal::Kind::bye, v, host); }},
      {"to the whole topic", [&](const base::Uuid& v) { return core::Signal(core::Signal::Kind::bye, v); }},
      {"with a made-up seal", [&](const base::Uuid& v) {
         return core::Signal(core::Signal::Kind::bye, v, host, core::Signal::version, std::nullopt, std::nullopt, std::nullopt, 1,
                             core::Bytes(32, 0x5a));
       }},
  };
  std::vector<base::Uuid> viewers;
  for (const auto& c : cases) {
    const auto viewer = base::Uuid::random();
    viewers.push_back(viewer);
    ASSERT_TRUE(knockAndWait(f, viewer, false)) << c.what;
    f.post(c.bye(viewer));
    for (int i = 0; i < 70; ++i) {
      f.post(core::Signal(core::Signal::Kind::candidate, viewer, host, core::Signal::version, std::nullopt,
                          core::IceCandidate{"candidate:1 1 udp 1 10.9.9." + std::to_string(i) + " 9 typ host", "0", 0}));
    }
  }
  // Signals from one sender keep their order: once a later knock has its
  // offer, the host has read every bye above.
  ASSERT_TRUE(knockAndWait(f, base::Uuid::random()));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(f.count(core::Signal::Kind::bye, viewers[i]), 0) << cases[i].what;
  EXPECT_EQ(f.host->peers().size(), cases.size() + 1);
  // Nobody answered: each peer goes at its offer's deadline, and the viewer
  // hears the host's bye.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::bye, viewers[i]) == 1; })) << cases[i].what;
  }
  base::log::setSink(nullptr);
  std::lock_guard lock(linesMutex);
  const auto said = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  // Said, but not once for every signal a stranger sends.
  EXPECT_GE(said("internet-host: Ignored a bye that wasn't sealed"), 1);
  EXPECT_LE(said("internet-host: Ignored a bye that wasn't sealed"), 2);
  EXPECT_GE(said("internet-host: Ignored unsealed candidates"), 1);
  EXPECT_LE(said("internet-host: Ignored unsealed candidates"), 2);
}

// What a viewer sends the host before their seal: signed with its knock's
// key, for the offer it answers.
core::Signal signedFor(const crypto::AttemptKey& key, const core::Signal& signal, const core::Signal& offer) {
  return key.sign(signal, *offer.key);
}

std::optional<core::Signal> offerTo(Fixture& f, const base::Uuid& viewer) {
  std::lock_guard lock(f.mutex);
  for (const auto& s : f.sent) {
    if (s.kind == core::Signal::Kind::offer && s.to == viewer && s.key && s.sdp) return s;
  }
  return std::nullopt;
}

core::Signal signedKnock(const crypto::AttemptKey& key, const base::Uuid& from) {
  core::Signal knock(core::Signal::Kind::knock, from);
  knock.key = key.publicKey();
  return key.sign(knock);
}

// A knock with a key is spoken for only under that key: signals in its name
// that a stranger signed, or nobody did, or that the knocker signed for no
// offer or another one, end nothing and take nothing; the knocker's own bye,
// signed for this offer, lets its peer go at once, without a bye back.
TEST(InternetHost, AKnockIsSpokenForOnlyUnderItsOwnKey) {
  warmUpWebRtc();
  Fixture f({relayOff()});
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const auto host = f.host->id();
  const auto viewer = base::Uuid::random();
  const crypto::AttemptKey own;
  const crypto::AttemptKey stranger;
  core::Signal knock(core::Signal::Kind::knock, viewer);
  knock.key = own.publicKey();
  f.post(knock);
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  {
    std::lock_guard lock(f.mutex);
    const auto offer = std::find_if(f.sent.begin(), f.sent.end(), [&](const core::Signal& s) {
      return s.kind == core::Signal::Kind::offer && s.to == viewer;
    });
    // The offer names the host's key for the attempt and how long it waits.
    ASSERT_NE(offer, f.sent.end());
    ASSERT_TRUE(offer->key);
    EXPECT_EQ(offer->key->size(), crypto::AttemptKey::publicSize);
    EXPECT_EQ(offer->ttl, 3.0);
  }
  const core::Signal offer = *offerTo(f, viewer);
  const core::Signal bye(core::Signal::Kind::bye, viewer, host);
  for (const auto& forged : {bye, stranger.sign(bye), stranger.sign(core::Signal(core::Signal::Kind::bye, viewer)),
                             stranger.sign(bye, *offer.key), own.sign(bye), own.sign(bye, stranger.publicKey())}) {
    f.post(forged);
  }
  // A later knock's offer shows the host has read the byes above.
  ASSERT_TRUE(knockAndWait(f, base::Uuid::random()));
  EXPECT_EQ(f.host->peers().size(), 2u);
  const auto before = Clock::now();
  f.post(signedFor(own, core::Signal(core::Signal::Kind::bye, viewer), offer));
  while (f.host->peers().size() != 1 && Clock::now() - before < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.host->peers().size(), 1u);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 2.0);
  EXPECT_EQ(f.count(core::Signal::Kind::bye, viewer), 0);
}

// A knock and its answer, recorded off the topic and posted again once the
// attempt is over: the host makes a new offer for the knock (or none), but
// the old answer is no answer to it, and the place goes at the offer's
// deadline as for any knock nobody answers.
TEST(InternetHost, AReplayedKnockWithItsOwnSignedAnswerIsNoNewAttempt) {
  warmUpWebRtc();
  Fixture f({relayOff()});
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const auto viewer = base::Uuid::random();
  const crypto::AttemptKey key;
  const core::Signal knock = signedKnock(key, viewer);
  f.post(knock);
  ASSERT_TRUE(f.wait([&] { return offerTo(f, viewer).has_value(); }));
  const core::Signal offer = *offerTo(f, viewer);
  const core::Signal answer = signedFor(
      key, core::Signal(core::Signal::Kind::answer, viewer, f.host->id(), core::Signal::version, testing::forgedAnswer(*offer.sdp)), offer);
  f.post(answer);
  // Taken: the peer outlives the offer's deadline.
  std::this_thread::sleep_for(std::chrono::duration<double>(*offer.ttl + 1.5));
  ASSERT_EQ(f.host->peers().size(), 1u);
  ASSERT_EQ(f.count(core::Signal::Kind::bye, viewer), 0);
  f.post(signedFor(key, core::Signal(core::Signal::Kind::bye, viewer, f.host->id()), offer));
  ASSERT_TRUE(f.wait([&] { return f.host->peers().empty(); }, 5s));

  f.post(knock);
  f.post(answer);
  // A later knock's offer shows the host has read both.
  ASSERT_TRUE(knockAndWait(f, base::Uuid::random()));
  std::this_thread::sleep_for(std::chrono::duration<double>(*offer.ttl + 1.5));
  // Nobody answered the later knock's offer, and nobody the replay's, if it
  // made one: both places went at their offers' deadline.
  EXPECT_TRUE(f.host->peers().empty()) << f.host->peers().size() << " peers held";
}

// Strangers knock 30 times a second, each knock under a fresh id with a
// fresh key, and answer every offer they are shown the moment it comes,
// signed as a viewer signs. Their answers lead nowhere, so each place they
// take is held until the host gives up on it. A viewer that knocks as the
// join does (one key for all its knocks, each under a fresh id, again when
// no offer came in 15 s) gets an offer within 20 s, and its answer is the
// one its offer's peer keeps.
// A stranger on the topic that does everything a viewer does: it knocks on
// a schedule under fresh ids, each knock signed with a one-time key (a fresh
// one for every knock, or the next of a pool of keys it knocks with in turn,
// so that each looks like a viewer coming back; with `mixed`, every other
// knock has a fresh key), and answers every offer it is shown the moment it
// comes, signed for it. Its answers are made up and
// never connect. It stops reading the topic when it goes (the fixture's
// record of what the host sent stops with it).
struct AnsweringStranger {
  AnsweringStranger(Fixture& f, std::chrono::milliseconds every, int pool = 0, bool mixed = false) : f(f) {
    for (int i = 0; i < pool; ++i) aged.push_back(std::make_shared<crypto::AttemptKey>());
    f.onSent = [this](const core::Signal& s) { answer(s); };
    thread = std::thread([this, every, mixed] {
      auto next = Clock::now();
      for (std::size_t n = 0; on; ++n) {
        const auto id = base::Uuid::random();
        auto key = aged.empty() || (mixed && n % 2) ? std::make_shared<crypto::AttemptKey>() : aged[n / (mixed ? 2 : 1) % aged.size()];
        {
          std::lock_guard lock(mutex);
          keys[id] = key;
        }
        this->f.post(signedKnock(*key, id));
        ++knocks;
        next += every;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~AnsweringStranger() {
    on = false;
    if (thread.joinable()) thread.join();
    f.realtime.onBroadcast(nullptr);
  }
  void answer(const core::Signal& s) {
    if (s.kind != core::Signal::Kind::offer || s.mac || !s.to || !s.key || !s.sdp) return;
    std::shared_ptr<crypto::AttemptKey> key;
    {
      std::lock_guard lock(mutex);
      auto it = keys.find(*s.to);
      if (it == keys.end()) return;
      key = it->second;
    }
    f.post(signedFor(*key, core::Signal(core::Signal::Kind::answer, *s.to, s.from, core::Signal::version,
                                        testing::forgedAnswer(*s.sdp)), s));
    ++answers;
  }
  Fixture& f;
  std::mutex mutex;
  std::map<base::Uuid, std::shared_ptr<crypto::AttemptKey>> keys;
  std::vector<std::shared_ptr<crypto::AttemptKey>> aged;
  std::atomic<bool> on{true};
  std::atomic<int> knocks{0};
  std::atomic<int> answers{0};
  std::thread thread;
};

// A viewer's join against the host: one key for all its knocks, a knock
// under a new id whenever `knockEvery` passes without an offer, for at most
// `seconds`. Its offer and the id it came for, and how long that took.
struct JoinOutcome {
  std::optional<core::Signal> offer;
  base::Uuid id;
  double seconds = 0;
};
JoinOutcome joinAsAViewer(Fixture& f, const crypto::AttemptKey& own, std::chrono::seconds knockEvery,
                          std::chrono::seconds seconds) {
  JoinOutcome out;
  const auto started = Clock::now();
  while (!out.offer && Clock::now() - started < seconds) {
    out.id = base::Uuid::random();
    f.post(signedKnock(own, out.id));
    f.wait([&] { return offerTo(f, out.id).has_value(); }, knockEvery);
    out.offer = offerTo(f, out.id);
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return out;
}

TEST(InternetHost, AViewerGetsAnOfferWhileStrangersKnockWithFreshKeysAndAnswerEveryOffer) {
  warmUpWebRtc();
  // The answers here are made up and never connect, so every peer would end
  // at its hello's deadline, counted from its offer; what is checked is
  // that an answer holds its peer past the offer's own deadline.
  Fixture f({relayOff()}, 480, 60, 120);
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  AnsweringStranger stranger(f, 33ms);
  // Every place is the strangers' before the viewer comes.
  std::this_thread::sleep_for(5s);
  const crypto::AttemptKey own;
  const auto joined = joinAsAViewer(f, own, 15s, 35s);
  ASSERT_TRUE(joined.offer) << "no offer in " << joined.seconds << " s; the strangers answered "
                            << stranger.answers.load() << " offers";
  RecordProperty("viewerOfferedAfterSeconds", std::to_string(joined.seconds));
  EXPECT_LT(joined.seconds, 20.0);
  EXPECT_GT(stranger.answers.load(), 0);
  f.post(signedFor(own, core::Signal(core::Signal::Kind::answer, joined.id, f.host->id(), core::Signal::version,
                                     testing::forgedAnswer(*joined.offer->sdp)),
                   *joined.offer));
  // Its answer holds its peer past the offer's deadline: no bye comes.
  std::this_thread::sleep_for(std::chrono::duration<double>(*joined.offer->ttl + 1.5));
  EXPECT_EQ(f.count(core::Signal::Kind::bye, joined.id), 0);
}

// A stranger that ages a pool of `keys` keys (each knocks once and waits)
// and then knocks with them in turn under fresh ids, `perSecond` knocks a
// second (every other under a fresh key when `mixed`), answering every
// offer; a viewer then knocks as the join does (one key, a new knock every
// 15 s without an offer). Whether it got an offer within the 20 s a person
// waits to be in the room.
struct PoolCase {
  int keys;
  int perSecond;
  bool mixed = false;
};
void viewerOfferedDespite(const PoolCase& c) {
  const std::string what = std::to_string(c.keys) + " keys at " + std::to_string(c.perSecond) + " knocks a second" +
                           (c.mixed ? ", every other knock with a fresh key" : "");
  SCOPED_TRACE(what);
  Fixture f({relayOff()}, 480, 60, 120);
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  AnsweringStranger stranger(f, std::chrono::milliseconds(1000 / c.perSecond), c.keys, c.mixed);
  // Every key of the pool has knocked, and has waited long enough since to
  // count as coming back, before the viewer comes.
  const double poolPerSecond = c.mixed ? c.perSecond / 2.0 : c.perSecond;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::max(5.0, 1.5 * c.keys / poolPerSecond + 2)));
  const crypto::AttemptKey own;
  const auto joined = joinAsAViewer(f, own, 15s, 35s);
  ::testing::Test::RecordProperty(what + ": viewer offered after s", std::to_string(joined.offer ? joined.seconds : -1));
  std::fprintf(stderr, "%s: viewer %s after %.1f s; the stranger knocked %d times and answered %d offers\n",
               what.c_str(), joined.offer ? "offered" : "not offered", joined.seconds, stranger.knocks.load(),
               stranger.answers.load());
  EXPECT_TRUE(joined.offer) << "no offer in " << joined.seconds << " s";
  EXPECT_LT(joined.seconds, 20.0);
  EXPECT_GT(stranger.answers.load(), 0) << "the stranger was offered nothing";
}

// This process's threads, by the name each gave itself.
std::map<std::string, int> threadsByName() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}
int threadCount(const std::map<std::string, int>& names) {
  int n = 0;
  for (const auto& [name, count] : names) n += count;
  return n;
}
// GStreamer names a streaming thread after the element and pad it runs. A
// connection's pipeline runs "webrtcbinN:pc" for as long as it stands, and
// each source its own "appsrcN:src": a data channel's, and a picture's or
// sound's once it runs.
int threadsNamed(const std::map<std::string, int>& names, std::string_view begins, std::string_view ends = "") {
  int n = 0;
  for (const auto& [name, count] : names) {
    if (name.starts_with(begins) && name.ends_with(ends)) n += count;
  }
  return n;
}

// A stranger's knock costs the host a WebRTC connection, whose offer must
// name the picture and the sound it would carry; but nothing is sent to a
// connection before its viewer is let in, and a stranger's never is. Its
// connection starts no picture or sound source (and so no encoder): every
// thread it holds is one a crowd of strangers multiplies. Measured against
// the real host, its places taken by knocks that answer every offer.
TEST(InternetHost, AStrangersConnectionStartsNoPictureOrSoundItWouldNeverSend) {
  warmUpWebRtc();
  Fixture f({relayOff()}, 480, 60, 120);
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  std::this_thread::sleep_for(1s);
  const auto before = threadsByName();
  AnsweringStranger stranger(f, 100ms);
  int mostConnections = 0;
  int mostThreads = 0;
  int mostSourcesBeyondChannels = 0;
  const auto until = Clock::now() + 8s;
  while (Clock::now() < until) {
    std::this_thread::sleep_for(250ms);
    const auto now = threadsByName();
    const int connections = threadsNamed(now, "webrtcbin", ":pc") - threadsNamed(before, "webrtcbin", ":pc");
    const int sources = threadsNamed(now, "appsrc") - threadsNamed(before, "appsrc");
    mostSourcesBeyondChannels = std::max(mostSourcesBeyondChannels, sources - connections);
    if (connections >= mostConnections) {
      mostConnections = connections;
      mostThreads = std::max(mostThreads, threadCount(now) - threadCount(before));
    }
  }
  ASSERT_GT(stranger.answers.load(), 0) << "the stranger was offered nothing";
  ASSERT_GT(mostConnections, 1) << "the stranger's knocks held no connection";
  const double each = static_cast<double>(mostThreads) / mostConnections;
  RecordProperty("threadsPerStrangersConnection", std::to_string(each));
  std::fprintf(stderr, "%d strangers' connections: %d threads more (%.1f each); %d sources beyond their channels'\n",
               mostConnections, mostThreads, each, mostSourcesBeyondChannels);
  EXPECT_LE(mostSourcesBeyondChannels, 0) << "a stranger's connection started a picture or sound source";
}

// Every knock of the pool looks like a viewer coming back, and the pool and
// its rate are the stranger's to choose: the viewer is offered its place
// within the bound however large the pool and however fast it knocks. With
// a stream of new keys beside a pool whose every key has held a place, the
// viewer's knocks after its first (its key returning, having held none) go
// ahead of the pool's however those places ended.
TEST(InternetHost, AViewerGetsAnOfferWhileAPoolOfAgedKeysKnocksAndAnswersEveryOffer) {
  warmUpWebRtc();
  for (const PoolCase& c : {PoolCase{20, 10}, PoolCase{100, 10}, PoolCase{300, 30}, PoolCase{20, 10, true}}) {
    viewerOfferedDespite(c);
  }
}

// This process's processor time, user and system, in seconds.
double processorSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// This process's resident memory, in MB.
double residentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// The same stranger against a room with a passcode, and a real viewer's join
// that holds it: a stream of new keys beside a pool larger than the places
// the host can give while the viewer waits, where no order by key can tell
// the viewer from the stranger, since the stranger has as many keys of every
// age as it likes. Whether the viewer's connection is up within the 20 s a
// person waits, and how far the host's memory rose meanwhile, against the
// 20 MB a host may spend on strangers.
struct ProvenCase {
  int keys;
  int perSecond;
  bool mixed;
};
void viewerInDespite(const ProvenCase& c) {
  const std::string what = std::to_string(c.keys) + " keys at " + std::to_string(c.perSecond) + " knocks a second" +
                           (c.mixed ? ", every other knock with a fresh key" : "");
  SCOPED_TRACE(what);
  Fixture f({relayOff()}, 480, 60, 120, "123456");
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const double baseline = residentMB();
  std::atomic<double> peak{baseline};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      const double now = residentMB();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(100ms);
    }
  });
  double seconds = -1;
  int knocks = 0;
  int answers = 0;
  {
    AnsweringStranger stranger(f, std::chrono::milliseconds(1000 / c.perSecond), c.keys, c.mixed);
    const double poolPerSecond = c.mixed ? c.perSecond / 2.0 : c.perSecond;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(5.0, 1.5 * c.keys / poolPerSecond + 2)));
    auto join = WebRtcJoin::make(kRoom,
                                 SignalSocket::make(core::SignalTopic::name(kRoom), platform::makeWebSocketTransport(),
                                                    f.realtime.url(), 25, 2, {0.05}),
                                 [] { return std::optional<IceConfig>(relayOff()); });
    join->passcode = "123456";
    std::promise<void> in;
    std::once_flag once;
    const auto started = Clock::now();
    join->start([&](InternetJoin::Result r) {
      if (std::holds_alternative<std::shared_ptr<LinkChannel>>(r)) std::call_once(once, [&] { in.set_value(); });
    });
    if (in.get_future().wait_for(45s) == std::future_status::ready) {
      seconds = std::chrono::duration<double>(Clock::now() - started).count();
    }
    join->close();
    knocks = stranger.knocks.load();
    answers = stranger.answers.load();
  }
  sampling = false;
  sampler.join();
  const double rose = peak - baseline;
  ::testing::Test::RecordProperty(what + ": viewer in after s", std::to_string(seconds));
  ::testing::Test::RecordProperty(what + ": memory rose MB", std::to_string(rose));
  std::fprintf(stderr, "%s: viewer %s after %.1f s; memory rose %.1f MB; the stranger knocked %d times and answered %d offers\n",
               what.c_str(), seconds >= 0 ? "in" : "not in", seconds, rose, knocks, answers);
  EXPECT_GE(seconds, 0) << "the viewer's connection never came up";
  EXPECT_LT(seconds, 20.0);
  EXPECT_LT(rose, 20.0);
  EXPECT_GT(knocks, 0);
}

TEST(InternetHost, AViewerWithThePasscodeGetsInWhileAPoolOfAgedKeysAndAStreamOfNewKeysKnock) {
  warmUpWebRtc();
  for (const ProvenCase& c : {ProvenCase{100, 10, true}, ProvenCase{300, 30, true}, ProvenCase{20, 10, false}}) {
    viewerInDespite(c);
  }
}

// The class, drawn by this test's own generator: pools of 20 to 300 keys at
// 10 to 30 knocks a second, with and without a stream of new keys.
TEST(InternetHost, AViewerWithThePasscodeGetsInWhateverPoolAndRate) {
  warmUpWebRtc();
  const auto seed = static_cast<unsigned>(std::random_device{}());
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  for (int i = 0; i < 2; ++i) {
    const ProvenCase c{std::uniform_int_distribution<int>(20, 300)(random),
                       std::uniform_int_distribution<int>(10, 30)(random), random() % 2 == 0};
    SCOPED_TRACE("seed " + std::to_string(seed));
    viewerInDespite(c);
  }
}

// A room without a passcode has nothing a knock could prove: a knock that
// opens an exchange anyway is challenged by nobody and served as any other.
// The last version's knock, which proves nothing, is told the version once.
TEST(InternetHost, WithoutARoomPasscodeAKnockIsServedUnchallengedAndTheLastVersionIsRefused) {
  Fixture f({relayOff()}, 480, 60, std::nullopt, "");
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const crypto::AttemptKey key;
  crypto::ViewerExchange exchange("", kRoom, crypto::PasscodeCheck::knockBinding(key.publicKey()));
  const auto viewer = base::Uuid::random();
  core::Signal knock(core::Signal::Kind::knock, viewer);
  knock.key = key.publicKey();
  knock.share = exchange.start().share;
  knock.sid = exchange.start().sid;
  f.post(key.sign(knock));
  const auto last = base::Uuid::random();
  core::Signal lastKnock(core::Signal::Kind::knock, last, std::nullopt, 5);
  lastKnock.key = key.publicKey();
  for (int i = 0; i < 2; ++i) f.post(key.sign(lastKnock));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::refused, last) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.count(core::Signal::Kind::challenge, viewer), 0);
  EXPECT_EQ(f.count(core::Signal::Kind::refused, last), 1);
  EXPECT_EQ(f.count(core::Signal::Kind::offer, last), 0);
}

// A guesser knocks 30 times a second, each knock opening an exchange with a
// passcode of its own drawing, and sends its proof for every challenge the
// moment it comes. Each verdict tells it whether a passcode was the room's,
// so the host gives no more of them than its internet passcode line gives
// exchanges: after a wrong one, none for the line's spacing (10 s). Nor does
// any of its knocks count as proven.
TEST(InternetHost, KnockProofsGiveAGuesserNoMoreVerdictsThanTheLinesSpacing) {
  warmUpWebRtc();
  Fixture f({relayOff()}, 480, 60, std::nullopt, "123456");
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const auto seed = static_cast<unsigned>(std::random_device{}());
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::mutex mutex;
  std::map<base::Uuid, std::pair<std::shared_ptr<crypto::AttemptKey>, std::shared_ptr<crypto::ViewerExchange>>> open;
  std::atomic<int> proofs{0};
  f.onSent = [&](const core::Signal& s) {
    if (s.kind != core::Signal::Kind::challenge || !s.to || !s.share) return;
    std::shared_ptr<crypto::AttemptKey> key;
    std::shared_ptr<crypto::ViewerExchange> exchange;
    {
      std::lock_guard lock(mutex);
      auto it = open.find(*s.to);
      if (it == open.end()) return;
      std::tie(key, exchange) = it->second;
    }
    auto tag = exchange->proveFirst(*s.share);
    if (!tag) return;
    core::Signal proof(core::Signal::Kind::proof, *s.to, s.from);
    proof.tag = *tag;
    f.post(key->sign(proof));
    ++proofs;
  };
  const double cpuBefore = processorSeconds();
  const auto started = Clock::now();
  auto next = started;
  int knocks = 0;
  while (Clock::now() - started < 15s) {
    // Never the room's passcode: six digits of the guesser's own.
    std::string guess;
    do {
      guess.clear();
      for (int d = 0; d < 6; ++d) guess += static_cast<char>('0' + random() % 10);
    } while (guess == "123456");
    auto key = std::make_shared<crypto::AttemptKey>();
    auto exchange =
        std::make_shared<crypto::ViewerExchange>(guess, kRoom, crypto::PasscodeCheck::knockBinding(key->publicKey()));
    const auto id = base::Uuid::random();
    {
      std::lock_guard lock(mutex);
      open[id] = {key, exchange};
    }
    core::Signal knock(core::Signal::Kind::knock, id);
    knock.key = key->publicKey();
    knock.share = exchange->start().share;
    knock.sid = exchange->start().sid;
    f.post(key->sign(knock));
    ++knocks;
    next += 33ms;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(500ms);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  f.realtime.onBroadcast(nullptr);
  const int wrong = f.link->roster().wrongPasscodesInLastHour();
  RecordProperty("knocks", std::to_string(knocks));
  RecordProperty("proofs", std::to_string(proofs.load()));
  RecordProperty("verdicts", std::to_string(wrong));
  // The whole process's: the guesser's side and the service's as well as the host's.
  const double cpu = processorSeconds() - cpuBefore;
  RecordProperty("processorSecondsPerSecond", std::to_string(cpu / seconds));
  std::fprintf(stderr, "%d knocks, %d proofs sent, %d wrong verdicts in %.1f s; %.2f processor seconds a second\n",
               knocks, proofs.load(), wrong, seconds, cpu / seconds);
  EXPECT_GT(proofs.load(), 100) << "the host challenged too few knocks to tell";
  EXPECT_GE(wrong, 1);
  // The first at once, then one each time the spacing ends.
  EXPECT_LE(wrong, 1 + static_cast<int>(seconds / 10));
}

// Strangers knock four times as fast as the other floods, all with keys,
// while every place is taken: each knock past the places would be shown a
// waiting peer's offer again, and its candidates with it. Those re-posts
// keep to the host's rate (20 a second after a burst of 40), however fast
// the knocks come; a viewer among them still gets its offer.
TEST(InternetHost, RepostsOfASharedOfferKeepToARateWhateverTheKnocks) {
  warmUpWebRtc();
  Fixture f({relayOff()});
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  std::mt19937 random(9);
  const auto started = Clock::now();
  std::size_t knocked = 0;
  auto next = started;
  while (Clock::now() - started < 5s) {
    f.knockWithKey(base::Uuid::random(), random);
    ++knocked;
    next += 12ms;
    std::this_thread::sleep_until(next);
  }
  // What the host posted for the knocks of those 5 s has reached the server
  // a moment later; nothing posted afterwards counts.
  std::this_thread::sleep_for(500ms);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::size_t offers = 0;
  std::size_t candidates = 0;
  {
    std::lock_guard lock(f.mutex);
    for (const auto& s : f.sent) {
      offers += s.kind == core::Signal::Kind::offer;
      candidates += s.kind == core::Signal::Kind::candidate;
    }
  }
  RecordProperty("knocks", std::to_string(knocked));
  RecordProperty("offersPosted", std::to_string(offers));
  RecordProperty("candidatesPosted", std::to_string(candidates));
  // The fresh offers of the places, and the re-posts at their rate.
  const double bound = InternetHost::maxPending + 40 + 20 * seconds;
  EXPECT_LE(static_cast<double>(offers), bound) << knocked << " knocks in " << seconds << " s";
  EXPECT_GE(knocked, 300u);
}

// With the relay turned off a relayed viewer is cut off with a bye; a
// refresh that fails keeps the relay on and cuts nobody.
TEST(InternetHost, TheRelayOffCutsRelayedViewersButAFailedRefreshKeepsTheLastAnswer) {
  Fixture f({relayOn(), std::nullopt, std::nullopt, relayOff()}, 0.4);
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  // The refreshes after the first answer wait until the viewer has its
  // offer: the relay is still on when it knocks, however slow the machine.
  std::promise<void> release;
  {
    std::lock_guard lock(f.script->mutex);
    f.script->gate = release.get_future().share();
  }
  f.waitJoined();
  const auto viewer = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, viewer));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  release.set_value();
  ASSERT_TRUE(f.wait([&] { return f.relays.size() >= 4; }));
  {
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.relays[1].relay);  // the failed refreshes kept the relay on
    EXPECT_TRUE(f.relays[2].relay);
    EXPECT_FALSE(f.relays[3].relay);
  }
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::bye, viewer) == 1; }));
  EXPECT_EQ(f.host->peers().size(), 0u);
}

TEST(InternetHost, ReportsTheSignallingServiceLostAfterAWhileAndBackWhenJoined) {
  Fixture f({relayOff()}, 480, 0.5);
  f.host->start();
  f.waitJoined();
  f.realtime.refuseJoins(true);
  f.realtime.dropAll();
  ASSERT_TRUE(f.wait([&] { return f.reachable.size() == 1; }));
  EXPECT_FALSE(f.reachable[0]);
  f.realtime.refuseJoins(false);
  ASSERT_TRUE(f.wait([&] { return f.reachable.size() == 2; }));
  EXPECT_TRUE(f.reachable[1]);
}

}  // namespace internet_host_test
}  // namespace corvel::capture
