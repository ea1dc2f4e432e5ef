// Test support: a slow WebRTC stack, one that starts cold and makes its
// answers late, or whose handshake has not yet shown the answering end the
// other's certificate. A test relaunches itself with the slow-stack shim
// preloaded and says, from then on, how late webrtcbin's answers reach
// whoever asked for them, or that the answering end's certificate check
// waits; the program under test has no such switch of its own.
//
//   TEST(X, Y) {
//     if (!SlowStack::inside()) return SlowStack::relaunch(CORVEL_SLOW_STACK_SHIM);
//     SlowStack::delayAnswers(4.5);
//     ...a viewer answers an offer...
//   }
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "src/core/testing/preload.h"

namespace corvel::platform::testing {

class SlowStack {
 public:
  static constexpr const char* kInsideVariable = "CORVEL_SLOW_STACK";

  static bool inside() { return std::getenv(kInsideVariable) != nullptr; }

  // Runs the current test again with the shim preloaded; fails the test
  // when that one fails.
  static void relaunch(const std::string& shim) {
    core::testing::relaunchWithPreloaded(shim, kInsideVariable, "with a slow WebRTC stack");
  }

  // Answers made from now on come `seconds` late (0: at once).
  static void delayAnswers(double seconds) {
    using Set = void (*)(long);
    auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "corvel_slow_answers_set"));
    ASSERT_NE(set, nullptr) << "the slow-stack shim is not loaded";
    set(std::lround(seconds * 1000));
  }
  // How many answers came late so far.
  static long answersDelayed() { return core::testing::preloadedCount("corvel_slow_answers_count"); }

  // While held, the answering end (the DTLS handshake's client) is shown no
  // remote certificate, so the check its data channels wait for goes on.
  static void holdAnsweringEndsCertificate(bool hold) {
    using Set = void (*)(int);
    auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "corvel_hold_client_certificates"));
    ASSERT_NE(set, nullptr) << "the slow-stack shim is not loaded";
    set(hold ? 1 : 0);
  }
  // How many times the answering end's certificate was asked for and not shown.
  static long certificatesWithheld() { return core::testing::preloadedCount("corvel_client_certificates_withheld"); }
};

}  // namespace corvel::platform::testing
