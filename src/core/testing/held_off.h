// Test support: a check that the machine's pace can hold off. A test that
// needs a pace of the machine (a player's thread given the processor, a
// capture keeping up with a file played faster than real time) measures in
// the same run whether it got it; where it did not, that repetition's check
// is held off, says so on a line that begins with "[ HELD OFF ]" (which
// scripts/test lists), and the test runs again. Held off every time, the
// test fails: it checked nothing.
//
//   checkedOnce("the sound", [&](std::optional<std::string>& heldOff) {
//     ...run...
//     if ((heldOff = whyTheMachineHeldItOff())) return;
//     ...check...
//   });
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace corvel::core::testing {

inline void checkedOnce(const std::string& what,
                        const std::function<void(std::optional<std::string>& heldOff)>& repetition,
                        int repetitions = 3) {
  for (int i = 1; i <= repetitions; ++i) {
    std::optional<std::string> heldOff;
    repetition(heldOff);
    if (::testing::Test::HasFailure() || !heldOff) return;
    std::printf("[ HELD OFF ] %s, repetition %d of %d: %s\n", what.c_str(), i, repetitions, heldOff->c_str());
    std::fflush(stdout);
  }
  ADD_FAILURE() << what << ": the machine held the check off in each of " << repetitions
                << " repetitions, so it was never made";
}

}  // namespace corvel::core::testing
