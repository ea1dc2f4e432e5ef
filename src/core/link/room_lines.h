// The client room's user-facing sentences that depend on the room's own
// state: refusals, joining problems, the guessing warning, past-stream stops,
// and the caption and activity line of each viewer in the recording
// machine's list. One place, so the host and the viewers word things alike.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/link/link_records.h"
#include "src/core/link/past_playback.h"
#include "src/core/link/roster.h"

namespace corvel::core {

class RoomLines {
 public:
  RoomLines() = delete;

  static constexpr std::string_view guessingText =
      "Someone keeps trying wrong passcodes. New Link stops them.";
  static constexpr std::string_view codeGuessingText =
      "Someone keeps typing wrong pairing codes. Corvel refuses them and makes each next try wait.";
  static constexpr std::string_view busyText =
      "Someone is trying a lot of wrong passcodes. Corvel keeps trying.";
  static constexpr std::string_view mismatchHintText = "The recording computer may need updating.";
  static constexpr std::string_view noAnswerText =
      "Couldn't reach the recording computer over the internet. Corvel keeps trying.";
  static constexpr std::string_view relayOffText =
      "This network needs the internet relay, and it's off for now. Try a different network, or the same "
      "network as the recording computer.";
  static constexpr std::string_view pastBusyText =
      "The recording computer is playing past sessions for as many viewers as it can. Live still works. Try again "
      "in a few minutes.";
  static constexpr std::string_view pastNotFoundText = "That session isn't on the recording computer anymore.";
  static constexpr std::string_view pastUnavailableText = "That session can't be played: its recording isn't there.";
  static constexpr std::string_view pictureHeldText =
      "The recording computer is busy recording, so the picture is paused. The sound keeps playing.";
  static constexpr std::string_view pastNeedsUpdateText =
      "This Corvel needs an update to play past sessions over the internet.";
  // The operator's line while viewers' notes fill the room.
  static constexpr std::string_view notesFullText =
      "Viewers' notes are full: theirs aren't added until some are deleted";

  // A viewer's place in the host's pairing line, given how many stand ahead
  // of it: "2nd in line" for one ahead.
  static std::string placeText(std::int64_t ahead);
  // The viewer's line while it waits for its turn to type a code.
  static std::string waitingTurnText(std::int64_t ahead, std::string_view host);
  static std::string turnHintText(std::string_view host);
  // A code typed before the host asked for one: not sent.
  static std::string notYourTurnText(std::string_view host);

  // What a viewer shows when it is turned away; `host` is the host's name as
  // the viewer knows it ("The host" when it knows none).
  static std::string refusalText(RefuseReason reason, std::string_view host);
  // Why the host didn't add a note this viewer sent, as its note list says.
  static std::string noteRefusalText(NoteRefusal reason);
  // A viewer's line in the host's list: what it is doing.
  static std::string activityText(const Viewer& viewer);
  // How a viewer is connected, when that is worth saying.
  static std::optional<std::string> caption(const Viewer& viewer);
  // The host's warning while someone keeps guessing passcodes or pairing codes.
  static std::optional<std::string> guessing(const Roster& roster);
  // The notice for a stopped past stream; none when it just went idle.
  static std::optional<std::string> pastStopText(PlayStop reason);
};

}  // namespace corvel::core
