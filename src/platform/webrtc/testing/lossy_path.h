// Test support: a network path that loses packets. Without a kernel packet
// scheduler to drop them, a test relaunches itself with the lossy-UDP shim
// preloaded and switches the loss on once its peers are connected, so the
// handshakes pass clean and the media is hit.
//
//   TEST(X, Y) {
//     if (!LossyPath::inside()) return LossyPath::relaunch(CORVEL_LOSSY_UDP_SHIM);
//     ...connect...
//     LossyPath::lose({.perMille = 30, .burst = 1, .seed = 7});
//   }
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/core/testing/preload.h"

namespace corvel::platform::testing {

class LossyPath {
 public:
  static constexpr const char* kInsideVariable = "CORVEL_LOSSY_PATH";

  struct Loss {
    int perMille = 0;  // of the large datagrams, how many start a burst of drops
    int burst = 1;     // consecutive datagrams dropped from there
    unsigned seed = 1;
    int minBytes = 400;  // smaller ones (ICE checks, RTCP feedback, audio) always pass
    int maxBytes = 0;    // larger ones always pass (0: none do)
    int fromPort = 0;    // only those sent from the socket bound to this port (0: any)
  };

  static bool inside() { return std::getenv(kInsideVariable) != nullptr; }

  // Runs the current test again in a process of its own with the shim
  // preloaded. Fails the test when that one fails.
  static void relaunch(const std::string& shim) {
    core::testing::relaunchWithPreloaded(shim, kInsideVariable, "over a lossy path");
  }

  // From now on, datagrams are lost as `loss` says; a zero perMille heals the path.
  static void lose(const Loss& loss) {
    using Set = void (*)(int, int, unsigned, int, int, int);
    auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "corvel_lossy_udp_set"));
    ASSERT_NE(set, nullptr) << "the lossy-UDP shim is not loaded";
    set(loss.perMille, loss.burst, loss.seed, loss.minBytes, loss.maxBytes, loss.fromPort);
  }
  static void heal() { lose({}); }

  // Datagrams it may drop, dropped and let through since the last resetCounts().
  static long dropped() { return core::testing::preloadedCount("corvel_lossy_udp_dropped"); }
  static long passed() { return core::testing::preloadedCount("corvel_lossy_udp_passed"); }
  static void resetCounts() {
    using Reset = void (*)();
    if (auto reset = reinterpret_cast<Reset>(::dlsym(RTLD_DEFAULT, "corvel_lossy_udp_reset_counts"))) reset();
  }
};

}  // namespace corvel::platform::testing
