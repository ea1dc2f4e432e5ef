/*
 * Runs the fake secret service under dbus-run-session in a child process and points this process's
 * session bus at it. The child reports its bus address through a file in a temporary folder, which
 * startBus() polls, while a pipe on its standard input ties its life to this process. The outcome
 * of the first call, even a failed one, is kept in statics and reused by later calls.
 */
#include "src/platform/keychain/testing/misbehaving_keyring.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace corvel::platform::testing {
namespace {

namespace fs = std::filesystem;

std::string startBus(KeyringFault fault) {
  // The process id keeps test processes that run side by side apart. Clearing the folder first
  // stops an address left by an earlier process with the same id from being taken for the new one.
  const auto root = fs::temp_directory_path() / ("corvel-keyring-fault-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const auto ready = root / "address";
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The write end stays open (and unused) until this process ends: the
  // service, and the bus with it, end when it closes.
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string service = CORVEL_FAKE_SECRET_SERVICE;
  const std::string mode = fault == KeyringFault::silent     ? "silent"
                           : fault == KeyringFault::refusing ? "refusing"
                                                             : "nokeyring";
  const std::string readyFile = ready.string();
  const char* argv[] = {"dbus-run-session", "--", service.c_str(), mode.c_str(), readyFile.c_str(), nullptr};
  pid_t pid = 0;
  const bool spawned =
      posix_spawnp(&pid, "dbus-run-session", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (!spawned) {
    ::close(fds[1]);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(ready);
    std::string address;
    if (in && std::getline(in, address) && !address.empty()) return address;
    // With WNOHANG this is 0 while the child runs, so a child that exited early ends the wait at
    // once instead of after 30 seconds.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a file another process writes
  }
  ::close(fds[1]);
  return {};
}

}  // namespace

std::string useMisbehavingKeyring(KeyringFault fault) {
  static std::optional<KeyringFault> started;
  static std::string address;
  if (started && *started != fault) return {};
  if (!started) {
    // Set before the start is tried, so a failed start is not repeated: later calls with this
    // fault return the empty address.
    started = fault;
    address = startBus(fault);
    if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  return address;
}

}  // namespace corvel::platform::testing
