// Host and viewers as separate processes over loopback: admission by
// passcode, by pairing code and as a remembered viewer, live following,
// chat both ways, a download across a cut connection, live video and sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/capture/link/testing/peer_process.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/net/testing/avahi_sandbox.h"
#include "build_paths.h"

namespace corvel::capture {
namespace {

using testing::PeerProcess;
namespace fs = std::filesystem;

const std::string kPeerTool = CORVEL_LINK_PEER_TOOL;
const std::string kTwoProcessRoom = "RoomAbcdEfgh1234";

std::unique_ptr<PeerProcess> startHost(std::vector<std::string> extra, int& port) {
  std::vector<std::string> args{kPeerTool, "host"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto host = std::make_unique<PeerProcess>(args);
  auto line = host->waitForPrefix("port ");
  port = line ? std::stoi(line->substr(5)) : 0;
  return host;
}

std::unique_ptr<PeerProcess> startViewer(int port, const std::string& id, std::vector<std::string> extra) {
  std::vector<std::string> args{kPeerTool, "viewer", "--id", id, "--endpoint", "127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<PeerProcess>(args);
}

TEST(LinkTwoProcess, PasscodeAdmissionLiveFollowingAndChatBothWays) {
  int port = 0;
  auto host = startHost({"--room", kTwoProcessRoom, "--passcode", "123456"}, port);
  ASSERT_GT(port, 0);
  auto viewer = startViewer(port, "11111111-2222-3333-4444-555555555555", {"--room", kTwoProcessRoom, "--passcode", "123456"});
  ASSERT_TRUE(viewer->waitForPrefix("state connected"));
  ASSERT_TRUE(viewer->waitForPrefix("full 0"));
  ASSERT_TRUE(host->waitForPrefix("admitted 1"));

  host->write("word hello");
  host->write("word world");
  // Updates may arrive merged; the viewer's words end up the host's either way.
  EXPECT_TRUE(viewer->waitFor([](const std::string& l) { return l == "words hello world"; }));

  viewer->write("chat hi from the viewer");
  EXPECT_TRUE(host->waitForPrefix("chat Vi: hi from the viewer"));
  EXPECT_TRUE(viewer->waitForPrefix("chat Vi: hi from the viewer"));  // the sender gets it too
  host->write("chat hello from the host");
  EXPECT_TRUE(viewer->waitForPrefix("chat Studio: hello from the host"));

  // A wrong passcode is refused and not retried.
  auto wrong = startViewer(port, "11111111-2222-3333-4444-666666666666", {"--room", kTwoProcessRoom, "--passcode", "654321"});
  EXPECT_TRUE(wrong->waitForPrefix("state refused wrongPasscode"));
  viewer->write("quit");
  wrong->write("quit");
  host->write("quit");
}

// Pairing gives the viewer a key; with it the same viewer comes back
// without a code. Its id alone, from a viewer that lacks the key, gets the
// pairing line like anyone.
TEST(LinkTwoProcess, PairingThenRememberedWithTheKeyAndNotWithTheIdAlone) {
  core::testing::TempFolder folder;
  const std::string keys = (folder.path / "keys.json").string();
  const std::string id = "AAAAAAAA-2222-3333-4444-555555555555";
  int port = 0;
  auto host = startHost({}, port);
  ASSERT_GT(port, 0);
  {
    auto viewer = startViewer(port, id, {"--keys", keys});
    ASSERT_TRUE(viewer->waitForPrefix("state needsCode"));
    auto request = host->waitForPrefix("joinRequest ");
    ASSERT_TRUE(request);
    viewer->write("pair " + request->substr(12));
    ASSERT_TRUE(viewer->waitForPrefix("state connected"));
    viewer->write("quit");
  }
  ASSERT_TRUE(fs::exists(keys));
  EXPECT_EQ(fs::status(keys).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  {
    auto viewer = startViewer(port, id, {"--keys", keys});
    ASSERT_TRUE(viewer->waitForPrefix("state connected"));
    for (const auto& line : viewer->seen()) EXPECT_NE(line.rfind("state needsCode", 0), 0u) << line;
    viewer->write("quit");
  }
  {
    auto impostor = startViewer(port, id, {"--keys", (folder.path / "other.json").string()});
    EXPECT_TRUE(impostor->waitForPrefix("state needsCode"));
    impostor->write("quit");
  }
  host->write("quit");
}

TEST(LinkTwoProcess, ADownloadResumesAcrossACutConnection) {
  core::testing::TempFolder folder;
  const fs::path sessions = folder.path / "sessions";
  const fs::path session = sessions / "2026-01-02 1030";
  fs::create_directories(session);
  core::SessionData data;
  data.title = "Interview";
  core::SessionStore(sessions).save(data, session);
  std::string audio(5 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 7919) >> 3);
  std::ofstream(session / "audio.m4a", std::ios::binary) << audio;
  std::ofstream(session / "mic-1.m4a", std::ios::binary) << "never served";

  int port = 0;
  auto host = startHost({"--sessions", sessions.string()}, port);
  ASSERT_GT(port, 0);
  const fs::path cache = folder.path / "cache";
  // A remembered viewer is simplest to admit again after the cut: pair once.
  const std::string keys = (folder.path / "keys.json").string();
  auto viewer = startViewer(port, "BBBBBBBB-2222-3333-4444-555555555555", {"--keys", keys, "--cache", cache.string()});
  ASSERT_TRUE(viewer->waitForPrefix("state needsCode"));
  auto request = host->waitForPrefix("joinRequest ");
  ASSERT_TRUE(request);
  viewer->write("pair " + request->substr(12));
  ASSERT_TRUE(viewer->waitForPrefix("sessions 1"));

  viewer->write("cutat 1048576");
  viewer->write("download 2026-01-02 1030");
  ASSERT_TRUE(viewer->waitForPrefix("chunk audio.m4a 1048576"));
  ASSERT_TRUE(viewer->waitForPrefix("state reconnecting"));
  ASSERT_TRUE(viewer->waitForPrefix("state connected"));
  // The first chunk after the cut continues where the bytes end.
  auto resumed = viewer->waitFor([](const std::string& l) { return l.rfind("chunk audio.m4a", 0) == 0; });
  ASSERT_TRUE(resumed);
  EXPECT_EQ(*resumed, "chunk audio.m4a 2097152");
  auto done = viewer->waitForPrefix("downloaded ");
  ASSERT_TRUE(done);
  const fs::path got = done->substr(11);
  std::ifstream in(got / "audio.m4a", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bytes == audio);
  EXPECT_TRUE(fs::exists(got / "session.json"));
  EXPECT_FALSE(fs::exists(got / "mic-1.m4a"));
  EXPECT_FALSE(fs::exists(got / "audio.m4a.partial"));
  viewer->write("quit");
  host->write("quit");
}

TEST(LinkTwoProcess, LiveVideoAndSoundOnTheSecondConnection) {
  int port = 0;
  auto host = startHost({"--room", kTwoProcessRoom}, port);
  ASSERT_GT(port, 0);
  auto viewer = startViewer(port, "CCCCCCCC-2222-3333-4444-555555555555", {"--room", kTwoProcessRoom});
  ASSERT_TRUE(viewer->waitForPrefix("state connected"));
  viewer->write("video");
  // Pictures go only to a media connection the host has admitted: a second
  // of pictures at a time until the viewer shows one.
  for (int i = 0; i < 10 && !viewer->sawOrWaitFor("frame ", std::chrono::seconds(1)); ++i) {
    host->write("frames 30");
    ASSERT_TRUE(host->waitForPrefix("frames done"));
  }
  EXPECT_TRUE(viewer->sawOrWaitFor("frame 1280x720"));
  EXPECT_TRUE(viewer->sawOrWaitFor("audio"));
  viewer->write("quit");
  host->write("quit");
}

// The viewer finds the host through the real mDNS daemon by its room hash.
TEST(LinkTwoProcess, TheViewerFindsTheHostByBrowsing) {
  platform::testing::AvahiSandbox sandbox;
  if (!sandbox.ok()) {
    GTEST_SKIP() << "needs Avahi: " << sandbox.error();
  }
  int port = 0;
  auto host = startHost({"--room", kTwoProcessRoom, "--passcode", "000123", "--avahi", "--name", "Studio Mac"}, port);
  ASSERT_GT(port, 0);
  const auto seen = sandbox.browse("_corvel._tcp", "Studio Mac");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].port, port);
  EXPECT_EQ(seen[0].txt.find(kTwoProcessRoom), std::string::npos);  // only the hash is shown
  auto viewer = std::make_unique<PeerProcess>(std::vector<std::string>{
      kPeerTool, "viewer", "--id", "DDDDDDDD-2222-3333-4444-555555555555", "--browse", "--avahi", "--room", kTwoProcessRoom,
      "--passcode", "000123"});
  EXPECT_TRUE(viewer->waitForPrefix("found Studio Mac", std::chrono::seconds(30)));
  EXPECT_TRUE(viewer->waitForPrefix("state connected"));
  viewer->write("quit");
  host->write("quit");
}

}  // namespace
}  // namespace corvel::capture
