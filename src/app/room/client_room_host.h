// The client room on the recording machine: the observable state the host's
// views show, and the link host that serves every viewer.
//
// ClientRoomHost is the state (viewers, join request, status line, room
// access, warnings); ClientRoom (client_room.h) runs the flows over it.
// Everything observable changes on the main thread only; FrameTarget is the
// one part the capture threads read, under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/core/link/live_differ.h"
#include "src/core/link/room_link.h"
#include "src/core/link/roster.h"
#include "src/core/link/sound_delay_line.h"
#include "src/core/link/strip_look.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/timecode_clock.h"
#include "src/core/timing/video_tile.h"
#include "src/core/timing/video_region.h"

namespace corvel::base {
class DispatchQueue;
class RepeatingTimer;
}  // namespace corvel::base
namespace corvel::capture {
class InternetHost;
class LinkHost;
struct IceConfig;
}  // namespace corvel::capture

namespace corvel::app {

class ClientRoomHost final {
 public:
  struct JoinRequest {
    core::Viewer viewer;
    std::string code;
    friend bool operator==(const JoinRequest&, const JoinRequest&) = default;
  };

  // The session-wide fields a full snapshot carries and a diff does not.
  struct PublishedFields {
    std::string folder;
    std::string title;
    bool isCompleted = false;
    bool usesMics = false;
    std::optional<double> videoOffset;
    std::optional<core::TimecodeClock> timecode;
    std::optional<std::vector<core::VideoTile>> videoTiles;
    friend bool operator==(const PublishedFields&, const PublishedFields&) = default;
  };

  // Where the capture threads send live picture and sound; written on the
  // main thread, read on the capture threads, always under `lock`.
  struct FrameTarget {
    struct Panel {
      core::VideoRegion region;
      double crop = 0.5;
      friend bool operator==(const Panel&, const Panel&) = default;
    };
    std::mutex lock;
    std::shared_ptr<capture::LinkHost> link;
    std::optional<Panel> panel;
    double soundDelay = 0;
    core::SoundDelayLine internetSound;
  };

  ClientRoomHost();
  ~ClientRoomHost();
  ClientRoomHost(const ClientRoomHost&) = delete;
  ClientRoomHost& operator=(const ClientRoomHost&) = delete;

  base::Observable<std::vector<core::Viewer>> viewers;
  base::Observable<std::optional<JoinRequest>> joinRequest;
  base::Observable<std::optional<std::string>> status;
  base::Observable<std::optional<core::RoomAccess>> access;
  base::Observable<std::optional<std::string>> relayLine;
  base::Observable<bool> internetPaused{false};
  base::Observable<std::optional<std::string>> guessingLine;
  // Set while the room's notes are full and viewers' new notes are not taken.
  base::Observable<std::optional<std::string>> notesFullLine;
  base::Observable<std::vector<std::string>> activity;
  base::Observable<std::set<base::Uuid>> admitted;

  std::shared_ptr<capture::LinkHost> link;
  // Brings internet viewers to `link`; none while the services are not configured.
  std::shared_ptr<capture::InternetHost> internet;
  std::shared_ptr<const capture::IceConfig> lastIceConfig;
  core::LiveDiffer differ;
  std::unique_ptr<base::RepeatingTimer> ticker;
  std::optional<PublishedFields> published;
  // The last session folder sent to the viewers live, kept while they are
  // sent an empty session: late live notes still belong to it.
  std::optional<std::string> lastLiveFolder;
  std::optional<std::pair<PublishedFields, double>> settling;
  std::map<std::string, std::optional<core::Bytes>> photos;
  std::set<base::Uuid> remembered;
  // Pending delayed tasks: setting the flag to false calls them off.
  std::shared_ptr<bool> statusClear;
  std::shared_ptr<bool> sessionsRefresh;
  // What each viewer's note costs the room's budget, by note id: the frame
  // it came in (0: not known, read from disk or written before this run),
  // and what it takes in the session with the text and author size that was
  // worked out for, so a batch of requests does not read every note's text
  // again.
  struct NoteCost {
    std::size_t sent = 0;
    std::size_t sizeWas = 0;
    std::size_t held = 0;
  };
  std::unordered_map<base::Uuid, NoteCost> noteCosts;
  // The ids the link host knows one person came under.
  std::unordered_map<base::Uuid, base::Uuid> people;
  // The coalesced save of viewers' notes after a recording, while one is due,
  // and when the last one was made (monotonic seconds).
  std::shared_ptr<bool> notesSave;
  double notesSavedAt = -1e18;
  // The session and its number of notes when the room's notes were last
  // found full.
  std::optional<std::pair<const void*, std::size_t>> notesFullSeen;
  // What the note it turned away cost (the least, if several).
  std::size_t notesFullFor = 0;
  // The last line about notes a full room turned away, and those since.
  double roomFullLoggedAt = -1e18;
  int roomFullHeldBack = 0;
  std::shared_ptr<FrameTarget> frameTarget = std::make_shared<FrameTarget>();
  std::unique_ptr<base::DispatchQueue> work;
};

}  // namespace corvel::app
