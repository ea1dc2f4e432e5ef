/*
 * Builds a private network with its own message bus and mDNS daemon, then lists the services seen
 * there. The constructor works in a fixed order: namespace, loopback, config folder, bus, bus
 * address in the environment, and last the daemon, because each child inherits what was set up
 * before it. A step that fails leaves its reason in error_ and ends the construction early.
 * Readiness is found by polling, both for the two daemons and for browse results. The destructor
 * undoes only what was reached, going by the pids and the folder path.
 */
#include "src/platform/net/testing/avahi_sandbox.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "src/base/uuid.h"

namespace corvel::platform::testing {

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  // The parent gets the child's pid, or -1 when fork fails, and stop() ignores a -1. A program
  // that cannot be executed shows up only as a child that exits with 127, so callers learn of it
  // when their wait times out.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The daemons must not outlive a test that crashes.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Blocks until the child has exited, so no zombie is left. The guard matters because kill() with 0
// or -1 would signal a whole group or every process it may. Resetting the pid makes a second call
// do nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace

std::string AvahiSandbox::unavailableReason() {
  if (system("command -v avahi-daemon >/dev/null 2>&1 && command -v dbus-daemon >/dev/null 2>&1") != 0) {
    return "avahi-daemon or dbus-daemon is not installed";
  }
  return {};
}

AvahiSandbox::AvahiSandbox(bool withDaemon) {
  error_ = unavailableReason();
  if (!error_.empty()) return;
  // Moves only the calling thread, and threads and children made later follow it.
  if (unshare(CLONE_NEWNET) != 0) {
    error_ = "no private network namespace";
    return;
  }
  // A new namespace starts with loopback down, and mDNS needs multicast on it.
  if (system("ip link set lo up && ip link set lo multicast on") != 0) {
    error_ = "loopback could not be brought up with multicast";
    return;
  }
  folder_ = std::filesystem::temp_directory_path() / ("corvel-avahi-" + base::Uuid::random().string());
  std::filesystem::create_directories(folder_);
  const auto bus = folder_ / "bus";
  {
    std::ofstream conf(folder_ / "bus.conf");
    conf << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" << bus.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";
  }
  {
    std::ofstream conf(folder_ / "avahi.conf");
    conf << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
            "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
            "[wide-area]\nenable-wide-area=no\n"
            "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-addresses=yes\n";
  }
  // Without forking, the daemon stays the direct child whose pid stop() signals and reaps.
  dbus_ = spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--nopidfile"});
  if (!waitFor([&] { return std::filesystem::exists(bus); }, std::chrono::seconds(10))) {
    error_ = "the private dbus-daemon did not start";
    return;
  }
  const std::string address = "unix:path=" + bus.string();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  if (withDaemon) startDaemon();
}

bool AvahiSandbox::startDaemon() {
  if (avahi_ > 0 || folder_.empty()) return avahi_ > 0;
  // The daemon keeps its pid file and socket in /run/avahi-daemon: give it a
  // private one, so sandboxes of tests running side by side never meet.
  std::filesystem::create_directories("/run/avahi-daemon");
  // unshare and sh each replace themselves by exec, so the pid kept here ends up being
  // avahi-daemon's own.
  avahi_ = spawn({"unshare", "--mount", "sh", "-c",
                  "mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon -f '" +
                      (folder_ / "avahi.conf").string() + "' --no-chroot --no-drop-root --no-rlimits"});
  const bool up = waitFor(
      [&] {
        return system("dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                      "org.freedesktop.Avahi.Server.GetState >/dev/null 2>&1") == 0;
      },
      std::chrono::seconds(15));
  if (!up) error_ = "the private avahi-daemon did not start";
  return up;
}

AvahiSandbox::~AvahiSandbox() {
  // The daemon goes before the bus it is connected to, and the folder holding the bus socket goes
  // last.
  stop(avahi_);
  stop(dbus_);
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::vector<AvahiSandbox::Seen> AvahiSandbox::browse(const std::string& type, const std::string& wantName,
                                                     std::chrono::seconds timeout) const {
  std::vector<Seen> seen;
  // The result of the wait is dropped: on a timeout the caller gets the last listing, which may be
  // empty or lack wantName.
  waitFor(
      [&] {
        seen.clear();
        std::istringstream lines(run("avahi-browse -rtp " + type + " 2>/dev/null"));
        std::string line;
        while (std::getline(lines, line)) {
          if (line.empty() || line[0] != '=') continue;
          std::vector<std::string> fields;
          std::string field;
          std::istringstream parts(line);
          while (std::getline(parts, field, ';')) fields.push_back(field);
          // getline yields no field after a final semicolon, so such a line splits into 9 fields,
          // not 10.
          if (fields.size() == 9 && line.back() == ';') fields.emplace_back();  // an empty TXT record
          if (fields.size() < 10) continue;
          // avahi-browse escapes the name: spaces as \032.
          std::string name;
          for (std::size_t i = 0; i < fields[3].size(); ++i) {
            if (fields[3][i] == '\\' && i + 3 < fields[3].size() && std::isdigit(fields[3][i + 1])) {
              // The three digits are decimal: \032 gives 32, a space, and i then skips the digits.
              name += static_cast<char>(std::stoi(fields[3].substr(i + 1, 3)));
              i += 3;
            } else {
              name += fields[3][i];
            }
          }
          seen.push_back({name, fields[7], std::atoi(fields[8].c_str()), fields[9]});
        }
        for (const auto& s : seen) {
          if (s.name == wantName) return true;
        }
        return false;
      },
      timeout);
  return seen;
}

}  // namespace corvel::platform::testing
