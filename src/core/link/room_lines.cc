/*
 * Builds the sentences shown to people who join or watch a session, from enums, queue numbers and
 * viewer records. Functions returning an optional give none when there is nothing to say, so a
 * caller can leave the line out. Nothing is stored between calls, and each result owns its text,
 * so it doesn't depend on the host view passed in staying alive.
 */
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
  // The switch has no default, so a compiler that warns about unhandled enumerators can point here
  // when a reason is added; a value outside the enum ends as empty text.
  return {};
}

std::string RoomLines::noteRefusalText(NoteRefusal reason) {
  switch (reason) {
    case NoteRefusal::share:
      return "The host didn't add this note: you have as many notes in this session as one viewer may. Delete one of "
             "yours to make room.";
    case NoteRefusal::roomFull:
      return "The host didn't add this note: the session holds as many viewers' notes as it can.";
    case NoteRefusal::keptForOthers:
      return "The host didn't add this note: what is left of this session's notes is kept for the viewers who were "
             "there before you.";
    case NoteRefusal::tooFast:
      return "The host didn't add this note: notes came faster than it takes them. Discard it and add it again.";
  }
  return {};
}

std::string RoomLines::placeText(std::int64_t ahead) {
  // ahead counts those in front, so the place is one more: 0 ahead is 1st. A negative count is
  // taken as 1st too.
  const std::int64_t n = ahead < 0 ? 1 : ahead + 1;
  // 11th, 12th and 13th, though they end in 1, 2 and 3.
  const char* suffix = "th";
  // The last two digits decide first: 21 gives 21st, but 11 and 111 skip the switch and keep th.
  if (n % 100 < 11 || n % 100 > 13) {
    switch (n % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return std::to_string(n) + suffix + " in line";
}

std::string RoomLines::waitingTurnText(std::int64_t ahead, std::string_view host) {
  return placeText(ahead) + " to join " + std::string(host);
}

std::string RoomLines::turnHintText(std::string_view host) {
  return "When it's your turn, " + std::string(host) + " shows a code for you to type here.";
}

std::string RoomLines::notYourTurnText(std::string_view host) {
  return "It isn't your turn yet: that code wasn't sent. Type the code " + std::string(host) +
         " shows for you when your turn comes.";
}

std::string RoomLines::activityText(const Viewer& viewer) {
  // Null when the viewer's activity is something other than Viewing, so it is tested before use on
  // the next line.
  const auto* viewing = std::get_if<ViewerActivity::Viewing>(&viewer.activity.value);
  if (viewer.streamsPast && viewing) return "Viewing " + viewing->session + " \u00B7 playing over the internet";
  return viewer.activity.text();
}

std::optional<std::string> RoomLines::caption(const Viewer& viewer) {
  // Checked first because this caption is the fuller one; in the other order, a browser viewer
  // with overInternet set would lose the browser part.
  if (viewer.inBrowser) return "Over the internet \u00B7 in browser";
  if (viewer.overInternet) return "Over the internet";
  return std::nullopt;
}

std::optional<std::string> RoomLines::guessing(const Roster& roster) {
  // When both conditions hold, only this text is shown.
  if (roster.someoneKeepsGuessing()) return std::string(guessingText);
  if (roster.someoneKeepsTryingCodes()) return std::string(codeGuessingText);
  return std::nullopt;
}

std::optional<std::string> RoomLines::pastStopText(PlayStop reason) {
  switch (reason) {
    case PlayStop::busy: return std::string(pastBusyText);
    case PlayStop::notFound: return std::string(pastNotFoundText);
    case PlayStop::unavailable: return std::string(pastUnavailableText);
    // A stop for idleness has no line to show, unlike the other three.
    case PlayStop::idle: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvel::core
