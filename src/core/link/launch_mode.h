// Whether this process runs as the recording machine or as a viewer, and what
// happens to a join link that reaches it. Pure decisions without state: the
// shell's launcher and the viewer flow gather the inputs (saved settings, the
// Option key, a pending join link) and carry out the outcome.
#pragma once

#include <optional>
#include <string_view>

#include "src/core/session/raw_value.h"

namespace corvel::core {

// The saved launch mode lives under the setting "launchMode" as its raw value.
enum class AppMode { cast, view };

inline constexpr std::string_view launchModeKey = "launchMode";
// A join link kept across a relaunch into viewer mode.
inline constexpr std::string_view pendingJoinLinkKey = "joinLink.pending";

// "cast" or "view".
std::string_view rawValue(AppMode mode);
// Exactly "cast" or "view"; any other text gives no mode.
template <>
std::optional<AppMode> fromRawValue<AppMode>(std::string_view text);

enum class LinkRoute {
  openViewer,           // no mode open yet: keep the link pending and open as a viewer
  joinNow,              // a viewer: join the link's room at once
  offerSwitchToViewer,  // the recording machine, idle: ask, then relaunch as a viewer
  waitForStop,          // the recording machine, recording: ask to open the link again later
};

class LaunchChoice {
 public:
  LaunchChoice() = delete;

  // The mode to open, or none to let the user choose.
  static std::optional<AppMode> decide(bool forcedViewer, std::optional<AppMode> remembered, bool optionHeld,
                                       bool pendingJoin);
};

class LinkRouting {
 public:
  LinkRouting() = delete;

  // `mode`: the mode that is open, none when none is open yet.
  static LinkRoute route(std::optional<AppMode> mode, bool isRecording);
  // Whether a viewer that has looked long enough for the link's host on the
  // same network should join over the internet instead.
  static bool fallBackToInternet(bool isLooking, bool isAttached, bool isConnecting);
};

}  // namespace corvel::core
