// Test support: a WebRTC stack that starts cold and makes its answers late.
// A test relaunches itself with the slow-answer shim preloaded and says how
// late webrtcbin's answers reach whoever asked for them, from then on; the
// program under test has no such switch of its own.
//
//   TEST(X, Y) {
//     if (!SlowAnswers::inside()) return SlowAnswers::relaunch(CORVEL_SLOW_ANSWER_SHIM);
//     SlowAnswers::delay(4.5);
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

class SlowAnswers {
 public:
  static constexpr const char* kInsideVariable = "CORVEL_SLOW_ANSWERS";

  static bool inside() { return std::getenv(kInsideVariable) != nullptr; }

  // Runs the current test again with the shim preloaded; fails the test
  // when that one fails.
  static void relaunch(const std::string& shim) {
    core::testing::relaunchWithPreloaded(shim, kInsideVariable, "with a WebRTC stack that answers late");
  }

  // Answers made from now on come `seconds` late (0: at once).
  static void delay(double seconds) {
    using Set = void (*)(long);
    auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "corvel_slow_answers_set"));
    ASSERT_NE(set, nullptr) << "the slow-answer shim is not loaded";
    set(std::lround(seconds * 1000));
  }

  // How many answers came late so far.
  static long count() {
    using Get = long (*)();
    auto get = reinterpret_cast<Get>(::dlsym(RTLD_DEFAULT, "corvel_slow_answers_count"));
    return get ? get() : -1;
  }
};

}  // namespace corvel::platform::testing
