// A Bonjour world of a test's own: the calling process moves into a new
// network namespace (loopback up, with multicast), and a private dbus-daemon
// and avahi-daemon start there, the daemon with its runtime folder on a
// private mount. DBUS_SYSTEM_BUS_ADDRESS points at the private bus, so the
// Avahi client library and avahi-browse in this process and its children use
// it. Made once per test process (each ctest test is its own process),
// before the test starts threads; the daemons end with the sandbox.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvel::platform::testing {

class AvahiSandbox {
 public:
  // Why the sandbox could not be made (no privilege for namespaces, no
  // daemon installed); empty when it runs.
  static std::string unavailableReason();

  // `withDaemon` false: the bus alone, as on a computer where Avahi is not
  // running; startDaemon() brings it up later.
  explicit AvahiSandbox(bool withDaemon = true);
  ~AvahiSandbox();
  AvahiSandbox(const AvahiSandbox&) = delete;
  AvahiSandbox& operator=(const AvahiSandbox&) = delete;

  bool ok() const { return error_.empty(); }
  bool startDaemon();
  const std::string& error() const { return error_; }

  // avahi-browse -rtp for `type`, once the services it names appear or the
  // timeout passes: the parsed "=" lines (name, address, port, TXT text).
  struct Seen {
    std::string name;
    std::string address;
    int port = 0;
    std::string txt;
  };
  std::vector<Seen> browse(const std::string& type, const std::string& wantName,
                           std::chrono::seconds timeout = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path folder_;
  pid_t dbus_ = -1;
  pid_t avahi_ = -1;
  std::string error_;
};

}  // namespace corvel::platform::testing
