// The host as a process of its own against hostile clients in this one, over
// loopback: an id is no key to the room. Wrong pairing codes at full speed are
// spaced and shown to the operator; a hello with an admitted viewer's id but
// no proof changes nothing for that viewer; a video hello with only the id
// gets no picture and knocks nobody's video off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "src/capture/link/testing/peer_process.h"
#include "src/capture/link/testing/raw_client.h"
#include "src/core/link/room_lines.h"
#include "build_paths.h"

namespace corvel::capture {
namespace link_host_hostile_test {

using testing::M;
using testing::PeerProcess;
using testing::RawClient;
using namespace std::chrono_literals;

const std::string kTool = CORVEL_LINK_PEER_TOOL;
const std::string kRoom = "RoomAbcdEfgh1234";

struct Host {
  explicit Host(std::vector<std::string> extra) {
    std::vector<std::string> args{kTool, "host"};
    args.insert(args.end(), extra.begin(), extra.end());
    process = std::make_unique<PeerProcess>(args);
    auto line = process->waitForPrefix("port ");
    port = line ? static_cast<std::uint16_t>(std::stoi(line->substr(5))) : 0;
  }
  std::unique_ptr<PeerProcess> viewer(const std::string& id, std::vector<std::string> extra) const {
    std::vector<std::string> args{kTool, "viewer", "--id", id, "--endpoint", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>(args);
  }
  // The roster's lines for one viewer, asked afresh.
  std::vector<std::string> rosterLines() {
    process->write("roster?");
    std::vector<std::string> out;
    while (auto line = process->waitFor([](const std::string& l) { return l.rfind("viewer ", 0) == 0 || l == "roster done"; })) {
      if (*line == "roster done") break;
      out.push_back(*line);
    }
    return out;
  }
  std::unique_ptr<PeerProcess> process;
  std::uint16_t port = 0;
};

core::Hello hello(const std::string& id, core::Channel channel = core::Channel::session,
                  std::optional<std::string> room = std::nullopt) {
  return core::Hello{*base::Uuid::parse(id), "Mallory", "Evil Mac", channel, 4, std::move(room)};
}

std::optional<core::RefuseReason> refusal(RawClient& c, std::chrono::seconds timeout = 10s) {
  auto r = c.waitMessage(M::Kind::refused, timeout);
  if (!r) return std::nullopt;
  return std::get<M::Refused>(r->value).reason;
}

TEST(LinkHostHostileTwoProcess, WrongPairingCodesAtSpeedAreSpacedShownAndTheRightCodeStillAdmits) {
  // Scaled-down spacing: a second per address, three free wrong codes, then
  // two seconds after the latest one, whoever sends it.
  Host host({"--code-spacing", "1,2,3"});
  ASSERT_GT(host.port, 0);
  base::DispatchQueue queue{"guessers"};
  using Clock = std::chrono::steady_clock;
  // For each guess that came back "wrongCode": when its code was sent and
  // when the answer came (the host checked it in between).
  std::vector<std::pair<Clock::time_point, Clock::time_point>> checked;
  int heldBack = 0;
  const auto start = Clock::now();
  int n = 0;
  while (Clock::now() - start < 7s) {
    // A fresh stranger for every guess, as fast as the host answers.
    char id[40];
    std::snprintf(id, sizeof id, "EEEEEEEE-0000-4000-8000-%012d", ++n);
    RawClient c(queue, host.port);
    c.send(M{hello(id)});
    auto first = c.waitFor({M::Kind::pairRequired, M::Kind::refused});
    ASSERT_TRUE(first) << "guess " << n;
    auto sent = Clock::now();
    if (first->kind() == M::Kind::pairRequired) {
      sent = Clock::now();
      c.send(M{M::Pair{"x", std::nullopt}});  // never a code
      first = c.waitMessage(M::Kind::refused);
      ASSERT_TRUE(first);
    }
    const auto reason = std::get<M::Refused>(first->value).reason;
    if (reason == core::RefuseReason::wrongCode) {
      checked.emplace_back(sent, Clock::now());
    } else {
      ASSERT_EQ(reason, core::RefuseReason::tooManyTries);
      ++heldBack;
    }
  }
  // Three codes are checked at once; after them, one per two seconds.
  ASSERT_GE(checked.size(), 4u);
  EXPECT_LE(checked.size(), 3u + 7 / 2 + 1);
  for (std::size_t i = 3; i < checked.size(); ++i) {
    EXPECT_GE(checked[i].second - checked[i - 1].first, 2s) << "wrong code " << i;
  }
  EXPECT_GT(heldBack, 20);  // the rest were turned away unchecked
  EXPECT_TRUE(host.process->sawOrWaitFor("guessing " + std::string(core::RoomLines::codeGuessingText)));

  // Once the spacing has passed, a person who reads the code gets in.
  std::this_thread::sleep_for(2500ms);
  auto viewer = host.viewer("EEEEEEEE-1111-4000-8000-000000000001", {});
  ASSERT_TRUE(viewer->waitForPrefix("state needsCode", 40s));
  // The guessers' requests came first; the viewer's is the last.
  std::optional<std::string> code;
  while (auto request = host.process->waitForPrefix("joinRequest ", 3s)) code = request->substr(12);
  ASSERT_TRUE(code);
  viewer->write("pair " + *code);
  EXPECT_TRUE(viewer->waitForPrefix("state connected"));
  viewer->write("quit");
  host.process->write("quit");
}

TEST(LinkHostHostileTwoProcess, AnUnprovenHelloWithAnAdmittedIdChangesNothingForThatViewer) {
  Host host({"--room", kRoom});
  ASSERT_GT(host.port, 0);
  const std::string id = "AAAAAAAA-0000-4000-8000-000000000001";
  auto viewer = host.viewer(id, {"--room", kRoom, "--name", "Ada"});
  ASSERT_TRUE(viewer->waitForPrefix("state connected"));
  ASSERT_TRUE(host.process->waitForPrefix("admitted 1"));
  base::DispatchQueue queue{"impostor"};
  // Without the link (the pairing line), and with the room but no passcode proof.
  const std::vector<std::optional<std::string>> rooms = {std::nullopt, kRoom};
  for (const auto& room : rooms) {
    RawClient impostor(queue, host.port);
    impostor.send(M{hello(id, core::Channel::session, room)});
    EXPECT_TRUE(refusal(impostor)) << room.value_or("no room");
    EXPECT_FALSE(impostor.waitMessage(M::Kind::welcome, 0s));
    EXPECT_FALSE(impostor.waitMessage(M::Kind::pairRequired, 0s));
    const auto lines = host.rosterLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "viewer " + id + " Ada connected");
  }
  // The admitted viewer's connection was never touched: it still follows the room.
  host.process->write("word still");
  EXPECT_TRUE(viewer->waitFor([](const std::string& l) { return l == "words still"; }));
  for (const auto& l : viewer->seen()) EXPECT_EQ(l.find("reconnecting"), std::string::npos) << l;
  viewer->write("chat hi");
  EXPECT_TRUE(host.process->waitForPrefix("chat Ada: hi"));
  viewer->write("quit");
  host.process->write("quit");
}

TEST(LinkHostHostileTwoProcess, AVideoHelloWithOnlyTheIdGetsNoPictureAndKnocksNoVideoOff) {
  Host host({"--room", kRoom});
  ASSERT_GT(host.port, 0);
  const std::string id = "CCCCCCCC-0000-4000-8000-000000000001";
  auto viewer = host.viewer(id, {"--room", kRoom});
  ASSERT_TRUE(viewer->waitForPrefix("state connected"));
  viewer->write("video");
  for (int i = 0; i < 10 && !viewer->sawOrWaitFor("frame ", 1s); ++i) {
    host.process->write("frames 30");
    ASSERT_TRUE(host.process->waitForPrefix("frames done"));
  }
  ASSERT_TRUE(viewer->sawOrWaitFor("frame 1280x720"));

  base::DispatchQueue queue{"eavesdropper"};
  // The id alone, and the id with a made-up token.
  std::vector<core::Hello> tries{hello(id, core::Channel::video, kRoom), hello(id, core::Channel::video, kRoom)};
  tries[1].videoToken = core::Bytes(32, 7);
  std::vector<std::unique_ptr<RawClient>> eavesdroppers;
  for (const auto& h : tries) {
    eavesdroppers.push_back(std::make_unique<RawClient>(queue, host.port));
    auto& e = *eavesdroppers.back();
    e.send(M{h});
    // Picture and sound go out meanwhile (sound to every media connection at once).
    host.process->write("frames 30");
    ASSERT_TRUE(host.process->waitForPrefix("frames done"));
    EXPECT_TRUE(e.waitClosed());
    EXPECT_EQ(e.received(), 0u);
  }
  const auto framesNow = [&] {
    viewer->write("frames?");
    auto line = viewer->waitForPrefix("frames ");
    return line ? std::stoi(line->substr(7)) : -1;
  };
  const int before = framesNow();
  host.process->write("frames 30");
  ASSERT_TRUE(host.process->waitForPrefix("frames done"));
  int after = framesNow();
  for (int i = 0; i < 10 && after <= before; ++i) {
    host.process->write("frames 30");
    ASSERT_TRUE(host.process->waitForPrefix("frames done"));
    after = framesNow();
  }
  EXPECT_GT(after, before);  // the admitted viewer's video kept flowing
  viewer->write("quit");
  host.process->write("quit");
}

}  // namespace link_host_hostile_test
}  // namespace corvel::capture
