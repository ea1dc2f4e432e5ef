// The recording machine of the room's two-process tests, driven from the
// test's process: corvel_room_host_probe (the application model on
// file-backed devices, with its client room) as a child process, and what it
// reports read back as it comes.
//
// Besides its room and state lines the probe reports its own health every
// 0.2 s: how long its main loop went without a turn by the wall clock (the
// longest since the last report) beside how much of that gap the main
// thread itself waited for a processor and how late the machine woke the
// loop from its wait between passes, how long one pass's jobs held the loop
// beyond their wait for a processor, the processor time its longest pass's
// jobs took, its resident memory, its open descriptors,
// the link host's open connections and how often the room's viewer list
// changed on its main thread. Tests that attack the room read
// them while the attack runs (health.worstStall since resetHealth()) and
// after it (the baseline the descriptors and connections return to).
//
// Main thread of the test only: until() pumps this process's main thread
// while it reads the probe's lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "src/base/main_thread.h"
#include "src/capture/link/link_client.h"
#include "src/capture/link/testing/peer_process.h"
#include "src/core/link/room_link.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::app::testing {

// What the probe last said of itself.
struct ProbeHealth {
  double stall = 0;        // ms: the longest its main loop went without a turn, in the last report
  double control = 0;      // ms of that gap the main thread waited for a processor
  double idle = 0;         // ms of that gap the loop, its jobs done, was woken late from its wait
  double own = 0;          // ms: the longest one pass's jobs held the loop, beyond their wait for a processor
  // ms, of that longest gap: how long the main thread's jobs ran in it and
  // its processor time in it.
  double work = 0;
  double cpu = 0;
  double busy = 0;  // ms: the most processor time one pass's jobs took, in the last report
  std::int64_t rssKB = 0;  // resident memory
  int fds = 0;             // open file descriptors
  int connections = 0;     // the link host's open connections, admitted or not
  std::int64_t shown = 0;  // changes of the room's viewer list seen on its main thread, since it started
  int peers = 0;           // the internet host's peers, being connected or connected
  // Since the last resetHealth(): the worst stall the loop's own jobs made,
  // beyond the main thread's wait for a processor while they ran (a machine
  // that keeps it waiting for a processor, or wakes it late when it has
  // nothing to do, is not the room's doing), the worst stall as read with
  // what filled it (its jobs' wall time, the main thread's processor time,
  // the control, the late wake-up), the most processor time one pass's jobs
  // took, the most memory reported, and the list's changes then and when
  // that was.
  double worstStall = 0;
  double worstWallStall = 0;
  double worstControl = 0;
  double worstIdle = 0;
  double worstWork = 0;
  double worstCpu = 0;
  double worstBusy = 0;
  std::int64_t mostRssKB = 0;
  int reports = 0;
  std::int64_t shownAtReset = 0;
  std::chrono::steady_clock::time_point resetAt = std::chrono::steady_clock::now();
  // Changes of the viewer list a second since the last resetHealth().
  double shownPerSecond() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - resetAt).count();
    return seconds > 0 ? static_cast<double>(shown - shownAtReset) / seconds : 0;
  }
};

struct HostProbe {
  // `video`: the camera input's file (none: no camera); `extra`: more arguments.
  explicit HostProbe(const std::filesystem::path& folder, std::optional<std::filesystem::path> video = std::nullopt,
                     std::vector<std::string> extra = {})
      : process([&] {
          std::filesystem::create_directories(folder / "devices");
          std::filesystem::copy_file(platform::testing::standardFixture().wav, folder / "devices/studio.wav");
          std::vector<std::string> args{CORVEL_ROOM_HOST_PROBE, "--devices", (folder / "devices").string(), "--root",
                                        (folder / "root").string(), "--settings", (folder / "settings.json").string(),
                                        "--keys", (folder / "keys.json").string()};
          if (video) args.insert(args.end(), {"--video", video->string()});
          args.insert(args.end(), extra.begin(), extra.end());
          return args;
        }()) {}

  // Pumps this process's main thread and reads the host's lines until `done`.
  bool until(const std::function<bool()>& done, double seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      base::MainThread::runUntil([] { return false; }, std::chrono::milliseconds(50));
      const auto any = [](const std::string&) { return true; };
      if (auto line = process.waitFor(any, std::chrono::seconds(1))) {
        take(*line);
        // The rest of what one read brought, without waiting for more.
        while (auto more = process.waitFor(any, std::chrono::seconds(0))) take(*more);
      }
    }
    return done();
  }
  void take(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "room") {
      std::string passcodeWord, portWord, code;
      int p = 0;
      in >> room >> passcodeWord >> code >> portWord >> p;
      passcode = code == "-" ? std::nullopt : std::optional(code);
      port = static_cast<std::uint16_t>(p);
    } else if (word == "note") {
      notes.push_back(line.substr(5));
    } else if (word == "chat") {
      chat.push_back(line.substr(5));
    } else if (word == "state") {
      std::string key;
      while (in >> key) {
        std::string value;
        in >> value;
        state[key] = value;
      }
    } else if (word == "health") {
      std::map<std::string, double> v;
      std::string key;
      double value = 0;
      while (in >> key >> value) v[key] = value;
      health.stall = v["stall"];
      health.control = v["control"];
      health.idle = v["idle"];
      health.own = v["own"];
      health.work = v["work"];
      health.cpu = v["cpu"];
      health.busy = v["busy"];
      health.rssKB = static_cast<std::int64_t>(v["rss"]);
      health.fds = static_cast<int>(v["fds"]);
      health.connections = static_cast<int>(v["connections"]);
      health.shown = static_cast<std::int64_t>(v["shown"]);
      health.peers = static_cast<int>(v["peers"]);
      health.worstStall = std::max(health.worstStall, health.own);
      if (health.stall > health.worstWallStall) {
        health.worstWallStall = health.stall;
        health.worstWork = health.work;
        health.worstCpu = health.cpu;
        health.worstControl = health.control;
        health.worstIdle = health.idle;
      }
      health.worstBusy = std::max(health.worstBusy, health.busy);
      health.mostRssKB = std::max(health.mostRssKB, health.rssKB);
      ++health.reports;
    }
  }
  // Starts a new window for worstStall and mostRssKB.
  void resetHealth() {
    health.worstStall = 0;
    health.worstWallStall = 0;
    health.worstControl = 0;
    health.worstIdle = 0;
    health.worstWork = 0;
    health.worstCpu = 0;
    health.worstBusy = 0;
    health.mostRssKB = health.rssKB;
    health.reports = 0;
    health.shownAtReset = health.shown;
    health.resetAt = std::chrono::steady_clock::now();
  }
  // Waits for `n` more health reports (so what follows was measured after now).
  bool freshHealth(int n = 2, double seconds = 30) {
    const int from = health.reports;
    return until([&] { return health.reports >= from + n; }, seconds);
  }
  capture::LinkHostInfo info() const {
    return capture::LinkHostInfo{"Studio", platform::NetEndpoint{"127.0.0.1", port}, core::RoomLink::advertisedHash(room)};
  }
  std::string operator[](const std::string& key) { return state[key]; }

  capture::testing::PeerProcess process;
  std::string room;
  std::optional<std::string> passcode;
  std::uint16_t port = 0;
  std::vector<std::string> notes;
  std::vector<std::string> chat;
  std::map<std::string, std::string> state;
  ProbeHealth health;
};

}  // namespace corvel::app::testing
