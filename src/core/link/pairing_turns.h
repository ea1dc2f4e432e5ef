// Whose turn comes next in the pairing line. The viewer at the head is asked
// for its code, and anyone on the network can stand in the line, from as
// many addresses as it has. So turns are shared by source, as a fair queue
// shares a link: first among the groups of addresses (an IPv4 /24, an IPv6
// /64, where one machine or one site commonly holds many), then among the
// addresses of a group, then by arrival. A group that was asked more lately
// stands behind one asked less lately, and a group behind which others wait
// takes one turn per round however many of its members wait. A viewer that
// arrives is then asked within one turn of every group that was asked
// longer ago than its own, never behind a crowd of one source's strangers,
// and one that let its turn pass stands behind only those asked before it.
//
// Members whose address guessed wrong codes lately stand behind all the
// others, fairly among themselves; then members that never answered the
// host's call (a viewer's app answers at once) stand behind those that did.
// A machine with many addresses on the viewer's own network that only says
// hello and keeps silent then never stands between a person and its turn.
//
// A plain value; its owner passes the time (seconds on a monotonic clock).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/base/uuid.h"

namespace corvel::core {

class PairingTurns {
 public:
  // A member of the line behind its head.
  struct Member {
    base::Uuid id;
    std::string address;       // as the connection reports it; empty when unknown
    std::uint64_t arrival = 0;  // smaller came first
    bool behind = false;        // its address guessed wrong codes lately
    bool silent = false;        // it has not answered the host's call
  };

  // Turns are remembered this long, and for this many sources at most (the
  // oldest go first: a source forgotten stands where its old turn put it,
  // ahead of the ones asked since).
  static constexpr double memory = 3600;
  static constexpr std::size_t maxSources = 4096;

  // The group an address shares its turns with: "a.b.c" for IPv4 (also when
  // written as an IPv4-mapped IPv6 address), the first four groups of an
  // IPv6 address, and the text itself when it is neither.
  static std::string groupOf(const std::string& address);

  // A member from `address` was asked for its code at `now`.
  void asked(const std::string& address, double now);

  // The members in the order their turns come.
  std::vector<base::Uuid> order(const std::vector<Member>& line) const;

 private:
  void remember(std::map<std::string, double>& turns, const std::string& key, double now);

  std::map<std::string, double> groupTurns_;
  std::map<std::string, double> addressTurns_;
};

}  // namespace corvel::core
