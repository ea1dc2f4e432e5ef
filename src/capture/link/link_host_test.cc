// The link host in this process against raw TCP clients: what it answers,
// and what it does with hostile ones (garbage, a slow hello, a flood of
// connections, a huge frame before admission, passcodes guessed at speed).
#include "src/capture/link/link_host.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "src/capture/link/testing/raw_client.h"
#include "src/link_crypto/passcode_exchange.h"

namespace corvel::capture {
namespace {

using M = core::LinkMessage;
using testing::RawClient;
const std::string kHostRoom = "RoomAbcdEfgh1234";

struct HostFixture {
  explicit HostFixture(LinkHost::Options options) {
    options.discovery = platform::FakeDiscovery::make();
    options.advertise = false;
    host = LinkHost::make(std::move(options));
    host->start();
    for (int i = 0; i < 200 && !host->port(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port = host->port().value_or(0);
  }
  ~HostFixture() {
    clients.clear();
    host.reset();
  }
  RawClient& connect() {
    clients.push_back(std::make_unique<RawClient>(queue, port));
    return *clients.back();
  }
  // Open connections as the host counts them, once it has settled.
  std::size_t openSettled(std::size_t expected) {
    std::size_t n = 0;
    for (int i = 0; i < 400; ++i) {
      n = host->openConnections();
      if (n == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
  }

  base::DispatchQueue queue{"raw-clients"};
  std::shared_ptr<LinkHost> host;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<RawClient>> clients;
};

core::Hello helloFrom(const std::string& id, std::optional<std::string> room = std::nullopt) {
  return core::Hello{*base::Uuid::parse(id), "Vi", "Mac", core::Channel::session, 4, std::move(room)};
}

TEST(LinkHostHostile, GarbageBytesCloseTheConnection) {
  HostFixture f(LinkHost::Options{});
  auto& c = f.connect();
  ASSERT_TRUE(c.waitReady());
  c.send(core::Bytes{0, 0, 0, 5, 'n', 'o', 'p', 'e', '!'});
  EXPECT_TRUE(c.waitClosed());
  EXPECT_EQ(f.openSettled(0), 0u);
}

TEST(LinkHostHostile, ASlowHelloIsCutOffAtTheDeadline) {
  LinkHost::Options o;
  o.helloTimeout = 0.3;
  HostFixture f(o);
  auto& silent = f.connect();
  auto& trickle = f.connect();
  ASSERT_TRUE(silent.waitReady());
  ASSERT_TRUE(trickle.waitReady());
  // Half a header, and then nothing: the slow-loris hello.
  trickle.send(core::Bytes{0, 0});
  EXPECT_TRUE(silent.waitClosed());
  EXPECT_TRUE(trickle.waitClosed());
  EXPECT_EQ(f.openSettled(0), 0u);
}

TEST(LinkHostHostile, AHugeFrameBeforeAdmissionIsRefusedAtItsHeader) {
  HostFixture f(LinkHost::Options{});
  auto& c = f.connect();
  ASSERT_TRUE(c.waitReady());
  // A 64 MiB frame announced: the host must not buffer it.
  const std::uint32_t n = core::Framing::maxFrame;
  c.send(core::Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), '{'});
  EXPECT_TRUE(c.waitClosed());
}

TEST(LinkHostHostile, AFloodOfConnectionsIsBoundedInTotalAndPerAddress) {
  // All come from 127.0.0.1: the smaller of the two bounds holds.
  const struct {
    int total, perAddress;
    std::size_t open;
  } cases[] = {{64, 8, 8}, {16, 1000, 16}};
  for (const auto& c : cases) {
    LinkHost::Options o;
    o.maxUnadmitted = c.total;
    o.maxUnadmittedPerAddress = c.perAddress;
    HostFixture f(o);
    for (int i = 0; i < 500; ++i) f.connect();
    EXPECT_EQ(f.openSettled(c.open), c.open);
    // Everyone beyond the bound is turned away (their ends may take a moment to see it).
    std::size_t closed = 0;
    for (int tries = 0; tries < 2000 && closed < 500 - c.open; ++tries) {
      closed = 0;
      for (auto& client : f.clients) closed += client->waitClosed(std::chrono::seconds(0)) ? 1 : 0;
      if (closed < 500 - c.open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(closed, 500 - c.open);
    // Once the flood is gone, the next viewer is served as usual.
    f.clients.clear();
    EXPECT_EQ(f.openSettled(0), 0u);
    auto& late = f.connect();
    late.send(M{helloFrom("11111111-2222-3333-4444-555555555555")});
    EXPECT_TRUE(late.waitMessage(M::Kind::pairRequired));
  }
}

TEST(LinkHostHostile, WrongPasscodesAtSpeedWaitForTheThrottle) {
  LinkHost::Options o;
  o.access = core::RoomAccess{kHostRoom, "123456"};
  o.passcodeSpacing = 600;  // far beyond the test: nobody after the first wrong try gets a turn
  o.lineWait = 0.5;
  o.maxUnadmittedPerAddress = 64;
  HostFixture f(o);
  // The first guess gets its turn at once, proves nothing and is refused.
  auto& first = f.connect();
  crypto::ViewerExchange guess("000000", kHostRoom, core::ChannelBinding::lan());
  first.send(M{guess.start()});
  ASSERT_TRUE(first.waitMessage(M::Kind::pakeReply));
  first.send(M{M::PakeConfirm{core::Bytes(64, 1)}});
  auto refused = first.waitMessage(M::Kind::refused);
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::get<M::Refused>(refused->value).reason, core::RefuseReason::wrongPasscode);
  // Twenty more at once: all wait in the line, none gets a reply, all leave with tooManyTries.
  std::vector<RawClient*> rest;
  for (int i = 0; i < 20; ++i) {
    auto& c = f.connect();
    c.send(M{crypto::ViewerExchange(std::to_string(100000 + i), kHostRoom, core::ChannelBinding::lan()).start()});
    rest.push_back(&c);
  }
  for (auto* c : rest) {
    auto r = c->waitMessage(M::Kind::refused);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<M::Refused>(r->value).reason, core::RefuseReason::tooManyTries);
    for (const auto& m : c->messages()) EXPECT_NE(m.kind(), M::Kind::pakeReply);
  }
}

TEST(LinkHost, APasscodeStartAfterHelloClosesAndThePairingPathAsksForTheCode) {
  LinkHost::Options o;
  o.makeCode = [] { return std::string("4321"); };
  HostFixture f(o);
  std::mutex m;
  std::string shown;
  f.host->onJoinRequest = [&](const core::Viewer&, const std::string& code) {
    std::lock_guard lock(m);
    shown = code;
  };
  auto& c = f.connect();
  c.send(M{helloFrom("11111111-2222-3333-4444-555555555555")});
  auto required = c.waitMessage(M::Kind::pairRequired);
  ASSERT_TRUE(required);
  EXPECT_FALSE(std::get<M::PairRequired>(required->value).waitingForRecording);
  // Accepting the request admits nobody: the code does.
  f.host->respondToJoin(*base::Uuid::parse("11111111-2222-3333-4444-555555555555"), true);
  c.send(M{M::Pair{"4321", std::nullopt}});
  auto welcome = c.waitMessage(M::Kind::welcome);
  ASSERT_TRUE(welcome);
  EXPECT_FALSE(std::get<M::Welcome>(welcome->value).key);  // no key offered, none given
  {
    std::lock_guard lock(m);
    EXPECT_EQ(shown, "4321");
  }
  auto& late = f.connect();
  late.send(M{helloFrom("11111111-2222-3333-4444-666666666666")});
  ASSERT_TRUE(late.waitMessage(M::Kind::pairRequired));
  late.send(M{crypto::ViewerExchange("", kHostRoom, core::ChannelBinding::lan()).start()});
  EXPECT_TRUE(late.waitClosed());
}

TEST(LinkHost, MergingKeepsTheOlderWordsBeforeTheNewerStart) {
  core::LiveUpdate older;
  older.fromWord = 4;
  for (int i = 4; i < 12; ++i) older.words.push_back(core::Word{"w" + std::to_string(i), 0, 0, {}});
  older.strips = std::vector<core::StripLook>{};
  core::LiveUpdate newer;
  newer.fromWord = 10;
  newer.words = {core::Word{"x10", 0, 0, {}}};
  newer.seq = 9;
  const auto merged = LinkHost::merge(older, newer);
  EXPECT_EQ(merged.fromWord, 4);
  ASSERT_EQ(merged.words.size(), 7u);
  EXPECT_EQ(merged.words[5].text, "w9");
  EXPECT_EQ(merged.words[6].text, "x10");
  EXPECT_TRUE(merged.strips.has_value());  // the older strips stand when the newer has none
  EXPECT_EQ(merged.seq, 9);
}

}  // namespace
}  // namespace corvel::capture
