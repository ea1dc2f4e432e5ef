// Strangers on the room's signalling topic against the real host: the room
// host probe (the application model with its client room, link host and
// internet host) as a process of its own, internet viewers through this
// test's realtime service and rendezvous server. Anyone who knows the topic
// can write to it, so each attack runs as such a stranger would, from this
// process, while a real internet viewer and a real same-network viewer join.
// While it runs the internet viewer is admitted within 20 s and the
// same-network one within 10 s, the host's main loop is never held more than
// 100 ms and its memory grows less than 20 MB, and the attack gets none of
// what it is after (below); once it ends, the host's internet peers,
// connections and descriptors come back to where they were.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "src/app/room/client_room.h"
#include "src/app/room/testing/host_probe.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/settings_store.h"
#include "src/base/main_thread.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/testing/forged_answer.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/core/internet/signal.h"
#include "src/core/internet/signal_topic.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/web_socket_transport.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::app {
namespace internet_attack_test {

using LKind = capture::LinkClientState::Kind;
using Clock = std::chrono::steady_clock;
using testing::HostProbe;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A viewer in this process that joins by link: over the internet through
// the test's services, or on the same network with the host's listing
// handed over as a browse would.
struct AttackViewer : testing::RoomViewer {
  AttackViewer(const std::string& name, const capture::testing::RealtimeServer* realtime = nullptr,
               const capture::testing::RendezvousServer* rendezvous = nullptr)
      : RoomViewer(platform::FakeDiscovery::make(), name, [&](ClientRoom::Options& o) {
          if (!realtime) return;
          o.makeInternetJoin = [url = realtime->url(), endpoint = rendezvous->endpoint()](const std::string& room) {
            auto socket = capture::SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(), url);
            return std::shared_ptr<capture::InternetJoin>(
                capture::WebRtcJoin::make(room, std::move(socket), [endpoint] { return capture::IceConfig::fetchAnswer(endpoint); }));
          };
        }) {
    if (realtime) settings.set("clientRoom.forceInternet", true);
    overInternet = realtime != nullptr;
  }
  // Joins, and gives the seconds it took to be admitted (none after `limit`
  // and 30 s more).
  std::optional<double> join(HostProbe& host, double limit) {
    if (!host.until([&] { return is(LKind::browsing); })) return std::nullopt;
    const auto start = Clock::now();
    room->joinByLink(host.room, host.passcode);
    if (!overInternet) room->hostsFound({host.info()}, v().link.get());
    if (!host.until([&] { return connected(); }, limit + 30)) return std::nullopt;
    return since(start);
  }
  bool overInternet = false;
};

// What a stranger on the room's topic does: knocks under fresh ids 20 times
// a second (and now and then again under one of a few ids of its own; half
// of them with a key, as a viewer's knocks have), says bye in the name of
// whoever is offered or answered, or answers every offer the moment it is
// posted, in the name of the knock it went to. It also counts what it reads
// on the topic.
struct Stranger {
  enum class Does { floods, byes, answers };
  Stranger(capture::testing::RealtimeServer& realtime, std::string topic, Does does)
      : realtime(realtime), topic("realtime:" + std::move(topic)) {
    realtime.onBroadcast([this, does](const std::string& t, const std::string& payload) {
      auto s = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      if (!s) return;
      if (s->kind == core::Signal::Kind::knock) ++knocksRead;
      const bool bare = !s->mac;
      if (s->kind == core::Signal::Kind::offer && bare) ++offersRead;
      // In the name of the one an offer or answer went to, back to its
      // sender, which holds a peer for it by then.
      const bool toPeer = s->kind == core::Signal::Kind::offer || s->kind == core::Signal::Kind::answer;
      if (does == Does::byes && toPeer && s->to) send(t, core::Signal(core::Signal::Kind::bye, *s->to, s->from));
      if (does == Does::answers && s->kind == core::Signal::Kind::offer && bare && s->to && s->sdp) {
        send(t, core::Signal(core::Signal::Kind::answer, *s->to, s->from, core::Signal::version,
                             capture::testing::forgedAnswer(*s->sdp)));
      }
    });
    if (does == Does::floods) {
      flood = std::thread([this] {
        std::mt19937 random(11);
        std::vector<base::Uuid> own(4);
        for (auto& id : own) id = base::Uuid::random();
        // On a schedule: a post waits for the server, and the flood keeps its rate.
        auto next = Clock::now();
        while (on) {
          const bool again = std::uniform_int_distribution<int>(0, 4)(random) == 0;
          core::Signal knock(core::Signal::Kind::knock,
                             again ? own[std::uniform_int_distribution<std::size_t>(0, 3)(random)] : base::Uuid::random());
          if (random() % 2) {
            knock.key = core::Bytes(32);
            for (auto& b : *knock.key) b = static_cast<std::uint8_t>(random());
          }
          send(this->topic, knock);
          next += std::chrono::milliseconds(50);
          std::this_thread::sleep_until(next);
        }
      });
    }
  }
  ~Stranger() { stop(); }
  void stop() {
    realtime.onBroadcast(nullptr);
    on = false;
    if (flood.joinable()) flood.join();
  }
  void send(const std::string& t, const core::Signal& s) {
    const auto bytes = s.encoded();
    realtime.post(t, "signal", std::string(bytes.begin(), bytes.end()));
    ++sent;
  }
  capture::testing::RealtimeServer& realtime;
  std::string topic;
  std::atomic<bool> on{true};
  std::atomic<int> sent{0};
  std::atomic<int> knocksRead{0};  // every knock on the topic, its own included
  std::atomic<int> offersRead{0};  // the host's offers before any seal, to anyone
  std::thread flood;
};

TEST(RoomInternetAttacks, ViewersGetInWhileStrangersFloodTheTopicAndTheHostGivesEverythingBack) {
  struct Attack {
    const char* what;
    Stranger::Does does;
  };
  for (const Attack& attack : {Attack{"a knock flood begun before the viewers", Stranger::Does::floods},
                               Attack{"a forged bye after every offer and answer", Stranger::Does::byes},
                               Attack{"a forged answer to every offer, before the viewer's", Stranger::Does::answers}}) {
    SCOPED_TRACE(attack.what);
    core::testing::TempFolder folder;
    capture::testing::FileDevices devices;
    capture::testing::RealtimeServer realtime;
    capture::testing::RendezvousServer rendezvous;
    platform::RtcFactory::shared(&capture::LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
    platform::RtcFactory::shared().setRelayOnly(false);
    HostProbe host(folder.path / "host", std::nullopt,
                   {"--speed", "1", "--realtime", realtime.url(), "--rendezvous", rendezvous.endpoint()});
    ASSERT_TRUE(host.until([&] { return host.port != 0; }));
    {
      // Once through, so what the first internet viewer sets up for good is
      // in the baseline.
      AttackViewer first("First", &realtime, &rendezvous);
      ASSERT_TRUE(first.join(host, 20));
      first.room->leaveClientRoom();
      ASSERT_TRUE(host.until([&] { return host["admitted"] == "0"; }));
    }
    ASSERT_TRUE(host.until([&] { return host.health.peers == 0; }, 30));
    ASSERT_TRUE(host.freshHealth());
    const auto baseline = host.health;

    host.resetHealth();
    int mostPeers = 0;
    const auto countPeers = [&] { mostPeers = std::max(mostPeers, host.health.peers); };
    const auto attackStarted = Clock::now();
    Stranger stranger(realtime, core::SignalTopic::name(host.room), attack.does);
    // The attack is under way before anyone joins. A flood goes on for 20 s
    // first, as long as viewers may take to get in on a busy machine: what
    // the host holds must level off, not grow with the attack's length.
    host.until([&] { countPeers(); return false; }, attack.does == Stranger::Does::floods ? 20 : 5);
    AttackViewer ada("Ada", &realtime, &rendezvous);
    bool toldRelayOff = false;
    auto told = ada.v().internetProblem.subscribe([&] {
      const auto& p = ada.v().internetProblem.get();
      if (p && p->kind == capture::InternetJoinError::Kind::relayOff) toldRelayOff = true;
    });
    const auto overInternet = ada.join(host, 20);
    const int knocksToGetIn = stranger.knocksRead.load();
    AttackViewer bo("Bo");
    const auto sameNetwork = bo.join(host, 10);
    ASSERT_TRUE(host.freshHealth());
    countPeers();
    // Nothing the attack did undid an admission.
    EXPECT_TRUE(ada.connected() && bo.connected()) << "a viewer was let go during the attack";
    stranger.stop();
    const double attackSeconds = since(attackStarted);
    ASSERT_TRUE(overInternet) << "the internet viewer was not admitted";
    ASSERT_TRUE(sameNetwork) << "the same-network viewer was not admitted";
    RecordProperty(std::string(attack.what) + ": internet viewer admitted after s", std::to_string(*overInternet));
    RecordProperty(std::string(attack.what) + ": memory grown kB", std::to_string(host.health.mostRssKB - baseline.rssKB));
    EXPECT_LT(*overInternet, 20.0);
    EXPECT_LT(*sameNetwork, 10.0);
    EXPECT_LE(host.health.worstStall, 100.0);
    EXPECT_LT(host.health.mostRssKB - baseline.rssKB, 20 * 1024)
        << "kB more than before the attack, which lasted " << attackSeconds << " s";
    EXPECT_FALSE(toldRelayOff) << "the internet viewer was told the relay was to blame";
    switch (attack.does) {
      case Stranger::Does::floods:
        // The knocks held no more peers than the host's places, and the
        // offers shown to knocks past them kept to their rate.
        EXPECT_LE(mostPeers, capture::InternetHost::maxPending);
        EXPECT_LE(stranger.offersRead.load(), capture::InternetHost::maxPending + capture::InternetHost::repostBurst +
                                                  capture::InternetHost::repostsPerSecond * attackSeconds)
            << "offers posted in " << attackSeconds << " s";
        break;
      case Stranger::Does::byes:
      case Stranger::Does::answers:
        // Its first knock was enough: no forged signal ended the attempt.
        EXPECT_GT(stranger.sent.load(), 0);
        EXPECT_EQ(knocksToGetIn, 1) << stranger.sent.load() << " forged signals";
        break;
    }

    ada.room->leaveClientRoom();
    bo.room->leaveClientRoom();
    // Every place a stranger held is given back within the host's deadlines.
    EXPECT_TRUE(host.until([&] {
      return host.health.peers == baseline.peers && host.health.connections <= baseline.connections &&
             host.health.fds <= baseline.fds;
    }, 60)) << "peers " << host.health.peers << " (was " << baseline.peers << "), connections "
            << host.health.connections << " (was " << baseline.connections << "), descriptors " << host.health.fds
            << " (was " << baseline.fds << ")";
  }
}

// A stranger on the room's topic that answers knocks as a host of the room
// would, without the passcode: a studio of its own on the same room, whose
// passcode is its guess. Whatever it answers, and however long the real
// studio takes to answer (its knocks held back on their way to it), a
// viewer with the right passcode gets in, and the stranger runs one
// exchange with it at most: a second would be a second guess at the
// passcode that the studio never counts. A viewer whose passcode is wrong is
// still told so.
TEST(RoomInternetAttacks, AHostWithoutThePasscodeNeitherKeepsAViewerOutNorGetsASecondGuess) {
  struct Case {
    const char* what;
    bool forger;
    double studioLate;  // seconds each knock takes to reach the studio
    bool rightPasscode;
  };
  for (const Case& c : {Case{"a forger; the studio answers at once", true, 0, true},
                        Case{"a forger; the studio answers six seconds after each knock", true, 6, true},
                        Case{"no forger; a wrong passcode", false, 0, false},
                        Case{"a forger; a wrong passcode", true, 0, false}}) {
    SCOPED_TRACE(c.what);
    core::testing::TempFolder folder;
    capture::testing::RealtimeServer realtime;
    capture::testing::RendezvousServer rendezvous;
    platform::RtcFactory::shared(&capture::LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
    platform::RtcFactory::shared().setRelayOnly(false);
    const std::vector<std::string> services{"--speed", "1", "--realtime", realtime.url(), "--rendezvous",
                                            rendezvous.endpoint()};
    // The studio is the topic's first member.
    HostProbe host(folder.path / "host", std::nullopt, services);
    ASSERT_TRUE(host.until([&] { return host.port != 0; }));
    host.process.write("passcode");
    ASSERT_TRUE(host.until([&] { return host.passcode.has_value() && realtime.connections() >= 1; }));
    std::optional<HostProbe> forger;
    const std::string guess = *host.passcode == "000000" ? "000001" : "000000";
    if (c.forger) {
      std::filesystem::create_directories(folder.path / "forger");
      {
        base::SettingsStore settings(folder.path / "forger" / "settings.json");
        settings.set("joinLink.room", host.room);
        settings.set("joinLink.passcodeOn", true);
        settings.set("joinLink.passcode", guess);
      }
      forger.emplace(folder.path / "forger", std::nullopt, services);
      ASSERT_TRUE(forger->until([&] { return forger->port != 0 && realtime.connections() >= 2; }));
      ASSERT_EQ(forger->room, host.room);
    }
    // Who answers whom, as the topic carries it: the studio's signalling
    // id from its offers, and the viewer's answers to each host.
    std::mutex lock;
    std::optional<base::Uuid> studioID;
    std::map<base::Uuid, int> answersTo;
    realtime.delay([&](std::size_t from, std::size_t to, const std::string& payload) {
      auto s = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      if (!s) return 0.0;
      std::lock_guard guard(lock);
      if (from == 0 && s->kind == core::Signal::Kind::offer) studioID = s->from;
      if (to == 0 && s->kind == core::Signal::Kind::answer && !s->mac && s->to) ++answersTo[*s->to];
      return to == 0 && s->kind == core::Signal::Kind::knock ? c.studioLate : 0.0;
    });

    AttackViewer ada("Ada", &realtime, &rendezvous);
    bool toldWrongPasscode = false;
    auto told = ada.v().state.subscribe([&] {
      const auto& state = *ada.v().state;
      if (state.kind == LKind::refused && state.reason == core::RefuseReason::wrongPasscode) toldWrongPasscode = true;
    });
    ASSERT_TRUE(host.until([&] { return ada.is(LKind::browsing); }));
    const auto start = Clock::now();
    const std::string wrong = *host.passcode == "999999" ? "999998" : "999999";
    ada.room->joinByLink(host.room, c.rightPasscode ? host.passcode : std::optional<std::string>(wrong));
    const double limit = 20 + 2 * c.studioLate;
    if (c.rightPasscode) {
      host.until([&] { return ada.connected() || toldWrongPasscode; }, limit);
    } else {
      host.until([&] { return toldWrongPasscode; }, 30);
    }
    const double took = since(start);
    int forgedExchanges = 0;
    int studioExchanges = 0;
    {
      std::lock_guard guard(lock);
      for (const auto& [to, n] : answersTo) (studioID && to == *studioID ? studioExchanges : forgedExchanges) += n;
    }
    std::fprintf(stderr, "%s: %s after %.2f s; answers to the forger %d, to the studio %d\n", c.what,
                 ada.connected() ? "in" : toldWrongPasscode ? "told wrong passcode" : "neither", took, forgedExchanges,
                 studioExchanges);
    if (c.rightPasscode) {
      EXPECT_TRUE(ada.connected()) << "kept out for " << took << " s";
      EXPECT_FALSE(toldWrongPasscode) << "a viewer with the right passcode was told it was wrong";
    } else {
      EXPECT_TRUE(toldWrongPasscode) << "not told in " << took << " s";
      EXPECT_FALSE(ada.connected());
    }
    EXPECT_LE(forgedExchanges, 1) << "the forger had more than one guess";
    realtime.delay(nullptr);
    ada.room->leaveClientRoom();
  }
}

}  // namespace internet_attack_test
}  // namespace corvel::app
