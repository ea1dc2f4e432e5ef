// Host and viewer as separate processes joining over loopback WebRTC, with
// the loopback realtime service and rendezvous server of this test between
// them: knock, offer and answer, the passcode admission and the live session
// on the data link channel, and the live picture and sound tracks.
#include <gtest/gtest.h>

#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/link/testing/peer_process.h"

namespace corvel::capture {
namespace {

using capture::testing::PeerProcess;
using capture::testing::RealtimeServer;
using capture::testing::RendezvousServer;
using namespace std::chrono_literals;

const std::string kTool = CORVEL_INTERNET_PEER_TOOL;
const std::string kRoom = "RoomAbcdEfgh1234";

std::string lines(const PeerProcess& p) {
  std::string out;
  for (const auto& l : p.seen()) out += l + "\n";
  return out;
}

std::vector<std::string> args(const std::string& mode, const RealtimeServer& realtime,
                              const RendezvousServer& rendezvous, std::vector<std::string> extra) {
  std::vector<std::string> a{kTool, mode, "--realtime", realtime.url(), "--rendezvous", rendezvous.endpoint(),
                             "--room", kRoom};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(InternetTwoProcess, PasscodeAdmissionAndLiveSessionOverADirectPair) {
  RealtimeServer realtime;
  RendezvousServer rendezvous;
  std::mutex m;
  std::string traffic;
  realtime.onBroadcast([&](const std::string&, const std::string& p) {
    std::lock_guard lock(m);
    traffic += p.substr(0, 120) + "\n";
  });
  PeerProcess host(args("host", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(host.waitForPrefix("ready"));
  ASSERT_TRUE(host.waitForPrefix("config relay off"));
  PeerProcess viewer(args("viewer", realtime, rendezvous, {"--passcode", "123456"}));
  ASSERT_TRUE(viewer.waitForPrefix("state connected", 30s)) << lines(viewer) << "host:\n" << lines(host) << "joins " << realtime.joins() << "\n" << traffic;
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

}  // namespace
}  // namespace corvel::capture
