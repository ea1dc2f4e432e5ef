// The link host in this process against raw TCP clients: what it answers,
// and what it does with hostile ones (garbage, a slow hello, a flood of
// connections, a huge frame before admission, passcodes guessed at speed).
#include "src/capture/link/link_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "src/base/log.h"
#include "src/capture/link/testing/host_fixture.h"
#include "src/capture/link/testing/raw_client.h"
#include "src/capture/link/testing/source_client.h"
#include "src/link_crypto/passcode_exchange.h"

namespace corvel::capture {
namespace {

using M = core::LinkMessage;
using testing::HostFixture;
using testing::RawClient;
const std::string kHostRoom = "RoomAbcdEfgh1234";

core::Hello helloFrom(const std::string& id, std::optional<std::string> room = std::nullopt) {
  return core::Hello{*base::Uuid::parse(id), "Vi", "Mac", core::Channel::session, core::LinkMessage::protocolVersion, std::move(room)};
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
  o.budget.hello = 0.3;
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
    o.budget.connections = c.total;
    o.budget.connectionsPerAddress = c.perAddress;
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
  o.budget.connectionsPerAddress = 64;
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

// Before admission only what admission needs is read: a rename is passed
// over (its name goes with the hello), anything an admitted viewer would
// send closes the connection, and so does sending more than admission takes.
TEST(LinkHostHostile, BeforeAdmissionOnlyWhatAdmissionNeedsIsRead) {
  HostFixture f(LinkHost::Options{});
  std::atomic<int> reports{0};
  f.host->onRoster = [&](const core::Roster&) { ++reports; };
  // Each from a machine of its own: a stranger sent away makes its machine wait.
  int machine = 1;
  std::vector<std::unique_ptr<testing::SourceClient>> clients;
  const auto waiting = [&](const std::string& id) {
    clients.push_back(std::make_unique<testing::SourceClient>("127.0.2." + std::to_string(machine++), f.port));
    auto* c = clients.back().get();
    c->send(M{helloFrom(id)});
    EXPECT_TRUE(c->next({M::Kind::pairRequired}, std::chrono::milliseconds(5000)));
    return c;
  };
  {
    auto* c = waiting("11111111-2222-3333-4444-000000000001");
    // The report of its arrival has gone out (reports are spaced a quarter second).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int before = reports;
    for (int i = 0; i < 10; ++i) c->send(M{M::Rename{"Renamed " + std::to_string(i)}});
    EXPECT_FALSE(c->closed(std::chrono::milliseconds(1000)));
    const core::Roster roster = f.host->roster();
    for (const auto& v : roster.viewers()) EXPECT_EQ(v.name, "Vi");
    EXPECT_EQ(reports.load(), before);
    // Past what admission takes, it goes.
    for (int i = 0; i < 10; ++i) c->send(M{M::Rename{"Again"}});
    EXPECT_TRUE(c->closed(std::chrono::milliseconds(5000)));
  }
  const std::vector<M> admittedOnly{
      M{M::Status{core::ViewerActivity{core::ViewerActivity::WatchingLive{}}}},
      M{M::ChatSend{"hi", std::nullopt}},
      M{M::Watch{std::string("2026-01-01 1200")}},
      M{M::File{"2026-01-01 1200", "session.json", 0}},
      M{M::Resync{}},
      M{M::PlayClose{}},
  };
  int n = 1;
  for (const auto& message : admittedOnly) {
    auto* c = waiting("11111111-2222-3333-4444-00000000001" + std::to_string(n++));
    c->send(message);
    EXPECT_TRUE(c->closed(std::chrono::milliseconds(5000))) << core::toString(message.kind());
  }
}

// The strangers' budget full: a newcomer from an address under its cap
// displaces a waiting stranger of the address that holds the most; a
// newcomer from an address at its cap is turned away; the stranger asked
// for its code keeps its place.
TEST(LinkHostHostile, AFullBudgetDisplacesAWaitingStrangerRatherThanRefuseANewcomer) {
  LinkHost::Options o;
  o.budget.connections = 6;
  o.budget.connectionsPerAddress = 4;
  HostFixture f(o);
  std::vector<std::unique_ptr<testing::SourceClient>> crowd;
  int n = 0;
  const auto stranger = [&](const std::string& source) {
    char id[40];
    std::snprintf(id, sizeof id, "DDDDDDDD-0000-4000-8000-%012d", ++n);
    crowd.push_back(std::make_unique<testing::SourceClient>(source, f.port));
    crowd.back()->send(M{helloFrom(id)});
    return crowd.back().get();
  };
  auto* asked = stranger("127.0.1.2");
  ASSERT_TRUE(asked->next({M::Kind::pairRequired}, std::chrono::milliseconds(5000)));
  for (int i = 0; i < 3; ++i) stranger("127.0.1.2");
  for (int i = 0; i < 2; ++i) stranger("127.0.1.3");
  ASSERT_EQ(f.openSettled(6), 6u);
  // At its address's cap: turned away.
  auto* capped = stranger("127.0.1.2");
  EXPECT_TRUE(capped->closed(std::chrono::milliseconds(5000)));
  // From a third machine: taken, and one of the first machine's waiting
  // strangers (never the asked one) makes room.
  auto* newcomer = stranger("127.0.1.4");
  EXPECT_TRUE(newcomer->next({M::Kind::pairRequired}, std::chrono::milliseconds(5000)));
  EXPECT_EQ(f.openSettled(6), 6u);
  EXPECT_FALSE(asked->closed(std::chrono::milliseconds(200)));
  int gone = 0;
  for (std::size_t i = 1; i < 4; ++i) gone += crowd[i]->closed(std::chrono::milliseconds(200)) ? 1 : 0;
  EXPECT_EQ(gone, 1);
  for (std::size_t i = 4; i < 6; ++i) EXPECT_FALSE(crowd[i]->closed(std::chrono::milliseconds(0))) << i;
}

// The strangers' budget full of strangers waiting in the pairing line, each
// newcomer from a machine of its own: the ones that waited longer stay (the
// asked one, the first behind it and a viewer that came before the crowd),
// and the newer ones make room; a machine that keeps coming back makes
// room before one that came once.
TEST(LinkHostHostile, StrangersWaitingTheirTurnAreNotDisplacedByNewerOnes) {
  LinkHost::Options o;
  o.budget.connections = 6;
  HostFixture f(o);
  std::vector<std::unique_ptr<testing::SourceClient>> crowd;
  int n = 0;
  const auto stranger = [&](const std::string& source) {
    char id[40];
    std::snprintf(id, sizeof id, "DDDDDDDD-2222-4000-8000-%012d", ++n);
    crowd.push_back(std::make_unique<testing::SourceClient>(source, f.port));
    crowd.back()->send(M{helloFrom(id)});
    // In line, or turned away at its address's cap.
    crowd.back()->next({M::Kind::pairRequired}, std::chrono::milliseconds(2000));
    return crowd.back().get();
  };
  auto* asked = stranger("127.0.1.2");
  auto* first = stranger("127.0.1.3");
  auto* waiting = stranger("127.0.1.4");
  ASSERT_FALSE(waiting->messages().empty());
  for (int i = 0; i < 40; ++i) stranger("127.0.2." + std::to_string(2 + i));
  EXPECT_EQ(f.openSettled(6), 6u);
  for (auto* kept : {asked, first, waiting}) EXPECT_FALSE(kept->closed(std::chrono::milliseconds(100)));
  // The newest of the crowd is in; the older ones made room for it in turn.
  EXPECT_FALSE(crowd.back()->closed(std::chrono::milliseconds(0)));
  // One machine coming back again and again: its own strangers make room.
  for (int i = 0; i < 10; ++i) stranger("127.0.3.2");
  for (auto* kept : {asked, first, waiting}) EXPECT_FALSE(kept->closed(std::chrono::milliseconds(100)));
}

// Strangers from two hundred machines say hello, twenty a second, and hold
// their connections, so the host keeps making room; a viewer from a machine
// of its own that came after them is never the one that makes room, moves
// up as their machines come back, and is asked within two strangers' turns.
TEST(LinkHostHostile, AViewerBehindChurningStrangersIsAskedWithinTwoTurns) {
  LinkHost::Options o;
  o.budget.askedCode = 2;
  HostFixture f(o);
  std::vector<std::unique_ptr<testing::SourceClient>> crowd;
  int n = 0;
  const auto churn = [&](double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      char id[40];
      std::snprintf(id, sizeof id, "DDDDDDDD-3333-4000-8000-%012d", ++n);
      crowd.push_back(std::make_unique<testing::SourceClient>("127.0.2." + std::to_string(2 + n % 200), f.port));
      crowd.back()->send(M{helloFrom(id)});
      if (n % 20 == 0) std::erase_if(crowd, [](const auto& c) { return c->closed(std::chrono::milliseconds(0)); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  churn(15);
  ASSERT_GE(f.host->openConnections(), 60u);
  testing::SourceClient pat("127.0.3.9", f.port);
  pat.send(M{helloFrom("11111111-2222-3333-4444-999999999999")});
  const auto arrived = std::chrono::steady_clock::now();
  std::optional<double> askedAfter;
  std::int64_t firstPlace = -1;
  std::int64_t lastPlace = -1;
  while (!askedAfter && std::chrono::steady_clock::now() - arrived < std::chrono::seconds(20)) {
    churn(0.5);
    while (auto m = pat.next({M::Kind::pairRequired}, std::chrono::milliseconds(0))) {
      const auto& required = std::get<M::PairRequired>(m->value);
      if (required.place) {
        lastPlace = *required.place;
        if (firstPlace < 0) firstPlace = lastPlace;
      } else {
        askedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - arrived).count();
      }
    }
    ASSERT_FALSE(pat.closed(std::chrono::milliseconds(0))) << "displaced at place " << lastPlace;
  }
  ASSERT_TRUE(askedAfter) << "first told place " << firstPlace << ", last " << lastPlace;
  // Ten seconds for the machines ahead to come back, and two turns.
  EXPECT_LT(*askedAfter, 10 + 2 * o.budget.askedCode + 2) << "first told place " << firstPlace;
}

// Strangers that come and go as fast as they can reach the application as a
// few roster reports a second, whatever their number.
TEST(LinkHostHostile, StrangersComingAndGoingReachTheApplicationAFewTimesASecond) {
  LinkHost::Options o;
  o.budget.connectionsPerAddress = 64;
  HostFixture f(o);
  std::atomic<int> reports{0};
  f.host->onRoster = [&](const core::Roster&) { ++reports; };
  const auto start = std::chrono::steady_clock::now();
  int n = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    char id[40];
    std::snprintf(id, sizeof id, "DDDDDDDD-1111-4000-8000-%012d", ++n);
    testing::SourceClient c("127.0.1.9", f.port);
    c.send(M{helloFrom(id)});
    c.next({M::Kind::pairRequired}, std::chrono::milliseconds(2000));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_GT(n, 20);
  // At most one report per quarter second, and the one that closes a burst.
  EXPECT_LE(reports.load(), static_cast<int>(seconds / 0.25) + 2) << n << " strangers";
  EXPECT_GT(reports.load(), 0);
}

// An admitted viewer that stops reading: chat lines, each echoed to it,
// pile up only to the unread budget, then its connection closes; and it may
// send chat at a person's pace only.
TEST(LinkHostHostile, AnAdmittedViewerThatStopsReadingIsClosedAndItsChatIsPaced) {
  LinkHost::Options o;
  o.makeCode = [] { return std::string("4321"); };
  o.budget.unreadBytes = 256 * 1024;
  HostFixture f(o);
  std::atomic<int> lines{0};
  f.host->onChat = [&](const core::ChatMessage&) { ++lines; };
  testing::SourceClient c("127.0.1.5", f.port);
  c.send(M{helloFrom("11111111-2222-3333-4444-777777777777")});
  ASSERT_TRUE(c.next({M::Kind::pairRequired}, std::chrono::milliseconds(5000)));
  c.send(M{M::Pair{"4321", std::nullopt}});
  ASSERT_TRUE(c.next({M::Kind::welcome}, std::chrono::milliseconds(5000)));
  for (int i = 0; i < 50; ++i) c.send(M{M::ChatSend{"line " + std::to_string(i), std::nullopt}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(lines.load(), o.budget.chatBurst + 2);
  EXPECT_GE(lines.load(), o.budget.chatBurst);
  // The host's own lines keep coming; the viewer reads none of them. Its
  // socket's buffers fill first, then the host's queue reaches its budget.
  const std::string text(400, 'h');
  bool closed = false;
  for (int i = 0; i < 40'000 && !closed; ++i) {
    f.host->postChat(text + std::to_string(i));
    if (i % 200 == 0) closed = f.host->openConnections() == 0;
  }
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = f.host->openConnections() == 0;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed);
}

// A viewer whose network gives the recording machine an IPv6 address reaches
// the host there and pairs as any other; one that comes over IPv4 is still
// known by its own IPv4 address (its address's bounds and log lines).
TEST(LinkHost, ViewersReachTheHostOverIPv6AndIPv4Alike) {
  std::mutex mutex;
  std::vector<std::string> lines;
  base::log::setSink([&](std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(category) + ": " + std::string(message));
  });
  LinkHost::Options o;
  o.makeCode = [] { return std::string("4321"); };
  HostFixture f(o);
  const struct {
    const char* source;
    const char* id;
  } viewers[] = {{"::1", "11111111-2222-4333-8444-000000000061"},
                 {"127.0.1.61", "11111111-2222-4333-8444-000000000062"}};
  for (const auto& v : viewers) {
    testing::SourceClient viewer(v.source, f.port);
    ASSERT_FALSE(viewer.closed(std::chrono::milliseconds(0))) << v.source << " could not reach the host";
    viewer.send(M{helloFrom(v.id)});
    ASSERT_TRUE(viewer.next({M::Kind::pairRequired}, std::chrono::seconds(5))) << v.source;
    viewer.send(M{M::Pair{"4321", std::nullopt}});
    EXPECT_TRUE(viewer.next({M::Kind::welcome}, std::chrono::seconds(5))) << v.source << " was not admitted";
    // Garbage after admission closes it, with a log line that names its address.
    viewer.send(core::Bytes{0, 0, 0, 5, 'n', 'o', 'p', 'e', '!'});
    EXPECT_TRUE(viewer.closed(std::chrono::seconds(3))) << v.source;
    // The host logs one close a second of each kind.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  EXPECT_EQ(f.openSettled(0), 0u);
  base::log::setSink(nullptr);
  std::lock_guard lock(mutex);
  const auto named = [&](const std::string& address) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("a connection from " + address + ":") != std::string::npos;
    });
  };
  EXPECT_TRUE(named("::1"));
  EXPECT_TRUE(named("127.0.1.61"));
  for (const auto& line : lines) EXPECT_EQ(line.find("::ffff:"), std::string::npos) << line;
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
