/*
 * Turns the launch inputs into a mode, and an opened link into a route, by ordered checks where
 * the first match wins; nothing is stored between calls.
 */
#include "src/core/link/launch_mode.h"

namespace corvel::core {

std::string_view rawValue(AppMode mode) { return mode == AppMode::cast ? "cast" : "view"; }

template <>
std::optional<AppMode> fromRawValue<AppMode>(std::string_view text) {
  if (text == "cast") return AppMode::cast;
  if (text == "view") return AppMode::view;
  return std::nullopt;
}

std::optional<AppMode> LaunchChoice::decide(bool forcedViewer, std::optional<AppMode> remembered, bool optionHeld,
                                            bool pendingJoin) {
  // Either reason outranks the held key: with optionHeld and pendingJoin both set the result is
  // view, not the chooser.
  if (forcedViewer || pendingJoin) return AppMode::view;
  if (optionHeld) return std::nullopt;
  return remembered;
}

LinkRoute LinkRouting::route(std::optional<AppMode> mode, bool isRecording) {
  // Has to come first, since the next line dereferences the optional.
  if (!mode) return LinkRoute::openViewer;
  if (*mode == AppMode::view) return LinkRoute::joinNow;
  return isRecording ? LinkRoute::waitForStop : LinkRoute::offerSwitchToViewer;
}

bool LinkRouting::fallBackToInternet(bool isLooking, bool isAttached, bool isConnecting) {
  return isLooking && !isAttached && !isConnecting;
}

}  // namespace corvel::core
