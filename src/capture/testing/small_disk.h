// Test support: a disk the test controls. A test relaunches itself inside a
// mount namespace of its own (and a user namespace, so no privilege is
// needed) where a small tmpfs is mounted; there it fills the disk, frees
// it, or slows its writes (the slow-write shim, preloaded into the
// relaunched test).
//
//   TEST(X, Y) {
//     if (!SmallDisk::inside()) return SmallDisk::relaunch("8m");
//     const auto root = SmallDisk::root();
//     ...
//   }
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/testing/preload.h"

namespace corvel::capture::testing {

class SmallDisk {
 public:
  static constexpr const char* kRootVariable = "CORVEL_SMALL_DISK";

  static bool inside() { return std::getenv(kRootVariable) != nullptr; }
  static std::filesystem::path root() { return std::getenv(kRootVariable); }

  // Runs the current test again inside the namespace with a tmpfs of `size`
  // (as mount takes it: "8m") and, with `slowShim`, the slow-write shim
  // preloaded for that disk. Fails the test when the relaunched one fails;
  // skips it when this machine makes no namespace.
  static void relaunch(const std::string& size, const std::string& slowShim = {}) {
    const auto mount =
        std::filesystem::temp_directory_path() / ("corvel-disk-" + base::Uuid::random().string().substr(0, 8));
    std::filesystem::create_directories(mount);
    if (std::system("unshare --user --map-root-user --mount true 2>/dev/null") != 0) {
      std::filesystem::remove(mount);
      GTEST_SKIP() << "this machine makes no user and mount namespace for a disk of the test's own";
    }
    const auto test = core::testing::thisTest();
    ASSERT_TRUE(test);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv(kRootVariable, mount.c_str(), 1);
      if (!slowShim.empty()) {
        ::setenv("CORVEL_SLOW_WRITE_DIR", mount.c_str(), 1);
        core::testing::preloadInThisChild(slowShim);
      }
      const std::string script =
          "mount -t tmpfs -o size=\"$1\" corvel-disk \"$2\" && shift 2 && exec \"$@\"";
      ::execlp("unshare", "unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c", script.c_str(), "sh",
               size.c_str(), mount.c_str(), test->program.c_str(), test->filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove(mount, ignored);
    ASSERT_TRUE(WIFEXITED(status)) << "the test on its own disk ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test on its own disk failed (its output is above)";
  }

  static std::uintmax_t freeBytes(const std::filesystem::path& on = root()) {
    struct statvfs st {};
    if (::statvfs(on.c_str(), &st) != 0) return 0;
    return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
  }

  // Fills the disk until at most `leave` bytes are free.
  static void fill(std::uintmax_t leave = 0) {
    std::ofstream out(filler(), std::ios::binary | std::ios::app);
    const std::vector<char> block(64 * 1024, 'x');
    while (freeBytes() > leave && out) {
      const auto size = std::min<std::uintmax_t>(block.size(), freeBytes() - leave);
      out.write(block.data(), static_cast<std::streamsize>(std::max<std::uintmax_t>(size, 1)));
      out.flush();
    }
  }
  static void free() {
    std::error_code ignored;
    std::filesystem::remove(filler(), ignored);
  }

  // Writes to the disk take `ms` milliseconds longer (with the shim preloaded).
  static bool slowWrites(int ms) {
    using Set = void (*)(int);
    auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "corvel_slow_write_set_ms"));
    if (!set) return false;
    set(ms);
    return true;
  }

 private:
  static std::filesystem::path filler() { return root() / ".filler"; }
};

}  // namespace corvel::capture::testing
