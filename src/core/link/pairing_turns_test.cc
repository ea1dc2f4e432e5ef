#include "src/core/link/pairing_turns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "src/core/link/roster.h"

namespace corvel::core {
namespace pairing_turns_test {

TEST(PairingTurns, AddressesShareTurnsWithTheirSlash24OrSlash64) {
  const struct {
    const char* address;
    const char* group;
  } cases[] = {
      {"192.168.1.20", "192.168.1"},
      {"127.0.1.2", "127.0.1"},
      {"::ffff:10.0.0.7", "10.0.0"},  // an IPv4 machine seen by a dual-stack socket
      {"2001:db8:1:2:3::9", "2001:db8:1:2"},
      {"2001:db8:1:2::", "2001:db8:1:2"},
      {"fe80::1", "fe80:0:0:0"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(PairingTurns::groupOf(c.address), c.group) << c.address;
}

base::Uuid idOf(std::uint32_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
  return *base::Uuid::parse(text);
}

// The pairing line as the link host keeps it, with turns of fixed length
// that nobody uses: strangers never send a code, so each turn passes and its
// stranger goes to the end of the line (or leaves, when it churns).
struct Line {
  double now = 0;
  std::uint64_t arrivals = 0;
  std::map<base::Uuid, PairingTurns::Member> members;
  Roster roster{{}, [] { return std::string("0000"); }, [this] { return now; }};
  PairingTurns turns;
  std::optional<base::Uuid> asked;

  // A new head has its turn, then those behind it are put in order.
  void arrange() {
    const auto& queue = roster.queue();
    if (!queue.empty() && asked != queue.front()) {
      asked = queue.front();
      turns.asked(members.at(*asked).address, now);
    }
    std::vector<PairingTurns::Member> behind;
    for (std::size_t i = 1; i < queue.size(); ++i) behind.push_back(members.at(queue[i]));
    roster.arrangeLine(turns.order(behind));
  }
  void arrive(const base::Uuid& id, const std::string& address, bool behind = false) {
    members[id] = PairingTurns::Member{id, address, ++arrivals, behind};
    roster.hello(Hello{id, "Vi", "Mac", Channel::session, Roster::protocolVersion, std::nullopt, std::nullopt, true}, false, false, false,
                 false);
    arrange();
  }
  void leave(const base::Uuid& id) {
    roster.disconnect(id);
    members.erase(id);
    if (asked == id) asked.reset();
    arrange();
  }
  // The asked member's turn ends unused.
  void pass() {
    roster.passTurn(*asked);
    asked.reset();
    arrange();
  }
};

std::string stranger(int group, int address) {
  return "10." + std::to_string(group) + ".0." + std::to_string(address);
}

// Strangers from one to four groups of up to sixty addresses stand in the
// line, arrive in bursts, let every turn pass and, some of them, leave and
// come back under new ids; a viewer from a group of its own comes at a
// random moment. Whatever the pattern, each other group has at most one
// turn before the viewer's, and again after it lets its own turn pass. A
// viewer in a strangers' group (at another address of it) waits at most one
// round of the groups for each address of its group.
TEST(PairingTurns, AViewerIsAskedWithinOneTurnOfEachOtherGroupWhateverStrangersDo) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int groups = pick(1, 4);
    const int addresses = pick(1, 60);
    const bool sameGroup = seed % 4 == 0;
    Line line;
    std::uint32_t next = 100;
    const base::Uuid viewer = idOf(1);
    // The host keeps 64 strangers waiting at most: past that a newcomer
    // takes the place of one (never the one asked, nor the viewer).
    const auto strangerArrives = [&] {
      if (line.members.size() >= 64) {
        std::vector<base::Uuid> others;
        for (const auto& [id, m] : line.members) {
          if (id != viewer && id != line.asked) others.push_back(id);
        }
        line.leave(others[static_cast<std::size_t>(pick(0, static_cast<int>(others.size()) - 1))]);
      }
      line.arrive(idOf(++next), stranger(pick(1, groups), pick(1, addresses)));
    };
    for (int i = pick(1, 64); i > 0; --i) strangerArrives();
    for (int t = pick(0, 20); t > 0; --t) {
      line.now += 10;
      line.pass();
      for (int i = pick(0, 4); i > 0; --i) strangerArrives();
    }
    line.arrive(viewer, sameGroup ? "10.1.0.250" : "192.168.7.7");
    // Turns until the viewer is asked, with strangers coming and going.
    const auto turnsUntilAsked = [&] {
      int turns = 0;
      while (line.asked != viewer && turns < 1000) {
        line.now += 10;
        if (pick(0, 3) == 0) {
          line.leave(*line.asked);
        } else {
          line.pass();
        }
        for (int i = pick(0, 3); i > 0; --i) strangerArrives();
        ++turns;
      }
      return turns;
    };
    // The turn being had when it came, then one for each other group. In a
    // strangers' group its group's turns go round its addresses, so it
    // waits a round of the groups for each address of its group ahead of it.
    const int bound = sameGroup ? 1 + groups * (addresses + 1) : 1 + groups;
    EXPECT_LE(turnsUntilAsked(), bound) << groups << " groups of " << addresses << " addresses";
    line.now += 10;
    line.pass();
    EXPECT_LE(turnsUntilAsked(), bound) << "after letting its turn pass";
  }
}

// Members whose address guessed wrong codes stand behind every other,
// however long they have waited, and share their own turns fairly.
TEST(PairingTurns, GuessersStandBehindEveryoneElse) {
  PairingTurns turns;
  turns.asked("10.0.0.1", 5);
  const std::vector<PairingTurns::Member> line{
      {idOf(1), "10.9.0.1", 1, true},  {idOf(2), "10.9.0.1", 2, true}, {idOf(3), "10.8.0.1", 3, true},
      {idOf(4), "10.0.0.1", 4, false}, {idOf(5), "10.0.0.2", 5, false},
  };
  EXPECT_EQ(turns.order(line), (std::vector<base::Uuid>{idOf(5), idOf(4), idOf(1), idOf(3), idOf(2)}));
}

// Members that never answered the host's call stand behind every member
// that did, whatever their group, address or arrival; among each kind the
// turns go round as ever, and guessers still come last.
TEST(PairingTurns, SilentMembersStandBehindThoseThatAnswered) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PairingTurns turns;
    const int silent = std::uniform_int_distribution<int>(1, 60)(random);
    std::vector<PairingTurns::Member> line;
    std::uint32_t n = 0;
    for (int i = 0; i < silent; ++i) {
      PairingTurns::Member m{idOf(++n), "10.1.0." + std::to_string(2 + i), n, false, true};
      line.push_back(m);
      // Some addresses of the machine had turns already, some long ago.
      if (i % 3 == 0) turns.asked(m.address, static_cast<double>(i));
    }
    const base::Uuid viewer = idOf(++n);
    line.push_back({viewer, "10.1.0.1", n, false, false});
    const base::Uuid guesser = idOf(++n);
    line.push_back({guesser, "10.2.0.1", n, true, false});
    std::shuffle(line.begin(), line.end(), random);
    const auto order = turns.order(line);
    ASSERT_EQ(order.size(), line.size());
    EXPECT_EQ(order.front(), viewer) << silent << " silent members";
    EXPECT_EQ(order.back(), guesser);
  }
}

}  // namespace pairing_turns_test
}  // namespace corvel::core
