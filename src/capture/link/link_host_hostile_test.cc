// The host as a process of its own against hostile clients in this one, over
// loopback: an id is no key to the room. Wrong pairing codes at full speed are
// spaced and shown to the operator, and a real viewer still gets in while
// guessers on other machines run; a hello with an admitted or waiting
// viewer's id but no proof changes nothing for that viewer; silent strangers
// hold no seat and do not stay; a video hello with only the id gets no
// picture and knocks nobody's video off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "src/capture/link/testing/peer_process.h"
#include "src/capture/link/testing/raw_client.h"
#include "src/capture/link/testing/source_client.h"
#include "src/core/link/room_lines.h"
#include "build_paths.h"

namespace corvel::capture {
namespace link_host_hostile_test {

using testing::M;
using testing::PeerProcess;
using testing::RawClient;
using testing::SourceClient;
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
  return core::Hello{*base::Uuid::parse(id), "Mallory", "Evil Mac", channel, core::LinkMessage::protocolVersion, std::move(room)};
}

// The code the host shows for the viewer of that name, from its next request.
std::optional<std::string> codeFor(PeerProcess& host, const std::string& name, std::chrono::seconds timeout = 20s) {
  auto line = host.waitForPrefix("asked " + name + " ", timeout);
  if (!line) return std::nullopt;
  return line->substr(line->rfind(' ') + 1);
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

// Strangers that say hello on the pairing path and then nothing: from one
// address only a few are let in, none holds a seat (a viewer with the link is
// admitted past them), and each gives up its turn once it has had its time
// to answer, so a real viewer that pairs behind them gets in; they wait on,
// admitted to nothing.
TEST(LinkHostHostileTwoProcess, SilentStrangersHoldNoSeatAndGiveUpTheirTurnsInTime) {
  Host host({"--room", kRoom, "--code-timeout", "1"});
  ASSERT_GT(host.port, 0);
  std::vector<std::unique_ptr<SourceClient>> silent;
  int n = 0;
  const auto stranger = [&](const std::string& source) {
    char id[40];
    std::snprintf(id, sizeof id, "DDDDDDDD-0000-4000-8000-%012d", ++n);
    silent.push_back(std::make_unique<SourceClient>(source, host.port));
    silent.back()->send(M{hello(id)});
  };
  for (int i = 0; i < 8; ++i) stranger("127.0.0.2");
  int inLine = 0;
  for (auto& c : silent) {
    if (c->next({M::Kind::pairRequired}, 5000ms)) ++inLine;
  }
  EXPECT_EQ(inLine, 4);  // one address holds a few places, not the room
  for (int i = 3; i < 7; ++i) stranger("127.0.0.1" + std::to_string(i));
  for (std::size_t i = 8; i < silent.size(); ++i) ASSERT_TRUE(silent[i]->next({M::Kind::pairRequired}, 5000ms)) << i;

  // Eight strangers wait, unadmitted: a viewer with the link takes a seat.
  auto linked = host.viewer("DDDDDDDD-1111-4000-8000-000000000001", {"--room", kRoom, "--name", "Lin"});
  EXPECT_TRUE(linked->waitForPrefix("state connected", 20s));
  // A real viewer pairing behind them is asked once they have had their time.
  auto pairing = host.viewer("DDDDDDDD-1111-4000-8000-000000000002", {"--name", "Pat"});
  ASSERT_TRUE(pairing->waitForPrefix("state needsCode", 20s));
  auto code = codeFor(*host.process, "Pat", 40s);
  ASSERT_TRUE(code);
  pairing->write("pair " + *code);
  EXPECT_TRUE(pairing->waitForPrefix("state connected"));
  for (std::size_t i = 0; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->next({M::Kind::welcome}, 0ms)) << i;
  linked->write("quit");
  pairing->write("quit");
  host.process->write("quit");
}

TEST(LinkHostHostileTwoProcess, AnUnprovenHelloWithAWaitingIdChangesNothingForThatViewer) {
  Host host({});
  ASSERT_GT(host.port, 0);
  const std::string id = "BBBBBBBB-0000-4000-8000-000000000001";
  auto viewer = host.viewer(id, {"--name", "Ada"});
  ASSERT_TRUE(viewer->waitForPrefix("state needsCode"));
  auto code = codeFor(*host.process, "Ada");
  ASSERT_TRUE(code);
  base::DispatchQueue queue{"impostor"};
  RawClient impostor(queue, host.port);
  impostor.send(M{hello(id)});
  EXPECT_EQ(refusal(impostor), core::RefuseReason::cancelled);
  const auto lines = host.rosterLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "viewer " + id + " Ada connected");
  // The waiting viewer's connection was never touched: its code still admits it.
  viewer->write("pair " + *code);
  EXPECT_TRUE(viewer->waitForPrefix("state connected"));
  for (const auto& l : viewer->seen()) EXPECT_EQ(l.find("reconnecting"), std::string::npos) << l;
  viewer->write("quit");
  host.process->write("quit");
}

// Guessers on eight machines try wrong codes as fast as the host lets them,
// each answering every request for a code and trying again when turned away.
// With the spacing scaled down (0.5 s per address, 8 free codes, then 12 s
// after the latest), once every guesser has used its free code and a
// guesser's wrong code holds the head of the line, a real viewer on another
// machine is admitted within half that interval (as with the real 120 s
// within a minute), and the guessers still get no more codes checked than
// the spacing allows.
TEST(LinkHostHostileTwoProcess, ARealViewerGetsInWhileGuessersRun) {
  Host host({"--code-spacing", "0.5,12,8"});
  ASSERT_GT(host.port, 0);
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  std::atomic<int> wrongCodes{0};
  std::atomic<int> guesses{0};
  std::vector<std::thread> guessers;
  // Stopped and joined however the test ends.
  const auto stopGuessers = [&] {
    stop = true;
    for (auto& t : guessers) {
      if (t.joinable()) t.join();
    }
  };
  std::shared_ptr<void> joinAtEnd(nullptr, [&](void*) { stopGuessers(); });
  for (int g = 0; g < 8; ++g) {
    guessers.emplace_back([&, g] {
      int n = 0;
      while (!stop) {
        char id[40];
        std::snprintf(id, sizeof id, "EEEEEEEE-%04d-4000-8000-%012d", g, ++n);
        SourceClient c("127.0.0." + std::to_string(20 + g), host.port);
        c.send(M{hello(id)});
        while (!stop) {
          auto m = c.next({M::Kind::pairRequired, M::Kind::refused}, 200ms);
          if (!m) {
            if (c.closed(0ms)) break;
            continue;
          }
          if (m->kind() == M::Kind::refused) {
            const auto reason = std::get<M::Refused>(m->value).reason;
            if (reason == core::RefuseReason::wrongCode) ++wrongCodes;
            if (reason == core::RefuseReason::tooManyTries) std::this_thread::sleep_for(200ms);
            break;
          }
          ++guesses;
          c.send(M{M::Pair{"x", std::nullopt}});  // never a code
        }
        if (!stop) std::this_thread::sleep_for(20ms);
      }
    });
  }
  // The free codes are gone and the host is spacing the rest.
  ASSERT_TRUE(host.process->waitForPrefix("guessing " + std::string(core::RoomLines::codeGuessingText), 30s));
  const auto crowdedAt = Clock::now();
  // The guessers come back as their own spacing ends, and the next wrong
  // code waits at the head of the line.
  std::this_thread::sleep_for(14s);

  const auto arrived = Clock::now();
  auto viewer = host.viewer("EEEEEEEE-1111-4000-8000-000000000001", {"--name", "Rea"});
  auto code = codeFor(*host.process, "Rea", 10s);
  ASSERT_TRUE(code) << "the real viewer was never asked for its code";
  viewer->write("pair " + *code);
  EXPECT_TRUE(viewer->waitForPrefix("state connected", 10s));
  const auto waited = Clock::now() - arrived;
  EXPECT_LT(waited, 6s);
  RecordProperty("realViewerWaitSeconds", std::to_string(std::chrono::duration<double>(waited).count()));
  stopGuessers();
  const double crowded = std::chrono::duration<double>(Clock::now() - crowdedAt).count();
  // Eight free wrong codes, then one per 12 s, and one more may be set aside.
  EXPECT_LE(wrongCodes.load(), 8 + static_cast<int>(crowded / 12) + 2);
  EXPECT_GT(guesses.load(), 0);
  viewer->write("quit");
  host.process->write("quit");
}

}  // namespace link_host_hostile_test
}  // namespace corvel::capture
