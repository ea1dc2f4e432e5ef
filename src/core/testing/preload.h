// Test support: a test that relaunches itself with a library preloaded (a
// slow disk, a path that loses packets) sets it up in the child, just before
// the child runs the test again.
#pragma once

#include <cstdlib>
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

}  // namespace corvel::core::testing
