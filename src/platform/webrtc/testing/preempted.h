// Test support: a machine so busy that GStreamer's streaming threads lose the
// processor at the worst moment, right after they let go of a lock inside a
// plugin. A test relaunches itself with the preempting shim preloaded and
// switches it on for the threads and the plugin it names once its peers are
// connected: an interleaving a loaded machine shows once in thousands of runs
// then shows every time.
//
//   TEST(X, Y) {
//     if (!Preempted::inside()) return Preempted::relaunch(CORVEL_PREEMPTING_SHIM);
//     ...connect...
//     Preempted::hold("appsrc", "libgstwebrtc.so", 200);
//   }
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/core/testing/preload.h"

namespace corvel::platform::testing {

class Preempted {
 public:
  static constexpr const char* kInsideVariable = "CORVEL_PREEMPTED";

  static bool inside() { return std::getenv(kInsideVariable) != nullptr; }

  // Runs the current test again with the shim preloaded. GLib's complaints
  // there (an object used after it was freed shows as one) end the child, and
  // glibc overwrites each block as it is freed, so a thread still reading one
  // finds garbage instead of what was there.
  static void relaunch(const std::string& shim) {
    core::testing::relaunchWithPreloaded(shim, kInsideVariable, "on a machine that preempts its streaming threads",
                                         {{"G_DEBUG", "fatal-criticals"}, {"MALLOC_PERTURB_", "165"}});
  }

  // Which locks let go of put a thread off: GLib's, or the pthread ones a
  // plugin's bundled library takes (its own code, past the plugin's checks).
  enum Locks { glib = 1, pthread = 2, all = 3 };

  // From now on, threads whose names begin with `threadPrefix` are held
  // back `ms` milliseconds after each lock they let go of in `library`.
  static void hold(const std::string& threadPrefix, const std::string& library, int ms, Locks locks = all) {
    using Set = void (*)(const char*, const char*, int, int);
    auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "corvel_preempt_set"));
    ASSERT_NE(set, nullptr) << "the preempting shim is not loaded";
    set(threadPrefix.c_str(), library.c_str(), ms, locks);
  }
  static void release() { hold("", "", 0); }

  // From now on only the threads held so far are held.
  static void keepToThoseHeld() {
    using Keep = void (*)();
    auto keep = reinterpret_cast<Keep>(::dlsym(RTLD_DEFAULT, "corvel_preempt_keep_held"));
    ASSERT_NE(keep, nullptr) << "the preempting shim is not loaded";
    keep();
  }

  // How many times a thread was held back so far.
  static long count() { return core::testing::preloadedCount("corvel_preempt_count"); }
};

}  // namespace corvel::platform::testing
