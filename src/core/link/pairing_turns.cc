/*
 * Puts waiting members in turn order by simulating a round robin over address groups, then over
 * the addresses in each group. asked() stamps the time of a turn on both the group and the
 * address, and order() reads those two maps without changing them, so an ordering gives nobody a
 * turn. Both sides build the group key with groupOf(), which is what lets a recorded turn be found
 * again. The times in the maps are compared with each other, so they must come from one clock.
 */
#include "src/core/link/pairing_turns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>

namespace corvel::core {

std::string PairingTurns::groupOf(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u", b[0], b[1], b[2]);
    return text;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    const unsigned char* b = v6.s6_addr;
    const bool mapped = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; }) && b[10] == 0xff && b[11] == 0xff;
    char text[48];
    if (mapped) {
      std::snprintf(text, sizeof text, "%u.%u.%u", b[12], b[13], b[14]);
    } else {
      // Each pair of bytes joins high byte first, and %x drops leading zeros, so every spelling of
      // one /64 yields one key: fe80::1 becomes "fe80:0:0:0".
      std::snprintf(text, sizeof text, "%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3], b[4] << 8 | b[5],
                    b[6] << 8 | b[7]);
    }
    return text;
  }
  return address;
}

void PairingTurns::remember(std::map<std::string, double>& turns, const std::string& key, double now) {
  std::erase_if(turns, [&](const auto& entry) { return now - entry.second >= memory; });
  // A known key is overwritten in place and needs no room. For a new one the oldest turns go until
  // a slot is free, so the map never ends above maxSources.
  if (!turns.contains(key)) {
    while (turns.size() >= maxSources) {
      turns.erase(std::min_element(turns.begin(), turns.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  turns[key] = now;
}

void PairingTurns::asked(const std::string& address, double now) {
  remember(groupTurns_, groupOf(address), now);
  remember(addressTurns_, address, now);
}

std::vector<base::Uuid> PairingTurns::order(const std::vector<Member>& line) const {
  // Round robin, simulated: each pick gives its group and its address a turn
  // in this ordering (`round`), after every turn really given; ties go to
  // the turn longer ago, then to the one that came first.
  struct Standing {
    std::uint64_t round = 0;
    // Minus infinity sorts a source with no remembered turn ahead of any that has one.
    double turn = -std::numeric_limits<double>::infinity();
    std::uint64_t first = 0;  // the earliest arrival of it still waiting
  };
  std::map<std::string, std::size_t> groupIndex;
  std::map<std::string, std::size_t> addressIndex;
  std::vector<Standing> groups;
  std::vector<Standing> addresses;
  struct Waiting {
    const Member* member;
    std::size_t group;
    std::size_t address;
  };
  std::vector<Waiting> left;
  const auto index = [](std::map<std::string, std::size_t>& indices, std::vector<Standing>& standings,
                        const std::map<std::string, double>& turns, const std::string& key) {
    const auto [it, added] = indices.try_emplace(key, standings.size());
    if (added) {
      standings.emplace_back();
      if (const auto turn = turns.find(key); turn != turns.end()) standings.back().turn = turn->second;
    }
    return it->second;
  };
  for (const Member& m : line) {
    left.push_back(Waiting{&m, index(groupIndex, groups, groupTurns_, groupOf(m.address)),
                           index(addressIndex, addresses, addressTurns_, m.address)});
  }
  std::vector<base::Uuid> out;
  std::uint64_t round = 0;
  while (!left.empty()) {
    // The earliest arrivals are worked out anew for each pick, because the member just taken may
    // have been the earliest of its group or address.
    for (auto& g : groups) g.first = std::numeric_limits<std::uint64_t>::max();
    for (auto& a : addresses) a.first = std::numeric_limits<std::uint64_t>::max();
    for (const Waiting& w : left) {
      groups[w.group].first = std::min(groups[w.group].first, w.member->arrival);
      addresses[w.address].first = std::min(addresses[w.address].first, w.member->arrival);
    }
    const auto key = [&](const Waiting& w) {
      const Standing& g = groups[w.group];
      const Standing& a = addresses[w.address];
      return std::make_tuple(w.member->behind, w.member->silent, g.round, g.turn, g.first, a.round, a.turn, a.first, w.member->arrival);
    };
    auto next = left.begin();
    auto best = key(*next);
    for (auto it = std::next(left.begin()); it != left.end(); ++it) {
      auto k = key(*it);
      if (k < best) {
        best = k;
        next = it;
      }
    }
    // Rounds count from 1, so a source picked here falls behind those still at 0, and among picked
    // ones the least recently picked leads.
    ++round;
    groups[next->group].round = round;
    addresses[next->address].round = round;
    out.push_back(next->member->id);
    left.erase(next);
  }
  return out;
}

}  // namespace corvel::core
