// The client room's flows beside the application model.
//
// One ClientRoom per AppModel, made after it on the main thread. It fills
// the model's client-room companions (start-up, publishing, saves, the live
// picture and sound hand-off) and owns the host state (ClientRoomHost) and
// the viewer state (ClientRoomViewer), each one for the whole process; the
// notes area's chat attaches to it and talks through its current link.
//
// On the recording machine it starts one LinkHost at launch, brings every
// callback of it to the main thread (dropped when it came from a link host
// that is no longer the current one), turns roster reports into the viewer
// list and status lines, applies viewers' notes, and publishes the open
// session every 0.5 s as a diff or a full snapshot. On a viewer it owns the
// one LinkClient, routes its callbacks to the main thread (compared by link
// identity), joins from the host list or by a join link, follows the live
// session, opens and downloads past sessions and sends notes.
//
// Threads: main thread only, except FrameTarget (capture threads, its lock)
// and the viewer's sound (the link's queue, ViewerSound's lock).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "src/app/room/client_room_host.h"
#include "src/app/room/client_room_viewer.h"
#include "src/base/date.h"
#include "src/capture/link/note_action.h"
#include "src/capture/link/room_notes.h"
#include "src/core/link/chat.h"

namespace corvel::base {
class SettingsStore;
}
namespace corvel::capture {
class InternetHost;
class InternetJoin;
struct IceConfig;
class PastStreams;
class ViewerKeys;
class ViewerPastStream;
}  // namespace corvel::capture
namespace corvel::platform {
class Discovery;
class PlaybackStream;
}  // namespace corvel::platform

namespace corvel::app {

class AppModel;
class ChatLink;
class ChatRoom;

class ClientRoom final {
 public:
  struct Options {
    // The internet side of the room (none: the configured services from the
    // settings; a hook that returns none serves no internet viewers), and
    // the viewer's internet join (none: the configured services).
    std::function<std::shared_ptr<capture::InternetHost>(std::shared_ptr<capture::LinkHost>, const std::string& room)>
        makeInternetHost;
    std::function<std::shared_ptr<capture::InternetJoin>(const std::string& room)> makeInternetJoin;
    // Bonjour (none: Avahi) for the link host and the viewer's link.
    std::shared_ptr<platform::Discovery> discovery;
    // The computer's name (none: the system's).
    std::optional<std::string> computerName;
    // The strip photos' folder (none: the user's data folder "Corvel/Photos").
    std::optional<std::filesystem::path> photosFolder;
    // Where the host keeps remembered viewers' keys (none: the user's data
    // folder); the viewer's own keys (none: its key file).
    std::optional<std::filesystem::path> rememberedKeysFile;
    std::shared_ptr<capture::ViewerKeys> viewerKeys;
    // The viewer's session cache folder (none: the user's cache).
    std::optional<std::filesystem::path> cacheRoot;
    // Past-session streams on the host (none: no streaming).
    std::function<std::shared_ptr<capture::PastStreams>(base::DispatchQueue&)> makePastStreams;
    // The viewer's sound outputs (none: the audio backend's default output).
    std::function<std::unique_ptr<platform::PlaybackStream>()> openSoundOutput;
    // The shell's pasteboard and floating note ("Link copied").
    std::function<void(const std::string& text)> copyToPasteboard;
    std::function<void(const std::string& note)> showFloatingNote;
    // Publishing and viewer ticks (tests shorten nothing; they may stop them).
    bool runTimers = true;
  };

  ClientRoom(AppModel& model, Options options);
  ~ClientRoom();
  ClientRoom(const ClientRoom&) = delete;
  ClientRoom& operator=(const ClientRoom&) = delete;

  ClientRoomHost& clientRoom() { return host_; }
  // The shell's pasteboard and floating note, once its window exists.
  void setShellHooks(std::function<void(const std::string&)> copyToPasteboard,
                     std::function<void(const std::string&)> showFloatingNote) {
    options_.copyToPasteboard = std::move(copyToPasteboard);
    options_.showFloatingNote = std::move(showFloatingNote);
  }
  ClientRoomViewer& clientViewer() { return viewer_; }

  // ---- Host: start-up and room access ---------------------------------------
  void startClientRoomHost();
  core::RoomAccess roomAccess();
  void startInternetHost(const std::shared_ptr<capture::LinkHost>& link, const std::string& room);
  // A fresh ICE answer from the internet host: the relay line, and the
  // relay-use warning once a calendar month.
  void relayChanged(const capture::IceConfig& config);
  bool internetSharing() const;
  // The internet services are known (or a test provides the internet host).
  bool internetJoiningSetUp() const;
  void setInternetSharing(bool on);
  void copyJoinLink(bool includePasscode);
  void setPasscodeOn(bool on);
  void newJoinLink();
  std::string windowTitle() const;

  // ---- Host: roster, join requests, notes, status -----------------------------
  void showRoomStatus(const std::string& text);
  void cancelJoin();
  void clientRoomViewerNoteWritten();
  void postChat(const std::string& text);

  // ---- The chat in both roles ----------------------------------------------------
  // The notes area's chat (none: lines are dropped). It sends through the
  // current link (the link host here, the link client on a viewer) while that
  // can take a line, gets every line and the admission history of the current
  // link, and is emptied when a viewer leaves. Detaching only detaches `chat`.
  void attachChat(ChatRoom* chat);
  void detachChat(ChatRoom* chat);

  // ---- Host: remembered viewers ---------------------------------------------------
  // A viewer that paired and may come back without a code, as the host last
  // saw it (an empty name and computer: it paired before they were kept).
  struct RememberedViewer {
    base::Uuid id;
    std::string name;
    std::string computer;
    std::optional<base::Date> lastSeen;
    friend bool operator==(const RememberedViewer&, const RememberedViewer&) = default;
  };
  // The viewers the room remembers, by name; the same ones whose key proofs
  // the running host accepts.
  const base::Observable<std::vector<RememberedViewer>>& rememberedViewers() const { return rememberedViewers_; }
  // Revokes one: the running host forgets it (and turns it away if it is
  // connected), its stored key and its place in the setting go, and its next
  // visit asks for a code.
  void forgetViewer(const base::Uuid& id);
  // Revokes them all; `done` runs on the main thread once the running host,
  // the stored keys and the setting have forgotten them.
  void forgetViewerMachines(std::function<void()> done);

  // ---- Host: publishing -------------------------------------------------------
  void clientRoomTick();
  void publishClientRoomFull();
  void publishClientRoomSessions();
  void clientRoomSessionComplete(const std::filesystem::path& folder);
  void clientRoomSessionSaved();
  void clientRoomFilesChanged();
  void clientRoomShootChanged();
  ClientRoomHost::PublishedFields clientRoomFields() const;
  std::vector<core::StripLook> stripLooks();

  // ---- Host: live picture and sound ---------------------------------------------
  void updateViewerPanel();
  // Capture thread: the mix buffer to the same-network viewers (delayed by
  // the picture's delay).
  void pushLiveAudio(std::span<const float> samples, double sampleRate, double host);

  // ---- Viewer: start, link wiring ------------------------------------------------
  void startClientRoomViewer();
  std::shared_ptr<capture::LinkClient> makeLink();
  // The one way the viewer's current link changes: the past stream reads it
  // from `viewer_.link`, and the chat is pointed at it here.
  void setViewerLink(std::shared_ptr<capture::LinkClient> link);
  void linkStateChanged(const capture::LinkClientState& state, const capture::LinkClient* link);

  // ---- Viewer: joining and leaving -------------------------------------------------
  void showClientRoomSetup();
  void closeClientRoomSetup();
  void browseForHosts();
  void hostsFound(std::vector<capture::LinkHostInfo> hosts, const capture::LinkClient* link);
  // Whether the mDNS responder that finding hosts needs is running.
  void responderChanged(bool running);
  void joinClientRoom(const std::string& name, const capture::LinkHostInfo& host);
  void renameViewer(const std::string& name);
  void joinByLink(const std::string& room, std::optional<std::string> passcode);
  void continueLinkJoin(const std::string& name, std::optional<std::string> passcode);
  void endLinkJoin();
  void lookForLinkHost();
  bool joinLinkHost(const std::vector<capture::LinkHostInfo>& hosts);
  void linkSearchOverdue();
  void joinOverInternet();
  void leaveClientRoom();
  // The pairing code the host showed, typed on the viewer.
  void pair(const std::string& code);
  // The application is ending: a viewer says goodbye to its host, and over
  // the internet holds the main thread 0.3 s so the goodbye gets out.
  void applicationWillTerminate();

  // ---- Viewer: following the live session -------------------------------------------
  core::ViewerActivity viewerActivity() const;
  void watchLiveVideo(capture::LinkClient& link);
  void receivedFull(const core::Full& full, const capture::LinkClient* link);
  void receivedUpdate(const core::LiveUpdate& update, const capture::LinkClient* link);
  void receivedSessions(std::vector<core::SessionEntry> entries, std::optional<std::string> shoot,
                        std::optional<std::string> open, const capture::LinkClient* link);
  void sessionCompleted(const std::string& folder, const capture::LinkClient* link);
  void viewerTick();
  void receivedNoteRefusal(const core::LinkMessage::NoteRefused& refusal, const capture::LinkClient* link);
  void applyRoomStrips(const std::vector<core::StripLook>& looks);
  void returnToLive();

  // ---- Viewer: past sessions ----------------------------------------------------------
  void openRoomSession(const core::SessionEntry& entry);
  void pursueDownload();
  void stopDownloading();
  void refreshShownSession();
  // A past session played by the host over the internet: started from the
  // sessions menu, ended by going back to live, by a downloaded session, by
  // leaving and by a new host. The model's controls reach it while it runs.
  void streamRoomSession(const core::SessionEntry& entry);
  void endStream();
  void endStreamForNewHost();
  // Moves the playhead to the stream's place now (the stream's own ticker
  // does this every 0.05 s).
  void streamTick();

  // ---- Notes in both roles ---------------------------------------------------------------
  bool canAddRoomNote() const;
  std::optional<std::string> roomNoteBlocker() const;
  double noteClock() const;
  bool submitNote(const std::string& text, double anchorTime);
  bool canChangeNote(const core::Note& note) const;
  void changeNoteText(const core::Note& note, const std::string& text);
  void removeNote(const core::Note& note);
  void discardPendingNote(const base::Uuid& id);

  // Delivery hooks (tests): runs queued main-thread work of this room.
  void rosterChanged(const std::vector<core::Viewer>& viewers, const std::set<base::Uuid>& remembered,
                     const std::set<base::Uuid>& admitted, const std::optional<base::Uuid>& pending);
  void noteRequest(const capture::NoteAction& action, const core::Viewer& viewer);
  // Notes that came together from viewers: applied in order, saved once.
  void noteRequests(const std::vector<std::pair<capture::NoteAction, core::Viewer>>& batch);

 private:
  // Shared with callbacks that outlive a call: `room` is cleared when the
  // room goes, so late deliveries do nothing. Read and cleared on the main
  // thread only.
  struct Life {
    ClientRoom* room;
  };
  // Viewers' note requests waiting for the main thread, from the link host's queue.
  struct PendingNotes {
    std::mutex lock;
    std::vector<std::pair<capture::NoteAction, core::Viewer>> waiting;
    bool posted = false;
  };
  bool isViewer() const;
  // Viewers' notes in the open session as the room's budget counts them
  // (room_notes.h), kept current through one batch of requests, and the ids
  // of every note (the operator's too).
  struct OpenNotes {
    capture::RoomNotes room;
    std::unordered_set<base::Uuid> ids;
  };
  OpenNotes openNotes();
  // The admitted viewers in the order they first came (the roster's list).
  std::vector<base::Uuid> presentViewers() const;
  // What a viewer's note in the open session costs the room.
  std::size_t noteCharge(const core::Note& note);
  // Applies one viewer note request; true when the open session changed.
  bool applyNoteRequest(const capture::NoteAction& action, const core::Viewer& viewer, OpenNotes& open);
  // A note (or an edit) the room's budget did not take: its viewer is told
  // why, and the operator too when the room's notes are full (and a log
  // line, at most one a second).
  void noteRefused(const capture::NoteAction& action, const core::Viewer& viewer, core::NoteRefusal reason);
  // Clears the operator's line once the room's notes have room again.
  void refreshNotesFull();
  static std::string_view noteText(const capture::NoteAction& action);
  // A save of viewers' notes made after a recording, coalesced with the
  // next ones as the autosave does while recording.
  void saveViewerNotes();
  // A note's text without white space and line breaks at either end.
  static std::string trimmed(std::string_view text);
  bool ownsNote(const base::Uuid& id, const core::Viewer& viewer) const;
  std::optional<std::filesystem::path> clientRoomPhotoFile(const std::string& name) const;
  std::optional<core::Bytes> clientRoomPhoto(const std::string& name);
  // Runs `body` on the main thread later, while this room lives and (for the
  // host's callbacks) its link host is still the current one.
  void onMain(const capture::LinkHost* link, std::function<void(ClientRoom&)> body);
  // The same from any thread: the room is looked at on the main thread only,
  // where it is cleared when the room goes.
  static void onMain(std::weak_ptr<Life> weak, const capture::LinkHost* link, std::function<void(ClientRoom&)> body);
  void viewerOnMain(const capture::LinkClient* link, std::function<void(ClientRoom&)> body);
  std::shared_ptr<bool> afterOnMain(double seconds, std::function<void(ClientRoom&)> body);
  void sendActivity();
  void downloadProgressed(int percent, const core::SessionEntry& entry);
  void downloadEnded(const core::SessionEntry& entry, std::optional<std::filesystem::path> folder,
                     std::exception_ptr error);
  void openDownloaded(const core::SessionEntry& entry, const std::filesystem::path& url);
  void refreshed(const core::SessionEntry& entry, std::optional<std::filesystem::path> url);
  void resetViewerState();
  std::string computerName() const;
  std::optional<std::string> shownFolder() const;
  // Points the attached chat at the current link and whether it can send.
  void updateChatLink();
  void makePastStream();
  // Copies the stream's state into the viewer's observable fields.
  void mirrorStream();
  // Keeps what the remembered viewers were last seen as, from a roster report.
  void noteRememberedViewers(const std::vector<core::Viewer>& viewers, const std::set<base::Uuid>& admitted,
                             const std::set<base::Uuid>& previousAdmitted);
  void refreshRememberedViewers();
  // Where the remembered viewers' keys are kept between runs.
  std::filesystem::path rememberedKeysFile() const;

  AppModel& model_;
  Options options_;
  base::SettingsStore& settings_;
  ClientRoomHost host_;
  ClientRoomViewer viewer_;
  std::shared_ptr<Life> life_;
  std::vector<base::Subscription> subscriptions_;
  ChatRoom* chat_ = nullptr;
  std::unique_ptr<ChatLink> chatLink_;
  std::shared_ptr<std::atomic<bool>> framesOn_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<capture::ViewerPastStream> past_;
  base::Observable<std::vector<RememberedViewer>> rememberedViewers_;
  std::function<void()> forgetDone_;
};

}  // namespace corvel::app
