// Test support: a test that relaunches itself with a library preloaded (a
// slow disk, a path that loses packets) runs itself again through
// thisTest(), and sets the library up in the child just before.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvel::core::testing {

// Preloads `library` ahead of whatever is preloaded already. The address
// sanitizer wants its own runtime first in the list and would refuse to
// start; the preloaded library only wraps calls, so the order does not
// matter to it.
inline void preloadInThisChild(const std::string& library) {
  const char* before = std::getenv("LD_PRELOAD");
  const std::string preload = before && *before ? library + ":" + before : library;
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// This program, and the argument that has it run the current test alone.
struct ThisTest {
  std::string program;
  std::string filter;
};
inline std::optional<ThisTest> thisTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[4096] = {0};
  if (info == nullptr || ::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return std::nullopt;
  return ThisTest{self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
}

}  // namespace corvel::core::testing
