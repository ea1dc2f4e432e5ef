// The client room under hostile load, two processes on loopback: the
// recording machine (corvel_room_host_probe: the real application model,
// client room, link host and internet host, with the studio's own timings)
// and, in this process, attackers on raw connections from addresses of their
// own (127.0.1.x, one per machine they play) beside real viewers: one on the
// same network that joins by link with the passcode, one over the internet
// through the test's realtime service and rendezvous server, and, where the
// pairing line is attacked, one that pairs with the code the host shows.
//
// Each attack starts before the viewers and runs while they join. While it
// runs, the same-network viewer is admitted within 10 s and the internet
// viewer within 20 s, the host's main loop is never held more than 100 ms by
// its own work, and its memory grows less than 20 MB; once the attackers
// leave, its connections and descriptors are back where they were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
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
#include "src/core/link/room_lines.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/web_socket_transport.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::app {
namespace client_room_hostile_test {

using LKind = capture::LinkClientState::Kind;
using M = core::LinkMessage;
using capture::testing::SourceClient;
using testing::HostProbe;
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
std::string machine(int i) { return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(2 + i % 200); }

// A viewer id of the attackers' machine `m`, the `n`-th it makes up.
base::Uuid strangerID(int m, int n) {
  char id[40];
  std::snprintf(id, sizeof id, "DDDDDDDD-%04d-4000-8000-%012d", m % 10000, n);
  return *base::Uuid::parse(id);
}

core::Hello strangerHello(const base::Uuid& id, core::Channel channel = core::Channel::session,
                          std::optional<std::string> room = std::nullopt) {
  return core::Hello{id, "Mallory", "Evil Mac", channel, 4, std::move(room)};
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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
void useLoopbackWebRtc() {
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
  Studio() {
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
                 "%s: same network %.1f s, internet %.1f s, worst stall %.0f ms, memory +%lld kB, list changes %.1f/s\n",
                 attack.c_str(), lanSeconds, netSeconds, host.health.worstStall,
                 static_cast<long long>(host.health.mostRssKB - baseline.rssKB), host.health.shownPerSecond());
    EXPECT_LT(host.health.worstStall, kStallMs) << attack << ": the main loop was held that long (ms)";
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
    record("rssGrowthKB", static_cast<double>(host.health.mostRssKB - baseline.rssKB));
  }

  core::testing::TempFolder folder;
  capture::testing::FileDevices devices;
  capture::testing::RealtimeServer realtime;
  capture::testing::RendezvousServer rendezvous;
  HostProbe host{folder.path / "host", std::nullopt,
                 {"--realtime", realtime.url(), "--rendezvous", rendezvous.endpoint()}};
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
std::optional<Admitted> admitWithPasscode(const std::string& source, std::uint16_t port, const std::string& room,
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
void silentStrangers(const std::atomic<bool>& stop, std::uint16_t port, int m, int count) {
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

// A stranger from machine `m` that says hello and then sends renames as
// fast as the host reads them, and comes back when closed.
void renamingStranger(const std::atomic<bool>& stop, std::uint16_t port, int m, std::atomic<int>* renames = nullptr) {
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
void unreadVideo(const std::atomic<bool>& stop, std::uint16_t port, const std::string& room,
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

// ---- Strangers that hold connections -----------------------------------------------------------

// Silent strangers that start first and come back as soon as they are sent
// away, in several shapes: many per address up to the per-address cap
// (sixteen machines of four, as the issue found them), more machines than
// the room takes strangers, and fewer machines trying more than their cap.
TEST(ClientRoomHostile, SilentStrangersThatStartFirstNeitherRefuseNorSlowTheRoom) {
  const struct {
    const char* shape;
    int machines;
    int each;
  } shapes[] = {{"16 machines x 4", 16, 4}, {"100 machines x 1", 100, 1}, {"4 machines x 20", 4, 20}};
  for (const auto& shape : shapes) {
    Studio studio;
    ASSERT_TRUE(studio.ok);
    auto& host = studio.host;
    Attackers attackers;
    studio.attackStarts();
    for (int m = 0; m < shape.machines; ++m) {
      attackers.add([port = host.port, m, each = shape.each](const auto& stop) { silentStrangers(stop, port, m, each); });
    }
    // They hold the room's waiting connections before anyone else comes.
    // (Four from each machine at most; sixty-four in all.)
    const int held = std::min(64, shape.machines * std::min(shape.each, 4));
    ASSERT_TRUE(host.until([&] { return host.health.connections >= held - 2; }, 30))
        << shape.shape << ": " << host.health.connections << " connections";
    studio.attackRuns(10);
    studio.expectServesDuring(shape.shape);
    attackers.end();
    studio.expectBackToBaseline(shape.shape);
  }
}

// Slow-loris: a frame sent a byte a second, before the hello and after it,
// from eight machines that start again whenever they are cut off. Each
// connection is closed at its deadline (10 s) and the room serves meanwhile.
TEST(ClientRoomHostile, AByteASecondKeepsNoConnectionOpenPastItsDeadline) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  Endings beforeHello;
  Endings afterHello;
  studio.attackStarts();
  for (int m = 0; m < 8; ++m) {
    for (const bool saidHello : {false, true}) {
      auto& endings = saidHello ? afterHello : beforeHello;
      attackers.add([&endings, port = host.port, m, saidHello](const std::atomic<bool>& stop) {
        int n = 0;
        while (!stop) {
          SourceClient c(machine(m), port);
          if (saidHello) c.send(M{strangerHello(strangerID(m, ++n))});
          // A hello that never ends: its header promises more than comes.
          core::Bytes frame = core::Framing::encode(M{strangerHello(strangerID(m, ++n))});
          const auto start = Clock::now();
          std::size_t at = 0;
          while (!stop && !c.closed(1000ms)) c.send(core::Bytes{frame[at++ % frame.size()]});
          if (!stop) endings.add(secondsSince(start));
        }
      });
    }
  }
  ASSERT_TRUE(host.until([&] { return host.health.connections >= 16; }, 30));
  studio.expectServesDuring("slow-loris");
  // Every one of them is cut off, the ones that said hello first too.
  EXPECT_TRUE(host.until([&] { return beforeHello.count() >= 8 && afterHello.count() >= 8; }, 60))
      << beforeHello.count() << " cut off before their hello, " << afterHello.count() << " after it";
  attackers.end();
  // The deadline is 10 s; a second for the byte in flight and one for a busy machine.
  EXPECT_LE(beforeHello.worst(), 12.0);
  EXPECT_LE(afterHello.worst(), 12.0);
  RecordProperty("slowLorisWorstSeconds", std::to_string(std::max(beforeHello.worst(), afterHello.worst())));
  studio.expectBackToBaseline("slow-loris");
}

// ---- Strangers that make the host work ------------------------------------------------------------

// Strangers that said hello and then send "rename" frames as fast as the
// host reads them, from four machines, coming back when closed: nothing of
// it reaches the main thread, and the host's memory stays where it was.
TEST(ClientRoomHostile, RenamesBeforeAdmissionReachNeitherTheMainThreadNorTheHeap) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  std::atomic<int> renames{0};
  studio.attackStarts();
  for (int m = 0; m < 4; ++m) {
    attackers.add([&renames, port = host.port, m](const auto& stop) { renamingStranger(stop, port, m, &renames); });
  }
  ASSERT_TRUE(host.until([&] { return renames > 1000; }, 30));
  studio.attackRuns(20);
  studio.expectServesDuring("renames");
  attackers.end();
  studio.expectBackToBaseline("renames");
}

// ---- Admitted viewers that do not read ----------------------------------------------------------

// A viewer admitted with the passcode floods "chatSend" and never reads: it
// is held to a person's pace (the lines the operator sees grow by a burst
// and two a second at most) and its unread echoes do not fill the host.
TEST(ClientRoomHostile, AnAdmittedViewerFloodingTheChatWithoutReadingIsHeldToAPersonsPace) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  std::atomic<bool> in{false};
  std::atomic<int> sent{0};
  Attackers attackers;
  studio.attackStarts();
  attackers.add([&, port = host.port, room = host.room, passcode = *host.passcode](const std::atomic<bool>& stop) {
    auto flooder = admitWithPasscode(machine(0), port, room, passcode, strangerID(0, 1));
    if (!flooder) return;
    in = true;
    const std::string text(400, 'z');
    while (!stop && !flooder->session->closed(0ms)) {
      flooder->session->send(M{M::ChatSend{text + std::to_string(++sent), std::nullopt}});
    }
  });
  ASSERT_TRUE(host.until([&] { return in.load(); }, 30));
  const auto start = Clock::now();
  ASSERT_TRUE(host.until([&] { return sent > 2000; }, 30));
  studio.attackRuns(20);
  studio.expectServesDuring("chat flood");
  const double seconds = secondsSince(start);
  std::size_t fromFlooder = 0;
  for (const auto& line : host.chat) fromFlooder += line.rfind("Mallory|", 0) == 0 ? 1 : 0;
  EXPECT_LE(fromFlooder, 8 + static_cast<std::size_t>(2 * seconds) + 2) << "in " << seconds << " s";
  attackers.end();
  studio.expectBackToBaseline("chat flood");
}

// A viewer admitted with the passcode opens its video connection and never
// reads it while the studio's microphones play (twenty times real time, so
// the sound comes at twenty times its rate): the host keeps a few hundred
// milliseconds of it for that viewer, not all of it.
TEST(ClientRoomHostile, AVideoConnectionThatNeverReadsDoesNotFillTheHost) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  std::atomic<bool> watching{false};
  Attackers attackers;
  attackers.add([&, port = host.port, room = host.room, passcode = *host.passcode](const auto& stop) {
    unreadVideo(stop, port, room, passcode, 0, &watching);
  });
  ASSERT_TRUE(host.until([&] { return watching.load(); }, 30));
  // Long enough for unbounded queues to show: at twenty times real time the
  // sound alone is about a megabyte a second.
  studio.attackStarts();
  host.until([] { return false; }, 30);
  EXPECT_LT(host.health.mostRssKB - studio.baseline.rssKB, kGrowthKB) << "memory grew that much (kB)";
  studio.expectServesDuring("unread video");
  attackers.end();
  studio.expectBackToBaseline("unread video");
}

// ---- The pairing line ---------------------------------------------------------------------------------

// Eight strangers from two clean machines say hello and then nothing; a
// real viewer that pairs behind them is told its place, cannot send a code
// before it is asked, and is asked once each machine's first stranger has
// let its turn pass (30 s each), not after every stranger's.
TEST(ClientRoomHostile, SilentStrangersAheadOfARealViewerLetItBeAskedSoon) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  std::vector<std::unique_ptr<SourceClient>> silent;
  studio.attackStarts();
  for (int m = 0; m < 2; ++m) {
    for (int i = 0; i < 4; ++i) {
      silent.push_back(std::make_unique<SourceClient>(machine(m), host.port));
      silent.back()->send(M{strangerHello(strangerID(m, i))});
    }
  }
  ASSERT_TRUE(host.until([&] { return host["request"] != "-" && host["request"] != ""; }, 20));
  LanViewer pat("Pat");
  ASSERT_TRUE(host.until([&] { return pat.is(LKind::browsing); }, 30));
  const auto arrived = Clock::now();
  pat.found(host.info());
  pat.room->joinClientRoom("Pat", host.info());
  ASSERT_TRUE(host.until([&] { return pat.is(LKind::needsCode); }, 20));
  // Behind them it is told its place, and a code typed now is not sent.
  ASSERT_TRUE(host.until([&] { return pat.v().state->place.has_value(); }, 5));
  EXPECT_GE(*pat.v().state->place, 1);
  pat.room->pair("0000");
  EXPECT_EQ(pat.v().message.get(), core::RoomLines::notYourTurnText("Studio"));
  // Linked viewers and internet viewers are not held up by the line.
  studio.expectServesDuring("silent strangers in the pairing line");
  ASSERT_TRUE(host.until([&] { return host["asking"] == "Pat"; }, 70))
      << "asked only after " << secondsSince(arrived) << " s";
  const double asked = secondsSince(arrived);
  EXPECT_LT(asked, 2 * 30 + 10);
  RecordProperty("askedAfterSeconds", std::to_string(asked));
  ASSERT_TRUE(host.until([&] { return pat.v().state->isAsked(); }, 10));
  EXPECT_FALSE(pat.v().message.get());
  pat.room->pair(host["request"]);
  EXPECT_TRUE(host.until([&] { return pat.connected(); }, 10));
  pat.room->leaveClientRoom();
  silent.clear();
  studio.expectBackToBaseline("silent strangers in the pairing line");
}

// Guessers on eight machines answer every request for a code with a wrong
// one and come back when turned away, so wrong codes wait at the head of
// the line to be counted; a real viewer on another machine that comes while
// they run is asked within seconds and gets in with the code.
TEST(ClientRoomHostile, GuessersHoldingCodesDoNotFreezeTheLineForARealViewer) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  std::atomic<int> wrongCodes{0};
  studio.attackStarts();
  for (int m = 0; m < 8; ++m) {
    attackers.add([&wrongCodes, port = host.port, m](const std::atomic<bool>& stop) {
      int n = 0;
      while (!stop) {
        SourceClient c(machine(m), port);
        c.send(M{strangerHello(strangerID(m, ++n))});
        while (!stop) {
          auto message = c.next({M::Kind::pairRequired, M::Kind::refused}, 200ms);
          if (!message) {
            if (c.closed(0ms)) break;
            continue;
          }
          if (message->kind() == M::Kind::refused) {
            const auto reason = std::get<M::Refused>(message->value).reason;
            if (reason == core::RefuseReason::wrongCode) ++wrongCodes;
            if (reason == core::RefuseReason::tooManyTries) std::this_thread::sleep_for(500ms);
            break;
          }
          const auto& required = std::get<M::PairRequired>(message->value);
          if (!required.waitingForRecording && !required.place) c.send(M{M::Pair{"x", std::nullopt}});
        }
        if (!stop) std::this_thread::sleep_for(20ms);
      }
    });
  }
  // The free codes are used up and the host has begun to space them.
  ASSERT_TRUE(host.until([&] { return host["guessing"] == "1"; }, 60));
  host.until([] { return false; }, 5);
  LanViewer rea("Rea");
  ASSERT_TRUE(host.until([&] { return rea.is(LKind::browsing); }, 30));
  const auto arrived = Clock::now();
  rea.found(host.info());
  rea.room->joinClientRoom("Rea", host.info());
  ASSERT_TRUE(host.until([&] { return host["asking"] == "Rea"; }, kSameNetworkSeconds))
      << "not asked in " << secondsSince(arrived) << " s";
  ASSERT_TRUE(host.until([&] { return rea.v().state->isAsked(); }, 5));
  rea.room->pair(host["request"]);
  EXPECT_TRUE(host.until([&] { return rea.connected(); }, kSameNetworkSeconds));
  RecordProperty("admittedAfterSeconds", std::to_string(secondsSince(arrived)));
  rea.room->leaveClientRoom();
  // Gone before the others come, so that their leaving is told apart from hers.
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "0"; }, 60));
  studio.expectServesDuring("guessers");
  attackers.end();
  studio.expectBackToBaseline("guessers");
}

// ---- All at once ------------------------------------------------------------------------------------

// Silent strangers, slow-loris bytes, renames and an unread video
// connection at once, from their own machines.
TEST(ClientRoomHostile, EveryAttackAtOnceLeavesTheRoomOpen) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  studio.attackStarts();
  for (int m = 0; m < 12; ++m) {
    attackers.add([port = host.port, m](const auto& stop) { silentStrangers(stop, port, m, 4); });
  }
  for (int m = 12; m < 16; ++m) {
    attackers.add([port = host.port, m](const auto& stop) { renamingStranger(stop, port, m); });
  }
  for (int m = 16; m < 20; ++m) {
    attackers.add([port = host.port, m](const std::atomic<bool>& stop) {
      while (!stop) {
        SourceClient c(machine(m), port);
        const auto frame = core::Framing::encode(M{strangerHello(strangerID(m, 1))});
        std::size_t at = 0;
        while (!stop && !c.closed(1000ms)) c.send(core::Bytes{frame[at++ % frame.size()]});
      }
    });
  }
  attackers.add([port = host.port, room = host.room, passcode = *host.passcode](const auto& stop) {
    unreadVideo(stop, port, room, passcode, 20);
  });
  ASSERT_TRUE(host.until([&] { return host.health.connections >= 56; }, 30));
  studio.attackRuns(20);
  studio.expectServesDuring("every attack at once");
  attackers.end();
  studio.expectBackToBaseline("every attack at once");
}

}  // namespace client_room_hostile_test
}  // namespace corvel::app
