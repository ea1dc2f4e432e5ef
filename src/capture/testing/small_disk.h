// Test support: a disk the test controls. A test relaunches itself inside a
// mount namespace of its own (and a user namespace, so no privilege is
// needed) where a small tmpfs is mounted; there it fills the disk, frees
// it, slows its writes (the slow-write shim, preloaded into the relaunched
// test) or unmounts it. Run as root, a test can have an ext4 image on a loop
// device instead, which turns read-only after an error as a failing disk
// does.
//
//   TEST(X, Y) {
//     if (!SmallDisk::inside()) return SmallDisk::relaunch("8m");
//     const auto root = SmallDisk::root();
//     ...
//   }
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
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
    if (std::system("unshare --user --map-root-user --mount true 2>/dev/null") != 0) {
      GTEST_SKIP() << "needs user namespaces: this machine makes no user and mount namespace for a disk of the test's "
                       "own";
    }
    run({"--user", "--map-root-user", "--mount"}, "mount -t tmpfs -o size=\"$1\" corvel-disk \"$2\"", size, slowShim);
  }

  // The same on an ext4 image of `megabytes` on a loop device, mounted to
  // turn read-only at its first error (makeReadOnly). Skips the test where
  // it cannot be made: it needs root and loop devices.
  static void relaunchOnExt4(int megabytes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: an ext4 disk of the test's own is mounted by root";
    if (!std::filesystem::exists("/dev/loop-control")) GTEST_SKIP() << "needs loop devices: no /dev/loop-control here";
    if (std::system("command -v mkfs.ext4 >/dev/null") != 0) {
      GTEST_SKIP() << "needs the package e2fsprogs: no mkfs.ext4 for a disk of the test's own";
    }
    if (std::system("unshare --mount true 2>/dev/null") != 0) {
      GTEST_SKIP() << "needs root: this root makes no mount namespace for a disk of the test's own";
    }
    run({"--mount", "--propagation", "private"},
        "image=\"$2.img\" && truncate -s \"$1\"M \"$image\" && mkfs.ext4 -q -F \"$image\" && "
        "mount -o loop,errors=remount-ro \"$image\" \"$2\" && rm -f \"$image\"",
        std::to_string(megabytes), {});
  }

  // An ext4 disk (relaunchOnExt4) has an error: from now on it refuses
  // every write as read-only, files already open for writing included.
  static bool makeReadOnly() {
    std::ifstream mounts("/proc/self/mounts");
    std::string source, target, rest;
    while (mounts >> source >> target && std::getline(mounts, rest)) {
      if (target != root().string()) continue;
      const auto device = std::filesystem::path(source).filename().string();
      std::ofstream trigger("/sys/fs/ext4/" + device + "/trigger_fs_error");
      trigger << "read-only for a test\n";
      trigger.flush();
      return static_cast<bool>(trigger);
    }
    return false;
  }

  // The disk goes away under the running test, as one unplugged does: its
  // files already open stay writable, but no path reaches them.
  static bool unmount() { return ::umount2(root().c_str(), MNT_DETACH) == 0; }
  // A fresh tmpfs of `size` where the disk was before unmount(): the next
  // case of a test gets a disk of its own.
  static bool mountAgain(const std::string& size) {
    return ::mount("corvel-disk", root().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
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

  // Writes to the disk take `ms` milliseconds longer (with the shim
  // preloaded), in this process and every program it started on the disk.
  static bool slowWrites(int ms) { return setInShim("corvel_slow_write_set_ms", ms); }
  // Flushes of the disk's files and folders (fsync, fdatasync, syncfs)
  // take `ms` milliseconds longer, its writes left as they are: a disk
  // slow to make what it took durable. With the shim preloaded, in this
  // process and every program it started on the disk.
  static bool slowSyncs(int ms) { return setInShim("corvel_slow_sync_set_ms", ms); }
  // Names made in the disk's folders (a rename into one, a file created
  // there) take `ms` milliseconds longer, as a journal's commits do.
  static bool slowNames(int ms) { return setInShim("corvel_slow_names_set_ms", ms); }
  // The slowed disk makes its writes one at a time, in the order they
  // came, for all its writers (in this process, with the shim preloaded).
  static bool oneWriteAtATime(bool on) { return setInShim("corvel_slow_write_one_at_a_time", on ? 1 : 0); }
  // A write the slowed disk made one at a time (oneAtATime), as the shim
  // noted it. Times are the steady clock's, in seconds.
  struct DiskWrite {
    char name[96];          // the file's name, without its folder
    long long bytes;
    unsigned long ticket;   // its place in the disk's order
    unsigned long ahead;    // it waited behind the writes [ahead, ticket)
    double asked, began, done;  // done: 0 while it is being made
    std::string file() const { return name; }
  };
  // The writes made one at a time from the `from`th on, in the disk's order.
  static std::vector<DiskWrite> writesInTurn(unsigned long from = 0) {
    auto log = reinterpret_cast<unsigned long (*)(DiskWrite*, unsigned long, unsigned long)>(
        ::dlsym(RTLD_DEFAULT, "corvel_slow_write_log"));
    if (!log) return {};
    std::vector<DiskWrite> out(65536);
    out.resize(log(out.data(), from, out.size()));
    return out;
  }
  // Reads from the disk come at `bytesPerSecond` (0: at once), with the
  // shim preloaded.
  static bool slowReads(long bytesPerSecond) { return setInShim("corvel_slow_read_set_rate", bytesPerSecond); }
  // Writes to the disk's files whose names begin with `prefix` fail with
  // `error` (errno; 0 ends it), as on a disk failing where they lie, with
  // the shim preloaded.
  static bool failWrites(const std::string& prefix, int error) {
    auto set = reinterpret_cast<void (*)(const char*, int)>(::dlsym(RTLD_DEFAULT, "corvel_fail_writes_set"));
    if (!set) return false;
    set(prefix.c_str(), error);
    return true;
  }

 private:
  static std::filesystem::path filler() { return root() / ".filler"; }

  // Calls the preloaded shim's setter `name`; false without the shim.
  template <class T>
  static bool setInShim(const char* name, T value) {
    auto set = reinterpret_cast<void (*)(T)>(::dlsym(RTLD_DEFAULT, name));
    if (!set) return false;
    set(value);
    return true;
  }

  // Runs the current test again through `unshare` with `flags`, where
  // `mount` ("$1" the size, "$2" the mount point) makes the disk first.
  static void run(const std::vector<std::string>& flags, const std::string& mount, const std::string& size,
                  const std::string& slowShim) {
    const auto point =
        std::filesystem::temp_directory_path() / ("corvel-disk-" + base::Uuid::random().string().substr(0, 8));
    std::filesystem::create_directories(point);
    // The slow-write, flush and naming delays, shared by the test and the
    // programs it starts.
    const auto control = point.string() + ".ms";
    std::ofstream(control, std::ios::binary).write(std::string(12, '\0').data(), 12);
    const auto test = core::testing::thisTest();
    ASSERT_TRUE(test);
    const std::string script = mount + " && shift 2 && exec \"$@\"";
    std::vector<std::string> argv{"unshare"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    for (const std::string& a : {std::string("--"), std::string("sh"), std::string("-c"), script, std::string("sh"),
                                 size, point.string(), test->program, test->filter}) {
      argv.push_back(a);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv(kRootVariable, point.c_str(), 1);
      if (!slowShim.empty()) {
        ::setenv("CORVEL_SLOW_WRITE_DIR", point.c_str(), 1);
        ::setenv("CORVEL_SLOW_WRITE_CONTROL", control.c_str(), 1);
        core::testing::preloadInThisChild(slowShim);
      }
      ::execvp("unshare", args.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove(point.string() + ".img", ignored);
    std::filesystem::remove(control, ignored);
    std::filesystem::remove(point, ignored);
    ASSERT_TRUE(WIFEXITED(status)) << "the test on its own disk ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test on its own disk failed (its output is above)";
  }
};

}  // namespace corvel::capture::testing
