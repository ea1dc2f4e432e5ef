#include "src/core/link/room_lines.h"

namespace corvel::core {

std::string RoomLines::refusalText(RefuseReason reason, std::string_view host) {
  const std::string name(host);
  switch (reason) {
    case RefuseReason::full: return "Corvel-Viewer is full";
    case RefuseReason::wrongCode: return "That code didn't match";
    case RefuseReason::removed: return name + " removed this computer from Corvel-Viewer.";
    case RefuseReason::cancelled: return name + " didn't let this computer join.";
    case RefuseReason::protocolMismatch: return "Update Corvel on both computers";
    case RefuseReason::wrongLink: return "This link doesn't work anymore. Ask for a new one.";
    case RefuseReason::passcodeRequired: return name + " needs a passcode";
    case RefuseReason::wrongPasscode: return "That passcode didn't match";
    case RefuseReason::linkChanged: return "The host made a new link. Ask for the new one.";
    case RefuseReason::tooManyTries: return std::string(busyText);
  }
  return {};
}

std::string RoomLines::activityText(const Viewer& viewer) {
  const auto* viewing = std::get_if<ViewerActivity::Viewing>(&viewer.activity.value);
  if (viewer.streamsPast && viewing) return "Viewing " + viewing->session + " \u00B7 playing over the internet";
  return viewer.activity.text();
}

std::optional<std::string> RoomLines::caption(const Viewer& viewer) {
  if (viewer.inBrowser) return "Over the internet \u00B7 in browser";
  if (viewer.overInternet) return "Over the internet";
  return std::nullopt;
}

std::optional<std::string> RoomLines::guessing(const Roster& roster) {
  if (roster.someoneKeepsGuessing()) return std::string(guessingText);
  if (roster.someoneKeepsTryingCodes()) return std::string(codeGuessingText);
  return std::nullopt;
}

std::optional<std::string> RoomLines::pastStopText(PlayStop reason) {
  switch (reason) {
    case PlayStop::busy: return std::string(pastBusyText);
    case PlayStop::notFound: return std::string(pastNotFoundText);
    case PlayStop::unavailable: return std::string(pastUnavailableText);
    case PlayStop::idle: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvel::core
