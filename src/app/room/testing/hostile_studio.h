// The studio under attack, for the client room's hostile-load suites: the
// recording machine (corvel_room_host_probe: the real application model,
// client room, link host and internet host, with the studio's own timings)
// with its room open to both roads and a passcode, the real viewers that
// must get in while an attack runs (one on the same network that joins by
// link with the passcode, one over the internet through the test's realtime
// service and rendezvous server), the checks of the host's health while and
// after it runs, and the raw clients the attackers use from addresses of
// their own (127.0.1.x, one per machine they play).
//
// Main thread of the test only (attackers run on threads of their own).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/app/room/client_room.h"
#include "src/app/room/testing/host_probe.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/main_thread.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/capture/link/testing/source_client.h"
#include "src/core/internet/signal_topic.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/web_socket_transport.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::app::testing::hostile {

using LKind = capture::LinkClientState::Kind;
using M = core::LinkMessage;
using capture::testing::SourceClient;
using std::chrono_literals::operator""ms;
using Clock = std::chrono::steady_clock;

constexpr double kSameNetworkSeconds = 10;
constexpr double kInternetSeconds = 20;
constexpr double kStallMs = 100;
constexpr std::int64_t kGrowthKB = 20 * 1024;
// Roster reports reach the application four times a second at most.
constexpr double kShownPerSecond = 4.5;

// The address of the attackers' machine `i`: 127.0.1.2, 127.0.1.3, …
// (the real viewers connect from 127.0.0.1).
inline std::string machine(int i) { return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(2 + i % 200); }

// The `i`-th address one machine takes on the real viewers' own network
// (127.0.0.0/24, where the viewers are 127.0.0.1): 127.0.0.2 … 127.0.0.254,
// then round again.
inline std::string neighbour(int i) { return "127.0.0." + std::to_string(2 + i % 253); }

// A viewer id of the attackers' machine `m`, the `n`-th it makes up.
inline base::Uuid strangerID(int m, int n) {
  char id[40];
  std::snprintf(id, sizeof id, "DDDDDDDD-%04d-4000-8000-%012d", m % 10000, n);
  return *base::Uuid::parse(id);
}

inline core::Hello strangerHello(const base::Uuid& id, core::Channel channel = core::Channel::session,
                          std::optional<std::string> room = std::nullopt) {
  return core::Hello{id, "Mallory", "Evil Mac", channel, core::LinkMessage::protocolVersion, std::move(room)};
}

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Attackers on threads of their own, each told when to stop; stopped and
// joined however the test ends.
struct Attackers {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  void add(std::function<void(const std::atomic<bool>&)> attacker) {
    threads.emplace_back([this, attacker = std::move(attacker)] { attacker(stop); });
  }
  void end() {
    stop = true;
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
  }
  ~Attackers() { end(); }
};

// Loopback WebRTC for this process.
inline void useLoopbackWebRtc() {
  platform::RtcFactory::shared(&capture::LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
  platform::RtcFactory::shared().setRelayOnly(false);
}

// A viewer on the same network; the host as a browse would list it.
struct LanViewer : testing::RoomViewer {
  explicit LanViewer(const std::string& name) : RoomViewer(platform::FakeDiscovery::make(), name) {}
  void found(const capture::LinkHostInfo& host) { room->hostsFound({host}, v().link.get()); }
};

// A viewer that joins over the internet, through the test's services.
struct NetViewer : testing::RoomViewer {
  NetViewer(const std::string& name, const std::string& realtime, const std::string& rendezvous)
      : RoomViewer(platform::FakeDiscovery::make(), name, [&](ClientRoom::Options& o) {
          o.makeInternetJoin = [realtime, rendezvous](const std::string& room) {
            auto socket = capture::SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(),
                                                      realtime);
            return std::shared_ptr<capture::InternetJoin>(capture::WebRtcJoin::make(
                room, std::move(socket), [rendezvous] { return capture::IceConfig::fetchAnswer(rendezvous); }));
          };
        }) {
    settings.set("clientRoom.forceInternet", true);
  }
};

// The studio with its room open to both roads and a passcode, warmed up by
// one viewer of each kind so that what it keeps for the rest of its life
// (the WebRTC stack's sockets and threads) is in its baseline.
struct Studio {
  // `speed`: how many times faster than real time the microphones' file
  // plays (a recording at twenty times real time makes work of its own).
  explicit Studio(double speed = 20) : speed(speed) {
    useLoopbackWebRtc();
    ok = host.until([&] { return host.port != 0; });
    if (!ok) return;
    host.process.write("passcode");
    // The passcode is on and the probe's state and health lines come.
    ok = host.until([&] { return host.passcode.has_value() && !host["admitted"].empty() && host.health.reports > 0; }) &&
         viewersGetIn("warming up", false) && settle();
    baseline = host.health;
  }

  // A viewer with the link on this network and one over the internet join
  // and leave; each within its bound when `bounded`.
  bool viewersGetIn(const std::string& during, bool bounded = true) {
    bool all = true;
    const std::string admittedBefore = host["admitted"];
    {
      LanViewer lan("Lan");
      if (!host.until([&] { return lan.is(LKind::browsing); }, 30)) {
        ADD_FAILURE() << "the viewer on this network never browsed";
        return false;
      }
      const auto start = Clock::now();
      lan.room->joinByLink(host.room, host.passcode);
      lan.found(host.info());
      const bool in = host.until([&] { return lan.connected(); }, bounded ? kSameNetworkSeconds : 90);
      lanSeconds = secondsSince(start);
      EXPECT_TRUE(in) << "the viewer on this network was not admitted " << during << " (state "
                      << static_cast<int>(lan.v().state->kind) << ")";
      all = all && in;
      lan.room->leaveClientRoom();
      // Gone from the room before the next comes (and before this process drops it).
      const bool gone = host.until([&] { return host["admitted"] == admittedBefore; }, 60);
      EXPECT_TRUE(gone) << "the viewer on this network is still in the room after leaving it";
      all = all && gone;
    }
    {
      NetViewer net("Net", realtime.url(), rendezvous.endpoint());
      if (!host.until([&] { return net.is(LKind::browsing); }, 30)) {
        ADD_FAILURE() << "the internet viewer never browsed";
        return false;
      }
      const auto start = Clock::now();
      net.room->joinByLink(host.room, host.passcode);
      const bool in = host.until([&] { return net.connected(); }, bounded ? kInternetSeconds : 90);
      netSeconds = secondsSince(start);
      EXPECT_TRUE(in) << "the internet viewer was not admitted " << during;
      all = all && in;
      net.room->leaveClientRoom();
      const bool gone = host.until([&] { return host["admitted"] == admittedBefore; }, 60);
      EXPECT_TRUE(gone) << "the internet viewer is still in the room after leaving it";
      all = all && gone;
    }
    return all;
  }

  // Waits until nobody is connected and the descriptors have held still
  // for two seconds.
  bool settle(double seconds = 120) {
    int since = host.health.reports;
    int last = -1;
    const bool settled = host.until(
        [&] {
          if (host.health.connections != 0 || host.state["admitted"] != "0" || host.health.fds != last) {
            last = host.health.fds;
            since = host.health.reports;
            return false;
          }
          return host.health.reports - since >= 10;
        },
        seconds);
    EXPECT_TRUE(settled) << "connections " << host.health.connections << ", admitted " << host.state["admitted"]
                         << ", descriptors " << host.health.fds;
    return settled;
  }

  // Records a moment and stops, leaving the recorded session open (it takes
  // viewers' notes until a new one begins), and lets it settle: the files
  // and memory it keeps are in the baseline the attack is measured against.
  bool recordedSession() {
    host.process.write("record");
    if (!host.until([&] { return host["phase"] == "recording"; }, 30)) return false;
    host.until([] { return false; }, 2);
    host.process.write("stop");
    if (!host.until([&] { return host["phase"] == "stopped"; }, 30)) return false;
    host.until([] { return false; }, 3);
    if (!host.freshHealth()) return false;
    baseline.rssKB = host.health.rssKB;
    baseline.fds = host.health.fds;
    return true;
  }

  // Lets the attack run with nobody else in the room, as an attacker who
  // comes first would.
  void attackRuns(double seconds) { host.until([] { return false; }, seconds); }

  // After an attack: the host holds what it held before it (a viewer's
  // WebRTC peer takes a few seconds to wind down).
  void expectBackToBaseline(const std::string& attack) {
    const bool back = host.until(
        [&] { return host.health.connections == baseline.connections && host.health.fds <= baseline.fds; }, 60);
    EXPECT_TRUE(back) << attack << ": connections " << host.health.connections << " (before " << baseline.connections
                      << "), descriptors " << host.health.fds << " (before " << baseline.fds << ")";
  }

  // An attack begins: the host's health is watched from here.
  void attackStarts() { host.resetHealth(); }

  // While an attack runs: the viewers get in, and the host has kept its pace
  // and memory since the attack began.
  void expectServesDuring(const std::string& attack) {
    viewersGetIn("during " + attack);
    ASSERT_TRUE(host.freshHealth());
    std::fprintf(stderr,
                 "%s: same network %.1f s, internet %.1f s, worst stall %.0f ms beyond its wait for a processor (%.0f ms "
                 "read: jobs %.0f ms, processor %.0f ms, waiting for a processor %.0f ms, woken late %.0f ms), longest pass "
                 "%.1f ms of processor, memory +%lld kB, list changes %.1f/s\n",
                 attack.c_str(), lanSeconds, netSeconds, host.health.worstStall, host.health.worstWallStall,
                 host.health.worstWork, host.health.worstCpu, host.health.worstControl, host.health.worstIdle,
                 host.health.worstBusy,
                 static_cast<long long>(host.health.mostRssKB - baseline.rssKB), host.health.shownPerSecond());
    // The operator's loop is late by the wall clock; the time its thread
    // waited for a processor on a crowded machine, or slept on past its
    // wait between passes because the machine woke it late, is not the
    // room's doing.
    EXPECT_LT(host.health.worstStall, kStallMs) << attack << ": the main loop went that long without a turn (ms)";
    // Its own jobs, by the processor time they took, which a crowded machine
    // does not stretch: nothing the attack sends makes one pass that long.
    EXPECT_LT(host.health.worstBusy, kStallMs) << attack << ": one pass of the main loop's jobs took that long (ms)";
    EXPECT_LT(host.health.mostRssKB - baseline.rssKB, kGrowthKB) << attack << ": memory grew that much (kB)";
    // Strangers reach the operator's screen as their place in line, a few
    // reports a second at most, however many they are and whatever they send.
    EXPECT_LE(host.health.shownPerSecond(), kShownPerSecond)
        << attack << ": the room's list changed " << host.health.shown - host.health.shownAtReset << " times";
    const auto record = [&](const std::string& key, double value) {
      ::testing::Test::RecordProperty(attack + "." + key, std::to_string(value));
    };
    record("sameNetworkSeconds", lanSeconds);
    record("internetSeconds", netSeconds);
    record("worstStallMs", host.health.worstStall);
    record("worstWallStallMs", host.health.worstWallStall);
    record("worstControlMs", host.health.worstControl);
    record("worstWokenLateMs", host.health.worstIdle);
    record("longestPassProcessorMs", host.health.worstBusy);
    record("rssGrowthKB", static_cast<double>(host.health.mostRssKB - baseline.rssKB));
  }

  double speed;
  core::testing::TempFolder folder;
  capture::testing::FileDevices devices;
  capture::testing::RealtimeServer realtime;
  capture::testing::RendezvousServer rendezvous;
  testing::HostProbe host{folder.path / "host", std::nullopt,
                          {"--realtime", realtime.url(), "--rendezvous", rendezvous.endpoint(), "--speed",
                           std::to_string(speed)}};
  testing::ProbeHealth baseline;
  bool ok = false;
  double lanSeconds = 0;
  double netSeconds = 0;
};

// ---- Raw clients the attackers use ---------------------------------------------------------

// A connection from `source` admitted with the room's passcode (a viewer
// that misbehaves once it is in); none when the host did not admit it.
struct Admitted {
  std::unique_ptr<SourceClient> session;
  M::Welcome welcome;
};
inline std::optional<Admitted> admitWithPasscode(const std::string& source, std::uint16_t port, const std::string& room,
                                          const std::string& passcode, const base::Uuid& id) {
  Admitted a;
  a.session = std::make_unique<SourceClient>(source, port);
  crypto::ViewerExchange exchange(passcode, room, core::ChannelBinding::lan());
  a.session->send(M{exchange.start()});
  auto reply = a.session->next({M::Kind::pakeReply}, 10'000ms);
  if (!reply) return std::nullopt;
  auto finished = exchange.finish(std::get<core::PakeReply>(reply->value));
  if (!finished) return std::nullopt;
  a.session->send(M{M::PakeConfirm{finished->confirm}});
  a.session->send(M{strangerHello(id, core::Channel::session, room)});
  auto welcome = a.session->next({M::Kind::welcome}, 10'000ms);
  if (!welcome) return std::nullopt;
  a.welcome = std::get<M::Welcome>(welcome->value);
  return a;
}

// Keeps `count` connections from `source`, each having said `hello` with a
// fresh id and nothing since; one the host closes is opened again at once.
inline void silentStrangers(const std::atomic<bool>& stop, std::uint16_t port, int m, int count) {
  std::vector<std::unique_ptr<SourceClient>> open;
  int n = 0;
  while (!stop) {
    std::erase_if(open, [](const auto& c) { return c->closed(0ms); });
    while (static_cast<int>(open.size()) < count && !stop) {
      open.push_back(std::make_unique<SourceClient>(machine(m), port));
      open.back()->send(M{strangerHello(strangerID(m, ++n))});
    }
    std::this_thread::sleep_for(20ms);
  }
}

// One machine on the viewers' own network holding `count` of its addresses
// (neighbour(0) …) in the line, each having said hello with a fresh id and
// nothing since (but, when `answering`, answering whatever the host asks as
// a viewer's app does); one the host closes comes back at once, under a new id.
inline void silentNeighbours(const std::atomic<bool>& stop, std::uint16_t port, int count, bool answering = false) {
  std::vector<std::unique_ptr<SourceClient>> open(static_cast<std::size_t>(count));
  int n = 0;
  while (!stop) {
    for (int i = 0; i < count && !stop; ++i) {
      auto& c = open[static_cast<std::size_t>(i)];
      if (c && !c->closed(0ms)) {
        while (answering && c->next({M::Kind::challenge}, 0ms)) c->send(M{M::Proof{}});
        continue;
      }
      c = std::make_unique<SourceClient>(neighbour(i), port);
      c->send(M{strangerHello(strangerID(9000 + i, ++n))});
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Strangers from two hundred machines in turn (or from the addresses `at`
// gives, the i-th each time), a new one each `every`, each saying hello and
// keeping its connection open, waiting its turn; counted in `hellos` when
// given.
inline void churningStrangers(const std::atomic<bool>& stop, std::uint16_t port, std::chrono::milliseconds every,
                              std::atomic<int>* hellos = nullptr, std::string (*at)(int) = nullptr) {
  std::vector<std::unique_ptr<SourceClient>> open;
  auto next = Clock::now();
  for (int i = 0; !stop; ++i) {
    const int m = i % 200;
    open.push_back(std::make_unique<SourceClient>(at ? at(i) : machine(m), port));
    open.back()->send(M{strangerHello(strangerID(m, i))});
    if (hellos) ++*hellos;
    if (i % 10 == 0) std::erase_if(open, [](const auto& c) { return c->closed(0ms); });
    next += every;
    std::this_thread::sleep_until(next);
  }
}

// A stranger from machine `m` that says hello and then sends renames as
// fast as the host reads them, and comes back when closed.
inline void renamingStranger(const std::atomic<bool>& stop, std::uint16_t port, int m, std::atomic<int>* renames = nullptr) {
  int n = 0;
  while (!stop) {
    SourceClient c(machine(m), port);
    c.send(M{strangerHello(strangerID(m, ++n))});
    while (!stop && !c.closed(0ms)) {
      c.send(M{M::Rename{"Mallory " + std::to_string(++n)}});
      if (renames) ++*renames;
    }
  }
}

// A viewer from machine `m` admitted with the passcode that opens its video
// connection and never reads it; `watching` is set once it has.
inline void unreadVideo(const std::atomic<bool>& stop, std::uint16_t port, const std::string& room,
                 const std::string& passcode, int m, std::atomic<bool>* watching = nullptr) {
  auto viewer = admitWithPasscode(machine(m), port, room, passcode, strangerID(m, 1));
  if (!viewer || !viewer->welcome.videoToken) return;
  auto hello = strangerHello(strangerID(m, 1), core::Channel::video, room);
  hello.videoToken = viewer->welcome.videoToken;
  SourceClient video(machine(m), port, true);
  video.send(M{hello});
  if (watching) *watching = true;
  while (!stop) std::this_thread::sleep_for(50ms);
}

// The statistics of connections the host closed on an attacker, and how
// long each took.
struct Endings {
  std::mutex lock;
  std::vector<double> seconds;
  void add(double s) {
    std::lock_guard guard(lock);
    seconds.push_back(s);
  }
  double worst() {
    std::lock_guard guard(lock);
    double w = 0;
    for (const double s : seconds) w = std::max(w, s);
    return w;
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return seconds.size();
  }
};

}  // namespace corvel::app::testing::hostile
