// Host and viewer as separate processes joining over loopback WebRTC, with
// the loopback realtime service and rendezvous server of this test between
// them: knock, offer and answer, the passcode admission and the live session
// on the data link channel, and the live picture and sound tracks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "src/core/internet/signal.h"

#include "src/capture/internet/testing/coturn.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/link/testing/peer_process.h"
#include "build_paths.h"

namespace corvel::capture {
namespace internet_two_process_test {

using capture::testing::Coturn;
using capture::testing::PeerProcess;
using capture::testing::RealtimeServer;
using capture::testing::RendezvousServer;
using namespace std::chrono_literals;

const std::string kTool = CORVEL_INTERNET_PEER_TOOL;
const std::string kTwoProcessRoom = "RoomAbcdEfgh1234";

std::string lines(const PeerProcess& p) {
  std::string out;
  for (const auto& l : p.seen()) out += l + "\n";
  return out;
}

std::vector<std::string> args(const std::string& mode, const RealtimeServer& realtime,
                              const RendezvousServer& rendezvous, std::vector<std::string> extra) {
  std::vector<std::string> a{kTool, mode, "--realtime", realtime.url(), "--rendezvous", rendezvous.endpoint(),
                             "--room", kTwoProcessRoom};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(InternetTwoProcess, PasscodeAdmissionAndLiveSessionOverADirectPair) {
  // Declared before the server: its thread calls the observer until the
  // server is gone.
  std::mutex m;
  std::string traffic;
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  realtime.onBroadcast([&](const std::string&, const std::string& p) {
    std::lock_guard lock(m);
    traffic += p.substr(0, 120) + "\n";
  });
  // The server's thread adds to the traffic whenever a member broadcasts,
  // before and after a join fails: a failure message reads it under the lock.
  const auto trafficSoFar = [&] {
    std::lock_guard lock(m);
    return traffic;
  };
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  ASSERT_TRUE(host.waitForPrefix("config relay off"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(viewer.waitForPrefix("state connected", 30s)) << lines(viewer) << "host:\n" << lines(host) << "joins " << realtime.joins() << "\n" << trafficSoFar();
  ASSERT_TRUE(viewer.waitForPrefix("full 0"));
  ASSERT_TRUE(host.waitForPrefix("admitted 1"));

  host.write("word hello");
  host.write("word world");
  EXPECT_TRUE(viewer.waitFor([](const std::string& l) { return l == "words hello world"; }));

  host.write("relay?");
  EXPECT_TRUE(host.waitForPrefix("peers 1"));
  EXPECT_TRUE(host.waitForPrefix("relay no"));

  viewer.write("quit");
  host.write("quit");
}

TEST(InternetTwoProcess, LivePictureAndSoundTracksReachAWatchingViewer) {
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  PeerProcess host(args("host", realtime, rendezvous, {}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {}));
  ASSERT_TRUE(viewer.waitForPrefix("state connected", 30s)) << lines(viewer);
  viewer.write("video");
  host.write("frames 90");
  EXPECT_TRUE(viewer.waitForPrefix("frame 1280x720", 30s)) << lines(viewer);
  EXPECT_TRUE(viewer.sawOrWaitFor("audio", 30s));
  viewer.write("quit");
  host.write("quit");
}

TEST(InternetTwoProcess, WrongPasscodeIsRefusedOverTheDataChannel) {
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "654321"}));
  EXPECT_TRUE(viewer.waitForPrefix("state refused wrongPasscode", 40s));
  viewer.write("quit");
  host.write("quit");
}

// Both ends allowed relayed candidates only, through coturn on loopback:
// the same join, and the selected pair is relayed.
TEST(InternetTwoProcess, JoinThroughTheTurnRelayUsesARelayedPair) {
  Coturn turn;
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  rendezvous.answer(200, RendezvousServer::turnAnswer(turn.url(), Coturn::user, Coturn::password, true));
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456", "--relay-only"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  ASSERT_TRUE(host.waitForPrefix("config relay on"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456", "--relay-only"}));
  ASSERT_TRUE(viewer.waitForPrefix("state connected", 40s)) << lines(viewer);
  ASSERT_TRUE(viewer.waitForPrefix("full 0"));
  host.write("word relayed");
  EXPECT_TRUE(viewer.waitFor([](const std::string& l) { return l == "words relayed"; }));
  host.write("relay?");
  EXPECT_TRUE(host.waitForPrefix("peers 1"));
  EXPECT_TRUE(host.waitForPrefix("relay yes"));
  viewer.write("quit");
  host.write("quit");
}

// Both ends relay-only while coturn refuses the allocation (credentials it
// does not know) and the rendezvous server says the relay is off: the viewer
// gives up with relayOff instead of knocking forever.
TEST(InternetTwoProcess, ARefusedRelayAllocationWithTheRelayOffEndsTheJoin) {
  Coturn turn;
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  rendezvous.answer(200, RendezvousServer::turnAnswer(turn.url(), Coturn::user, "not-the-password", false));
  PeerProcess host(args("host", realtime, rendezvous, {"--relay-only"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--relay-only"}));
  EXPECT_TRUE(viewer.waitForPrefix("problem relayOff", 60s)) << lines(viewer);
  viewer.write("quit");
  host.write("quit");
}

// The realtime service drops the first joins of the viewer's socket: it
// reconnects after the backoff and the join goes through.
TEST(InternetTwoProcess, TheViewerRejoinsAfterTheServiceDropsItMidJoin) {
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  PeerProcess host(args("host", realtime, rendezvous, {}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  ASSERT_TRUE(host.waitForPrefix("config relay off"));
  const int before = realtime.joins();
  realtime.dropJoins(2);
  PeerProcess viewer(args("viewer", realtime, rendezvous, {}));
  ASSERT_TRUE(viewer.waitForPrefix("state connected", 40s)) << lines(viewer);
  EXPECT_GE(realtime.joins(), before + 3);
  viewer.write("quit");
  host.write("quit");
}

// The rendezvous server fails (status 500, then no answer within its time):
// both ends fall back to STUN only, and a direct pair still joins.
TEST(InternetTwoProcess, AFailingRendezvousServerFallsBackToStunOnly) {
  for (const double delay : {0.0, 7.0}) {
    RealtimeServer realtime;
    RendezvousServer rendezvous;
    rendezvous.answer(delay > 0 ? 200 : 500, R"({"iceServers":[],"relay":true,"warn":false})", delay);
    PeerProcess host(args("host", realtime, rendezvous, {}));
    ASSERT_TRUE(host.waitForPrefix("ready"));
    ASSERT_TRUE(host.waitForPrefix("config relay off", 20s)) << "delay " << delay;
    PeerProcess viewer(args("viewer", realtime, rendezvous, {}));
    ASSERT_TRUE(viewer.waitForPrefix("state connected", 40s)) << lines(viewer);
    viewer.write("quit");
    host.write("quit");
  }
}

// Anyone on the room's channel can post a refusal (or a bye) to the
// viewer's knock; unauthenticated, it does not end the join.
TEST(InternetTwoProcess, AForgedRefusalDoesNotEndTheJoin) {
  // Declared before the server: its thread calls the observer until the
  // server is gone.
  std::atomic<int> forged{0};
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  ASSERT_TRUE(host.waitForPrefix("config relay off"));
  realtime.onBroadcast([&](const std::string& topic, const std::string& payload) {
    auto signal = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    if (!signal || signal->kind != core::Signal::Kind::knock) return;
    const auto forger = base::Uuid::random();
    for (auto reason : {core::RefuseReason::wrongPasscode, core::RefuseReason::tooManyTries}) {
      core::Signal refusal(core::Signal::Kind::refused, forger, signal->from, core::Signal::version, std::nullopt, std::nullopt, reason);
      const auto bytes = refusal.encoded();
      realtime.post(topic, "signal", std::string(bytes.begin(), bytes.end()));
    }
    ++forged;
  });
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(viewer.waitForPrefix("state connected", 40s))
      << "viewer:\n" << lines(viewer) << "host:\n" << lines(host) << "forged refusals " << forged.load();
  EXPECT_GE(forged.load(), 1);
  EXPECT_TRUE(host.waitForPrefix("admitted 1"));
  for (const auto& l : viewer.seen()) EXPECT_EQ(l.find("refused"), std::string::npos) << l;
  viewer.write("quit");
  host.write("quit");
}

// Anyone on the room's channel can say bye in another's name: here a bye
// follows every offer (in the viewer's name, to the host, which has the
// viewer's peer by then) or every answer (in the host's name, to the viewer,
// which is trying that host by then). Unsealed, neither ends the attempt:
// the viewer joins as if nobody had spoken.
TEST(InternetTwoProcess, AForgedByeEndsNoJoinOnEitherEnd) {
  struct Case {
    const char* what;
    core::Signal::Kind after;  // the signal each forged bye follows
  };
  for (const Case& c : {Case{"in the viewer's name after each offer", core::Signal::Kind::offer},
                        Case{"in the host's name after each answer", core::Signal::Kind::answer}}) {
    SCOPED_TRACE(c.what);
    // Declared before the server: its thread calls the observer until the
    // server is gone.
    std::atomic<int> forged{0};
    RealtimeServer realtime;
    RendezvousServer rendezvous;
    PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
    ASSERT_TRUE(host.waitForPrefix("ready"));
    ASSERT_TRUE(host.waitForPrefix("config relay off"));
    realtime.onBroadcast([&](const std::string& topic, const std::string& payload) {
      auto signal = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      if (!signal || signal->kind != c.after || !signal->to) return;
      // In the name of the one the signal went to, back to its sender.
      const core::Signal bye(core::Signal::Kind::bye, *signal->to, signal->from);
      const auto bytes = bye.encoded();
      realtime.post(topic, "signal", std::string(bytes.begin(), bytes.end()));
      ++forged;
    });
    PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456"}));
    EXPECT_TRUE(viewer.waitForPrefix("state connected", 40s)) << lines(viewer);
    EXPECT_GE(forged.load(), 1);
    EXPECT_TRUE(host.waitForPrefix("admitted 1"));
    viewer.write("quit");
    host.write("quit");
    realtime.onBroadcast(nullptr);
  }
}

// A rogue on the room's channel answers the knock, connects, and refuses the
// viewer on the session channel before any passcode proof. Unauthenticated,
// that refusal only fails its own offer: the viewer keeps knocking and joins
// the real host, which comes up only after the rogue has been turned down.
TEST(InternetTwoProcess, ARefusalBeforeThePasscodeProofDoesNotEndTheJoin) {
  // Declared before the server: its thread calls the observer until the
  // server is gone.
  std::mutex m;
  std::condition_variable turnedDown;
  bool rogueTurnedDown = false;
  std::optional<base::Uuid> viewerID;
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  realtime.onBroadcast([&](const std::string&, const std::string& payload) {
    auto signal = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    if (!signal) return;
    std::lock_guard lock(m);
    if (signal->kind == core::Signal::Kind::knock) viewerID = signal->from;
    // The viewer's bye to the one host that answered: it gave that host up.
    if (signal->kind == core::Signal::Kind::bye && signal->to && viewerID && signal->from == *viewerID) {
      rogueTurnedDown = true;
      turnedDown.notify_all();
    }
  });
  PeerProcess rogue(args("host", realtime, rendezvous, {"--passcode", "123456", "--link-room", "RoomZyxwVuts9876"}));
  ASSERT_TRUE(rogue.waitForPrefix("ready"));
  ASSERT_TRUE(rogue.waitForPrefix("config relay off"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456"}));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(turnedDown.wait_for(lock, 30s, [&] { return rogueTurnedDown; })) << lines(viewer);
  }
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  EXPECT_TRUE(viewer.waitForPrefix("state connected", 60s)) << lines(viewer);
  EXPECT_TRUE(host.waitForPrefix("admitted 1"));
  for (const auto& l : viewer.seen()) EXPECT_EQ(l.find("refused"), std::string::npos) << l;
  viewer.write("quit");
  host.write("quit");
  rogue.write("quit");
}

// A rogue on the room's channel answers the knock of a viewer that watches
// live from before it joined, connects, and sends its picture and sound, but
// cannot prove the passcode. The viewer shows and plays none of it (the real
// host's picture and sound reach a watching viewer: the test above).
TEST(InternetTwoProcess, ARogueThatCannotProveThePasscodeIsNeitherSeenNorHeard) {
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  PeerProcess rogue(args("rogue", realtime, rendezvous, {}));
  ASSERT_TRUE(rogue.waitForPrefix("ready"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456", "--watch"}));
  // The rogue's session channel is up and the passcode exchange has begun.
  ASSERT_TRUE(viewer.waitForPrefix("session bytes", 30s)) << lines(viewer);
  ASSERT_TRUE(rogue.waitForPrefix("media on", 30s)) << lines(rogue);
  rogue.write("frames 150");
  ASSERT_TRUE(rogue.waitForPrefix("frames done", 30s));
  EXPECT_FALSE(viewer.sawOrWaitFor("frame ", 3s)) << lines(viewer);
  EXPECT_FALSE(viewer.sawOrWaitFor("audio", 0s)) << lines(viewer);
  EXPECT_FALSE(viewer.sawOrWaitFor("state connected", 0s));
  viewer.write("quit");
  rogue.write("quit");
}

// The description's certificate fingerprint changed on the signalling path,
// as by someone who puts itself in the middle with certificates of its own:
// the viewer finds the host's DTLS certificate is another than its offer
// named, the host takes no answer its knocker did not sign, and neither end
// gets as far as the passcode exchange. Passed on unchanged, the
// same relay lets the join through.
std::string withFingerprintChanged(std::string sdp) {
  for (auto at = sdp.find("a=fingerprint:sha-256 "); at != std::string::npos;
       at = sdp.find("a=fingerprint:sha-256 ", at + 1)) {
    char& digit = sdp[at + 22];
    digit = digit == '0' ? '1' : '0';
  }
  return sdp;
}

TEST(InternetTwoProcess, AFingerprintRewrittenOnTheWayFailsTheJoinOnBothEndsBeforeThePasscodeExchange) {
  // The viewer checks the host's certificate against the offer it took; the
  // host never takes an answer the knocker did not sign, so a rewritten
  // answer is set aside before any certificate is shown.
  struct Case {
    std::optional<core::Signal::Kind> rewritten;
    bool hostNotices;
    std::string notice;
  };
  const Case cases[] = {
      {std::nullopt, false, ""},
      {core::Signal::Kind::offer, false, "log webrtc: The remote DTLS certificate (sha-256 "},
      {core::Signal::Kind::answer, true, "log internet-host: Ignored a signal in an internet viewer's name that it didn't sign."}};
  for (const auto& c : cases) {
    // Declared before the server: its thread calls the rewriter until the
    // server is gone.
    std::atomic<int> rewrites{0};
    std::atomic<int> sealed{0};
    RealtimeServer realtime;
    RendezvousServer rendezvous;
    realtime.rewrite([&](const std::string&, const std::string& payload) {
      auto signal = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      if (!signal) return payload;
      if (signal->mac) ++sealed;  // only pairs that finished the exchange seal
      if (!c.rewritten || signal->kind != *c.rewritten || !signal->sdp) return payload;
      signal->sdp = withFingerprintChanged(*signal->sdp);
      ++rewrites;
      const auto bytes = signal->encoded();
      return std::string(bytes.begin(), bytes.end());
    });
    PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
    ASSERT_TRUE(host.waitForPrefix("ready"));
    ASSERT_TRUE(host.waitForPrefix("config relay off"));
    PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456"}));
    if (!c.rewritten) {
      EXPECT_TRUE(viewer.waitForPrefix("state connected", 40s)) << lines(viewer);
      EXPECT_TRUE(host.waitForPrefix("admitted 1"));
    } else {
      PeerProcess& notices = c.hostNotices ? host : viewer;
      auto log = notices.waitForPrefix(c.notice, 40s);
      ASSERT_TRUE(log) << "viewer:\n" << lines(viewer) << "host:\n" << lines(host);
      // Both values are named: the certificate's and the description's.
      if (!c.hostNotices) {
        EXPECT_NE(log->find(") does not match the fingerprint of the remote session description (sha-256 "),
                  std::string::npos)
            << *log;
      }
      EXPECT_FALSE(viewer.sawOrWaitFor("state connected", 5s)) << lines(viewer);
      EXPECT_FALSE(host.sawOrWaitFor("admitted 1", 0s));
      // The viewer that saw the false fingerprint never opened its session
      // channel: no passcode exchange left it.
      if (!c.hostNotices) {
        EXPECT_FALSE(viewer.sawOrWaitFor("session bytes", 0s));
      }
      EXPECT_GT(rewrites.load(), 0);
      EXPECT_EQ(sealed.load(), 0);
    }
    viewer.write("quit");
    host.write("quit");
  }
}

// A bare link (no passcode) to a room that has one: the host's refusal comes
// before any proof, yet the viewer is asked for the passcode, and with it joins.
TEST(InternetTwoProcess, ABareLinkAsksForThePasscodeAndThenJoins) {
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  ASSERT_TRUE(host.waitForPrefix("config relay off"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {}));
  ASSERT_TRUE(viewer.waitForPrefix("state refused passcodeRequired", 40s)) << lines(viewer);
  viewer.write("passcode 123456");
  EXPECT_TRUE(viewer.waitForPrefix("state connected", 40s)) << lines(viewer);
  EXPECT_TRUE(host.waitForPrefix("admitted 1"));
  viewer.write("quit");
  host.write("quit");
}

// A busy passcode line, told before any proof: the viewer shows the busy line
// and is not sent away.
TEST(InternetTwoProcess, ABusyPasscodeLineBeforeTheProofShowsTheBusyLineAndEndsNothing) {
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456", "--passcode-spacing", "600", "--line-wait", "1"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  ASSERT_TRUE(host.waitForPrefix("config relay off"));
  {
    // One wrong passcode: the next prover waits ten minutes in the line.
    PeerProcess wrong(args("viewer", realtime, rendezvous, {"--passcode", "654321"}));
    ASSERT_TRUE(wrong.waitForPrefix("state refused wrongPasscode", 60s)) << lines(wrong) << "host:\n" << lines(host);
    wrong.write("quit");
  }
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456"}));
  EXPECT_TRUE(viewer.waitForPrefix("state passcodeLineBusy", 60s)) << lines(viewer) << "host:\n" << lines(host);
  std::this_thread::sleep_for(3s);
  for (const auto& l : viewer.seen()) EXPECT_EQ(l.find("state refused"), std::string::npos) << l;
  viewer.write("quit");
  host.write("quit");
}

}  // namespace internet_two_process_test
}  // namespace corvel::capture
