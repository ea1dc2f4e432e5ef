// The client room on a viewer: the observable state behind the viewer's
// screens (connection, hosts found, the host's sessions, what is shown,
// downloads, notes in flight, strip photos, the join in progress). One for
// the whole process, in either role; main thread only. ClientRoom
// (client_room.h) runs the flows over it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/app/room/viewer_sound.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/capture/link/link_client.h"
#include "src/capture/link/session_cache.h"
#include "src/core/link/link_records.h"
#include "src/core/link/viewer_live_state.h"
#include "src/core/link/viewer_stream.h"
#include "src/platform/video/video_frame.h"

namespace corvel::base {
class RepeatingTimer;
}
namespace corvel::platform {
class ResponderMonitor;
}

namespace corvel::app {

// A decoded picture from the link as the frame hubs take it (it keeps the
// buffer alive), stamped now; none for anything but BGRA.
std::optional<std::pair<platform::VideoFrame, double>> hubPicture(const capture::SharedPixelBuffer& frame);

class ClientRoomViewer final {
 public:
  enum class Role { host, viewer };

  struct LinkJoin {
    struct Step {
      enum class Kind { passcode, name, looking };
      Kind kind = Kind::looking;
      bool wrong = false;  // passcode: after a wrong one
      static Step passcode(bool wrong) { return {Kind::passcode, wrong}; }
      static Step name() { return {Kind::name, false}; }
      static Step looking() { return {Kind::looking, false}; }
      friend bool operator==(const Step&, const Step&) = default;
    };
    std::string room;
    std::optional<std::string> passcode;
    Step step;
    bool notFoundYet = false;
    bool overInternet = false;
    friend bool operator==(const LinkJoin&, const LinkJoin&) = default;
  };

  ClientRoomViewer();
  ~ClientRoomViewer();
  ClientRoomViewer(const ClientRoomViewer&) = delete;
  ClientRoomViewer& operator=(const ClientRoomViewer&) = delete;

  Role role = Role::host;
  base::Observable<std::string> name;
  base::Uuid viewerID;
  base::Observable<std::optional<std::string>> hostName;
  base::Observable<capture::LinkClientState> state;
  base::Observable<std::vector<capture::LinkHostInfo>> hosts;
  base::Observable<std::vector<core::SessionEntry>> sessions;
  base::Observable<std::optional<std::string>> shootName;
  base::Observable<core::ViewerFeed> feed;
  base::Observable<std::optional<core::SessionEntry>> downloading;
  base::Observable<std::optional<int>> downloadProgress;
  base::Observable<std::optional<std::string>> message;
  base::Observable<bool> showsSetup{false};
  base::Observable<core::PendingNotes> pending;
  base::Observable<std::set<base::Uuid>> undelivered;
  // Pending notes the host said it did not add, with its reason in words
  // (they are undelivered at once).
  base::Observable<std::map<base::Uuid, std::string>> refused;
  base::Observable<std::vector<std::optional<core::Bytes>>> photos;  // JPEG, at most three
  // Changed only through ClientRoom::setViewerLink.
  std::shared_ptr<capture::LinkClient> link;
  std::shared_ptr<capture::SessionCache> cache;
  core::HostClock clock;
  std::string liveFolder;
  std::string lastLiveFolder;
  std::optional<std::string> wanted;
  std::optional<capture::LinkClient::DownloadTicket> downloadTask;
  std::optional<capture::LinkClient::DownloadTicket> refreshTask;
  std::unique_ptr<base::RepeatingTimer> ticker;
  std::vector<std::optional<core::Bytes>> photoData;
  bool joining = false;
  base::Observable<std::optional<LinkJoin>> linkJoin;
  std::shared_ptr<bool> linkPatience;
  base::Observable<bool> overInternet{false};
  base::Observable<std::optional<capture::InternetJoinError>> internetProblem;
  base::Observable<std::optional<std::string>> notice;
  // Why no host on this network can be found, and what to do: the mDNS
  // responder is not running (none while it is, or while that is not known
  // yet). It is watched while the viewer side runs.
  base::Observable<std::optional<std::string>> discoveryProblem;
  std::unique_ptr<platform::ResponderMonitor> responderMonitor;
  static constexpr const char* noResponderText =
      "Avahi isn't running on this computer, so Corvel can't find hosts on this network. Start it with "
      "\u201Csudo systemctl start avahi-daemon\u201D (Corvel looks again on its own), or open the host's join link.";
  // The past session the host streams to this viewer, while there is one,
  // and whether the host holds its picture back.
  base::Observable<std::optional<core::ViewerStream>> streaming;
  base::Observable<bool> pictureHeld{false};
  // Live sound (0.1 s lead) and a past session's sound (0.2 s lead).
  std::shared_ptr<ViewerSound> viewerSound;
  std::shared_ptr<ViewerSound> pastSound;
};

}  // namespace corvel::app
