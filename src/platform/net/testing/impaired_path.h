// A poor network path inside this machine, for the tests of what a
// connection over it gets: every packet to or from one loopback address is
// held for a one-way delay, and a share of them is lost (seeded), by the
// kernel's own packet path, so both ends' TCP stacks see the round trip and
// the losses a real path has and react to them (retransmissions, slow start,
// back-off) as they would across a slow or lossy network.
//
// The calling process moves into a network namespace of its own (loopback
// up, with an Ethernet-sized MTU and no segment larger than that, as on a
// real path), where a firewall rule hands the address's packets to a kernel
// queue (NFQUEUE) that a thread of this object reads: it lets each packet go
// once its delay has passed, or drops it. Make it first in a test (each test
// runs in a process of its own), before anything else starts a thread or
// opens a socket; processes the test starts afterwards share the namespace
// and so the path. Anything else on loopback goes as fast as ever.
//
// Needs the right to make a network namespace (root, or user namespaces)
// and the iptables command; ok() is false, with the reason, where either is
// missing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace corvel::platform::testing {

class ImpairedPath {
 public:
  struct Shape {
    double oneWaySeconds = 0;  // each packet's delay (the round trip is twice this)
    double loss = 0;           // the share lost of the packets to the address
    double lossBack = 0;       // ... and of those from it
    std::uint32_t seed = 1;
    // Each packet's delay varies by up to this much either side of the
    // one-way delay (seeded), as a path whose queues fill and empty: a
    // packet never overtakes one that came before it.
    double jitterSeconds = 0;
  };

  // Packets whose source or destination is `address` (a loopback address
  // such as "127.0.3.1") take this path.
  ImpairedPath(std::string address, Shape shape);
  ~ImpairedPath();
  ImpairedPath(const ImpairedPath&) = delete;
  ImpairedPath& operator=(const ImpairedPath&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }

  // Loses nothing until losing(true), however the shape reads; its delay
  // stays. For a test whose viewer must be in before its path turns bad, as
  // a viewer that joined on a good path and then moved out of range.
  void losing(bool on) { losing_ = on; }

  // Packets let through and lost so far.
  std::uint64_t passed() const { return passed_; }
  std::uint64_t lost() const { return lost_; }
  // Packets the path did not mean to lose but did: dropped by the kernel's
  // queue (full, or its reader's buffer full) or never given their verdict.
  // A path with any is not the shape it was asked for.
  std::uint64_t strayLosses() const;

 private:
  void run();

  std::string address_;
  Shape shape_;
  std::string error_;
  int socket_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> losing_{true};
  std::atomic<std::uint64_t> passed_{0};
  std::atomic<std::uint64_t> lost_{0};
  std::atomic<std::uint64_t> unsentVerdicts_{0};
  std::thread thread_;
};

}  // namespace corvel::platform::testing
