// Test support: a test that relaunches itself with a library preloaded (a
// slow disk, a path that loses packets) runs itself again through
// thisTest(), and sets the library up in the child just before.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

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

// A count the preloaded library keeps, read through the function of that
// name it exports; -1 when no such library is loaded.
inline long preloadedCount(const char* function) {
  using Get = long (*)();
  auto get = reinterpret_cast<Get>(::dlsym(RTLD_DEFAULT, function));
  return get ? get() : -1;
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

// Runs the current test again in a process of its own with `library`
// preloaded and `insideVariable` set, and fails the test when that one
// fails. `what` names the conditions the child runs under, for the failure;
// `environment` is set in the child besides.
inline void relaunchWithPreloaded(const std::string& library, const char* insideVariable, const std::string& what,
                                  std::initializer_list<std::pair<const char*, const char*>> environment = {}) {
  const auto test = thisTest();
  ASSERT_TRUE(test);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(insideVariable, "1", 1);
    for (const auto& [name, value] : environment) ::setenv(name, value, 1);
    preloadInThisChild(library);
    ::execl(test->program.c_str(), test->program.c_str(), test->filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the test " << what << " ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test " << what << " failed (its output is above)";
}

}  // namespace corvel::core::testing
