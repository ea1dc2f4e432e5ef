// The viewer side of the client room: the link and its callbacks, joining
// and leaving, following the live session, past sessions and notes.
#include <algorithm>
#include <chrono>
#include <thread>

#include "src/app/app_model.h"
#include "src/app/flows/video_flow.h"
#include "src/app/notes/chat_room.h"
#include "src/app/room/client_room.h"
#include "src/base/dispatch_queue.h"
#include "src/base/log.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/base/main_thread.h"
#include "src/base/repeating_timer.h"
#include "src/base/settings_store.h"
#include "src/capture/playback/viewer_past_stream.h"
#include "src/core/link/passcode_spacing.h"
#include "src/core/link/room_lines.h"
#include "src/core/link/room_link.h"
#include "src/core/session/session.h"
#include "src/core/session/session_store.h"
#include "src/platform/net/discovery.h"

namespace corvel::app {

using Kind = capture::LinkClientState::Kind;

ClientRoomViewer::ClientRoomViewer() = default;
ClientRoomViewer::~ClientRoomViewer() = default;

namespace {

// The feed's showing() holds one of two things here: Live, or a Folder with the name of a past
// session. The live clock, the video wiring and the opening of finished sessions all depend on
// this test.
bool showsLive(const core::ViewerFeed& feed) { return std::holds_alternative<core::ViewerFeed::Live>(feed.showing()); }

}  // namespace

// Returns the name of the past session on screen, or nothing while the viewer follows live. The
// same value goes to the host with each note, where nothing means the live session.
std::optional<std::string> ClientRoom::shownFolder() const {
  if (const auto* f = std::get_if<core::ViewerFeed::Folder>(&viewer_.feed->showing())) return f->name;
  return std::nullopt;
}

// The closure holds only a weak reference to the room's Life, so a queued call does not keep the
// room alive. If the Life is gone, or its room pointer has been cleared, the body is dropped
// without running.
void ClientRoom::viewerOnMain(const capture::LinkClient* link, std::function<void(ClientRoom&)> body) {
  std::weak_ptr<Life> weak = life_;
  base::MainThread::post([weak, link, body = std::move(body)] {
    auto life = weak.lock();
    if (!life || !life->room) return;
    (void)link;
    body(*life->room);
  });
}

// ---- Start and link wiring -------------------------------------------------------------------

void ClientRoom::startClientRoomViewer() {
  // Puts the viewer into its starting state. leaveClientRoom() calls this again after tearing
  // everything down, so each step has to work on a second run: the ticker is replaced, while the
  // responder monitor is made once and kept.
  model_.setRoomPhase(AppModel::Phase::ready());
  model_.updateFrameRelay();
  model_.setRoomVideoActive(true);
  if (options_.runTimers) {
    std::weak_ptr<Life> weak = life_;
    // Four times a second viewerTick() moves the live clock on and marks late notes. With
    // runTimers off nothing here drives it, and the clock moves only when messages arrive.
    viewer_.ticker = std::make_unique<base::RepeatingTimer>(std::chrono::milliseconds(250), [weak] {
      if (auto life = weak.lock(); life && life->room) life->room->viewerTick();
    });
    viewer_.ticker->start();
  }
  viewer_.showsSetup.set(true);
  if (!viewer_.responderMonitor) {
    std::weak_ptr<Life> weak = life_;
    viewer_.responderMonitor = std::make_unique<platform::ResponderMonitor>(options_.discovery, [weak](bool running) {
      base::MainThread::post([weak, running] {
        if (auto life = weak.lock(); life && life->room) life->room->responderChanged(running);
      });
    });
  }
  // This makes and installs a link when there is none, so it has to come before the next line,
  // which gives that link its sound and picture callbacks.
  browseForHosts();
  if (viewer_.link) watchLiveVideo(*viewer_.link);
  if (auto pending = settings_.getString("joinLink.pending")) {
    // The stored link is removed before it is parsed, so one that can't be read, or that leads to
    // a failed join, is not tried again at the next start.
    settings_.remove("joinLink.pending");
    if (auto access = core::RoomLink::parse(*pending)) joinByLink(access->room, access->passcode);
  }
}

// Builds a link, wires its callbacks and installs it as the current one before returning. Callers
// need not store the result, but they do have to call watchLiveVideo() when the live session is
// showing, because that wiring is not done here.
std::shared_ptr<capture::LinkClient> ClientRoom::makeLink() {
  auto link = capture::LinkClient::make(viewer_.viewerID, viewer_.name.get(), computerName(), viewer_.cache);
  if (options_.discovery) link->discovery = options_.discovery;
  if (options_.viewerKeys) link->keys = options_.viewerKeys;
  link->makeInternetJoin = options_.makeInternetJoin ? options_.makeInternetJoin : capture::WebRtcJoin::factory(settings_);
  // The internet's live sound comes through the process's one WebRTC audio device.
  link->claimPlayout = [](std::function<void(std::vector<float>)> sink) {
    return capture::LiveAudioDevice::shared().claimPlayout(std::move(sink));
  };
  link->releasePlayout = [](const base::Uuid& id) { capture::LiveAudioDevice::shared().releasePlayout(id); };
  // The raw pointer serves only as an identity, to be compared with the current link on the main
  // thread. It is never dereferenced, so it may outlive its link. Capturing the shared pointer in
  // the link's own callbacks would make the link keep itself alive.
  const capture::LinkClient* id = link.get();
  std::weak_ptr<Life> weak = life_;
  // Every event reaches the main thread and acts only while its link is current.
  const auto hop = [weak, id](std::function<void(ClientRoom&)> body) {
    base::MainThread::post([weak, id, body = std::move(body)] {
      auto life = weak.lock();
      if (life && life->room) body(*life->room);
      (void)id;
    });
  };
  // The link passes its arguments by reference, while the work runs later on another thread. Each
  // callback therefore copies its values into the inner closure before the hop.
  link->onState = [hop, id](const capture::LinkClientState& s) { hop([s, id](ClientRoom& r) { r.linkStateChanged(s, id); }); };
  link->onFull = [hop, id](const core::Full& full) { hop([full, id](ClientRoom& r) { r.receivedFull(full, id); }); };
  link->onUpdate = [hop, id](const core::LiveUpdate& u) { hop([u, id](ClientRoom& r) { r.receivedUpdate(u, id); }); };
  link->onSessions = [hop, id](const std::optional<std::string>& shoot, const std::vector<core::SessionEntry>& entries,
                               const std::optional<std::string>& open) {
    hop([shoot, entries, open, id](ClientRoom& r) { r.receivedSessions(entries, shoot, open, id); });
  };
  link->onSessionComplete = [hop, id](const std::string& f) { hop([f, id](ClientRoom& r) { r.sessionCompleted(f, id); }); };
  link->onChat = [hop, id](const core::ChatMessage& m) {
    hop([m, id](ClientRoom& r) {
      if (r.viewer_.link.get() == id && r.chat_) r.chat_->receivedChat(m);
    });
  };
  link->onChatHistory = [hop, id](const std::vector<core::ChatMessage>& list) {
    hop([list, id](ClientRoom& r) {
      if (r.viewer_.link.get() == id && r.chat_) r.chat_->receivedHistory(list);
    });
  };
  link->onNoteRefused = [hop, id](const core::LinkMessage::NoteRefused& refusal) {
    hop([refusal, id](ClientRoom& r) { r.receivedNoteRefusal(refusal, id); });
  };
  // A problem with the internet route is recorded only while that route is in use. One that
  // arrives after the viewer has turned to a host on the local network is dropped.
  link->onInternetProblem = [hop, id](const std::optional<capture::InternetJoinError>& p) {
    hop([p, id](ClientRoom& r) {
      if (r.viewer_.link.get() == id && r.viewer_.overInternet.get()) r.viewer_.internetProblem.set(p);
    });
  };
  // The past stream's session, states and stops reach the main thread (and
  // count only from the current link); its sound plays straight from the
  // link's queue.
  past_->wire(*link);
  setViewerLink(link);
  return link;
}

// The link is replaced only through this method, so that the chat is brought up to date in the
// same step. Passing null detaches the link: events of the old one that are still queued then fail
// the identity check in their handlers.
void ClientRoom::setViewerLink(std::shared_ptr<capture::LinkClient> link) {
  viewer_.link = std::move(link);
  updateChatLink();
}

// Takes each state of the link on the main thread. The new state is stored before the switch,
// because methods called from the cases, such as pursueDownload(), read it from viewer_.state.
void ClientRoom::linkStateChanged(const capture::LinkClientState& state, const capture::LinkClient* link) {
  if (viewer_.link.get() != link) {
    // closeClientRoomSetup() detaches the link before disconnecting it, so its last state arrives
    // here as that of a former link. Outside the viewer role, that is the moment to empty the
    // cache.
    if (state.kind == Kind::disconnected && !isViewer()) viewer_.cache->clear();
    return;
  }
  viewer_.state.set(state);
  updateChatLink();
  switch (state.kind) {
    case Kind::needsCode:
      // Once the host asks this viewer, the "not your turn" message from pair() no longer holds.
      // It is recognised by its text, so other messages stay. The fallback "the host" has to match
      // the one in pair(), or the comparison would fail when the host has no name.
      if (state.isAsked() && viewer_.message.get() == core::RoomLines::notYourTurnText(viewer_.hostName->value_or("the host"))) {
        viewer_.message.set(std::nullopt);
      }
      viewer_.showsSetup.set(true);
      break;
    case Kind::connected:
      viewer_.message.set(std::nullopt);
      viewer_.internetProblem.set(std::nullopt);
      // joinOverInternet() clears the host's name, since only the room is known at that point. The
      // name comes with the connected state. On the local network it was already set from the
      // chosen host.
      if (viewer_.overInternet.get()) viewer_.hostName.set(state.hostName);
      endLinkJoin();
      // Only a connection that somebody asked for closes the setup. The flag is cleared here, so a
      // later reconnect leaves a setup that was opened in the meantime on screen.
      if (viewer_.joining) {
        viewer_.joining = false;
        viewer_.showsSetup.set(false);
      }
      sendActivity();
      // A session that was wanted before the connection came up is still remembered in `wanted`,
      // and its download can start now.
      pursueDownload();
      break;
    case Kind::refused: {
      viewer_.joining = false;
      viewer_.overInternet.set(false);
      viewer_.internetProblem.set(std::nullopt);
      viewer_.message.set(core::RoomLines::refusalText(state.reason, viewer_.hostName->value_or("The host")));
      if (auto join = viewer_.linkJoin.get()) {
        if (viewer_.linkPatience) *viewer_.linkPatience = false;
        viewer_.linkPatience.reset();
        // A refusal over the passcode keeps the link join and moves it to the passcode step, where
        // continueLinkJoin() picks it up. The join's own overInternet flag survives although the
        // viewer's was cleared above, so the retry takes the same route. Any other refusal ends
        // the join.
        if (state.reason == core::RefuseReason::wrongPasscode || state.reason == core::RefuseReason::passcodeRequired) {
          join->step = ClientRoomViewer::LinkJoin::Step::passcode(state.reason == core::RefuseReason::wrongPasscode);
          viewer_.linkJoin.set(join);
          viewer_.message.set(std::nullopt);
        } else {
          endLinkJoin();
        }
      }
      viewer_.showsSetup.set(true);
      stopDownloading();
      browseForHosts();
      break;
    }
    case Kind::disconnected:
      viewer_.joining = false;
      viewer_.overInternet.set(false);
      viewer_.internetProblem.set(std::nullopt);
      stopDownloading();
      // A link join waiting in lookForLinkHost() continues from here: that method disconnects the
      // old connection, this starts browsing, and hostsFound() then joins the right host.
      if (isViewer()) browseForHosts();
      break;
    default:
      break;
  }
  // The past stream is told after the switch, so it sees the viewer's fields already settled for
  // this state. Former links returned early and never reach it.
  past_->streamFollowsLink(state);
  mirrorStream();
}

// ---- Joining and leaving ------------------------------------------------------------------------

void ClientRoom::showClientRoomSetup() {
  viewer_.showsSetup.set(true);
  if (!viewer_.link || viewer_.state->kind == Kind::disconnected) browseForHosts();
}

// In the viewer role this only hides the setup. In the other role the link existed just for
// looking around, so it is taken down as well.
void ClientRoom::closeClientRoomSetup() {
  viewer_.showsSetup.set(false);
  if (isViewer() || !viewer_.link) return;
  endStream();
  auto link = viewer_.link;
  // Detaching comes before disconnecting, which makes the final disconnected state count as a
  // former link's and lets linkStateChanged() empty the cache. Since that path does not update the
  // shown state, the hosts and state are reset by hand below.
  setViewerLink(nullptr);
  link->disconnect();
  viewer_.hosts.set({});
  viewer_.state.set(capture::LinkClientState{});
}

void ClientRoom::browseForHosts() {
  auto link = viewer_.link ? viewer_.link : makeLink();
  std::optional<std::string> own;
  // Outside the viewer role this computer may itself be announced as a host, so its own name is
  // taken out of the results. A viewer sees the full list.
  if (!isViewer()) own = computerName();
  const capture::LinkClient* id = link.get();
  std::weak_ptr<Life> weak = life_;
  link->browse([weak, id, own](std::vector<capture::LinkHostInfo> hosts) {
    if (own) std::erase_if(hosts, [&](const capture::LinkHostInfo& h) { return h.name == *own; });
    base::MainThread::post([weak, id, hosts = std::move(hosts)] {
      if (auto life = weak.lock(); life && life->room) life->room->hostsFound(hosts, id);
    });
  });
}

// A found host starts a waiting link join only in the browsing state. Lists that arrive while a
// connection is being made just update the display, so they can't start a second connect. A join
// that has gone over to the internet ignores local hosts.
void ClientRoom::hostsFound(std::vector<capture::LinkHostInfo> hosts, const capture::LinkClient* link) {
  if (viewer_.link.get() != link) return;
  viewer_.hosts.set(hosts);
  const auto& join = viewer_.linkJoin.get();
  if (join && !join->overInternet && viewer_.state->kind == Kind::browsing) joinLinkHost(viewer_.hosts.get());
}

void ClientRoom::responderChanged(bool running) {
  const bool wasMissing = viewer_.discoveryProblem->has_value();
  // Reports that change nothing stop here. With no problem recorded, `wasMissing` is false:
  // running true gives true == true and returns, while running false goes on to set the problem
  // and log it once.
  if (running == !wasMissing) return;
  viewer_.discoveryProblem.set(running ? std::nullopt : std::optional<std::string>(ClientRoomViewer::noResponderText));
  base::log::warning("client room", running ? "the mDNS responder (Avahi) is running again: looking for hosts"
                                            : "the mDNS responder (Avahi) isn't running: no host on this network can be "
                                              "found until it starts");
}

// An invalid name is ignored without a message. What gets stored, shown and sent to the host is
// the form validName() returns, not the text as typed.
void ClientRoom::renameViewer(const std::string& name) {
  const auto valid = core::Roster::validName(name);
  if (!valid) return;
  if (*valid != viewer_.name.get()) {
    viewer_.name.set(*valid);
    settings_.set("clientRoom.name", *valid);
    if (viewer_.link) viewer_.link->rename(*valid);
  }
}

// Joins a host picked from the list. The name is set first so that a link made further down
// already carries it.
void ClientRoom::joinClientRoom(const std::string& name, const capture::LinkHostInfo& host) {
  if (!isViewer()) return;
  if (!core::Roster::validName(name)) return;
  renameViewer(name);
  endStreamForNewHost();
  viewer_.hostName.set(host.name);
  settings_.set("clientRoom.host", host.name);
  // Picking a host by hand gives up a link join in progress. Left in place, its timer or the next
  // list of hosts could pull the viewer over to the link's room.
  endLinkJoin();
  viewer_.message.set(std::nullopt);
  viewer_.joining = true;
  viewer_.overInternet.set(false);
  viewer_.internetProblem.set(std::nullopt);
  auto link = viewer_.link ? viewer_.link : makeLink();
  // The callbacks for sound and picture belong to the link, and a new link has none. They are set
  // before connecting so that the first live frames have somewhere to go.
  if (showsLive(viewer_.feed.get())) watchLiveVideo(*link);
  link->connect(host.endpoint, std::nullopt, std::nullopt);
}

void ClientRoom::pair(const std::string& code) {
  if (!viewer_.link) return;
  // Only the viewer the host asks may answer: a code typed while others go
  // first (or a recording runs) could not be this viewer's, and the host
  // would pass over it. The person is told rather than left waiting on it.
  if (!viewer_.state->isAsked()) {
    viewer_.message.set(core::RoomLines::notYourTurnText(viewer_.hostName->value_or("the host")));
    return;
  }
  viewer_.link->pair(code);
}

// Starts a join from a room link. With a valid name the search begins at once. Without one the
// join is stored at the name step and the setup opens, and continueLinkJoin() carries on from
// there.
void ClientRoom::joinByLink(const std::string& room, std::optional<std::string> passcode) {
  if (!isViewer()) return;
  ClientRoomViewer::LinkJoin join;
  join.room = room;
  join.passcode = std::move(passcode);
  const bool named = core::Roster::validName(viewer_.name.get()).has_value();
  join.step = named ? ClientRoomViewer::LinkJoin::Step::looking() : ClientRoomViewer::LinkJoin::Step::name();
  viewer_.linkJoin.set(join);
  viewer_.message.set(std::nullopt);
  if (named) {
    lookForLinkHost();
  } else {
    viewer_.showsSetup.set(true);
  }
}

// Resumes a join that stopped for a name or a passcode. A passcode of nullopt keeps the one the
// join already has, for instance from the link itself.
void ClientRoom::continueLinkJoin(const std::string& name, std::optional<std::string> passcode) {
  auto join = viewer_.linkJoin.get();
  if (!join || !core::Roster::validName(name)) return;
  renameViewer(name);
  if (passcode) join->passcode = std::move(passcode);
  // The step has to be back at looking before either route is tried, because joinLinkHost() and
  // joinOverInternet() both do nothing at any other step.
  join->step = ClientRoomViewer::LinkJoin::Step::looking();
  viewer_.linkJoin.set(join);
  viewer_.message.set(std::nullopt);
  if (join->overInternet) {
    joinOverInternet();
  } else {
    lookForLinkHost();
  }
}

void ClientRoom::endLinkJoin() {
  viewer_.linkJoin.set(std::nullopt);
  // The flag marks the five second wait as called off, and is turned off before the pointer is let
  // go. The same pair of lines is used wherever a join no longer needs the wait.
  if (viewer_.linkPatience) *viewer_.linkPatience = false;
  viewer_.linkPatience.reset();
}

// Looks for the link's room on the local network first and gives that five seconds before
// linkSearchOverdue() turns to the internet. The clientRoom.forceInternet setting skips the local
// search.
void ClientRoom::lookForLinkHost() {
  auto join = viewer_.linkJoin.get();
  if (!join) return;
  if (settings_.getBool("clientRoom.forceInternet").value_or(false)) {
    join->overInternet = true;
    viewer_.linkJoin.set(join);
    joinOverInternet();
    return;
  }
  join->notFoundYet = false;
  viewer_.linkJoin.set(join);
  if (viewer_.linkPatience) *viewer_.linkPatience = false;
  viewer_.linkPatience = afterOnMain(5, [](ClientRoom& r) { r.linkSearchOverdue(); });
  const auto kind = viewer_.state->kind;
  // A link that is already busy with a host has to let go first. The join then goes on when its
  // disconnected state arrives. Otherwise the hosts already known are tried at once, and browsing
  // starts only if the room is not among them.
  if (viewer_.link && (kind == Kind::needsCode || kind == Kind::connected || kind == Kind::connecting ||
                       kind == Kind::reconnecting || kind == Kind::passcodeLineBusy)) {
    viewer_.link->disconnect();
  } else if (!joinLinkHost(viewer_.hosts.get())) {
    browseForHosts();
  }
}

// Returns true only when a connection has been started. False means there is no join at the
// looking step, or the room is not in this list, and in both cases the running wait is left alone.
bool ClientRoom::joinLinkHost(const std::vector<capture::LinkHostInfo>& hosts) {
  auto join = viewer_.linkJoin.get();
  if (!join || join->step.kind != ClientRoomViewer::LinkJoin::Step::Kind::looking) return false;
  const auto host = capture::LinkHostInfo::first(join->room, hosts);
  if (!host) return false;
  if (viewer_.linkPatience) *viewer_.linkPatience = false;
  viewer_.linkPatience.reset();
  join->notFoundYet = false;
  viewer_.linkJoin.set(join);
  endStreamForNewHost();
  viewer_.hostName.set(host->name);
  viewer_.joining = true;
  viewer_.overInternet.set(false);
  viewer_.internetProblem.set(std::nullopt);
  auto link = viewer_.link ? viewer_.link : makeLink();
  if (showsLive(viewer_.feed.get())) watchLiveVideo(*link);
  link->connect(host->endpoint, join->room, join->passcode);
  return true;
}

void ClientRoom::linkSearchOverdue() {
  auto join = viewer_.linkJoin.get();
  if (!join || join->step.kind != ClientRoomViewer::LinkJoin::Step::Kind::looking) return;
  const auto kind = viewer_.state->kind;
  // A connection that is up or on its way wins over the timeout, so a slow local connect is not
  // cut off to try the internet.
  if (kind == Kind::connected || kind == Kind::connecting || kind == Kind::reconnecting) return;
  join->notFoundYet = true;
  viewer_.linkJoin.set(join);
  viewer_.showsSetup.set(true);
  joinOverInternet();
}

// Joins by room and passcode alone, without an address from browsing. Nothing happens unless the
// join is at the looking step.
void ClientRoom::joinOverInternet() {
  auto join = viewer_.linkJoin.get();
  if (!join || join->step.kind != ClientRoomViewer::LinkJoin::Step::Kind::looking) return;
  if (viewer_.linkPatience) *viewer_.linkPatience = false;
  viewer_.linkPatience.reset();
  join->overInternet = true;
  viewer_.linkJoin.set(join);
  endStreamForNewHost();
  // Set before connecting, because problems the link reports are kept only while this flag is on,
  // and the connected state needs it to take over the host's name.
  viewer_.overInternet.set(true);
  viewer_.joining = true;
  viewer_.internetProblem.set(std::nullopt);
  viewer_.hostName.set(std::nullopt);
  auto link = viewer_.link ? viewer_.link : makeLink();
  if (showsLive(viewer_.feed.get())) watchLiveVideo(*link);
  link->connect(join->room, join->passcode);
}

// Returns the viewer's fields to their starting values. The caller first deals with the link, the
// ticker and the running download, which are not touched here. The person's own name is kept for
// the next join, while the remembered host is removed.
void ClientRoom::resetViewerState() {
  viewer_.state.set(capture::LinkClientState{});
  viewer_.hosts.set({});
  viewer_.sessions.set({});
  viewer_.shootName.set(std::nullopt);
  viewer_.feed.set(core::ViewerFeed{});
  if (viewer_.refreshTask) viewer_.refreshTask->cancel();
  viewer_.refreshTask.reset();
  viewer_.downloading.set(std::nullopt);
  viewer_.downloadProgress.set(std::nullopt);
  viewer_.wanted.reset();
  viewer_.message.set(std::nullopt);
  viewer_.showsSetup.set(false);
  endLinkJoin();
  viewer_.overInternet.set(false);
  viewer_.internetProblem.set(std::nullopt);
  viewer_.notice.set(std::nullopt);
  viewer_.pending.set(core::PendingNotes{});
  viewer_.undelivered.set({});
  viewer_.refused.set({});
  viewer_.photos.set({});
  viewer_.photoData.clear();
  viewer_.clock.reset();
  viewer_.liveFolder.clear();
  viewer_.lastLiveFolder.clear();
  viewer_.hostName.set(std::nullopt);
  settings_.remove("clientRoom.host");
}

// Leaves the room and starts over as a fresh viewer. The stream is ended while the link is still
// current. The link is detached before the state is reset, so its late events can't fill the
// cleared fields again.
void ClientRoom::leaveClientRoom() {
  if (!isViewer()) return;
  endStream();
  viewer_.ticker.reset();
  if (viewer_.downloadTask) viewer_.downloadTask->cancel();
  viewer_.downloadTask.reset();
  if (viewer_.link) {
    viewer_.link->watchVideo(false, nullptr);
    viewer_.link->cancelDownloads();
    viewer_.link->disconnect();
  } else {
    // Without a link no disconnect will follow, so the cache is emptied directly.
    viewer_.cache->clear();
  }
  setViewerLink(nullptr);
  viewer_.viewerSound->stop();
  resetViewerState();
  model_.teardownPlayback();
  model_.resetSessionForViewer();
  model_.setRoomVideoActive(false);
  model_.video().liveHub().show(std::nullopt, std::nullopt);
  model_.setStrips(core::ChannelStrip::empty());
  if (chat_) chat_->leave();
  // No link is left at this point, so the restart makes a new one and begins browsing with it.
  startClientRoomViewer();
}

void ClientRoom::applicationWillTerminate() {
  if (!isViewer() || !viewer_.link) return;
  viewer_.link->disconnect();
  // The process is about to end, so an internet disconnect gets 300 ms to go out. This blocks the
  // main thread, which is acceptable only at this moment. A local disconnect is not waited for.
  if (viewer_.overInternet.get()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// ---- Following the live session -------------------------------------------------------------------

core::ViewerActivity ClientRoom::viewerActivity() const {
  // A download outranks what is on screen. Someone viewing session A while B downloads at 40
  // percent is reported as downloading B at 40, and as viewing A once that has ended. Before the
  // first progress report the value is 0.
  core::ViewerActivity a;
  if (const auto& d = viewer_.downloading.get()) {
    a.value = core::ViewerActivity::Downloading{d->folder, viewer_.downloadProgress->value_or(0)};
  } else if (auto folder = shownFolder()) {
    a.value = core::ViewerActivity::Viewing{*folder};
  } else {
    a.value = core::ViewerActivity::WatchingLive{};
  }
  return a;
}

void ClientRoom::sendActivity() {
  if (viewer_.link) viewer_.link->setActivity(viewerActivity());
}

// Has to be called for every new link while live is showing, and again after a past session, since
// openDownloaded() turns the video off.
void ClientRoom::watchLiveVideo(capture::LinkClient& link) {
  viewer_.viewerSound->setVolume(model_.viewerSoundVolume().get());
  // The link calls it on its own queue, which may be doing so right now.
  link.setOnLiveAudio([sound = viewer_.viewerSound](const std::vector<float>& samples) { sound->play(samples); });
  // On the decoder's thread: the newest picture goes through the relay to the
  // live hub on the main thread. `framesOn` is cleared before the room goes.
  link.watchVideo(true, [on = framesOn_, relay = &model_.video().frameRelay()](capture::SharedPixelBuffer frame) {
    if (!on->load()) return;
    if (auto picture = hubPicture(frame)) relay->push(picture->first, picture->second);
  });
}

// Wraps a decoded frame for the live hub together with the current steady clock time in seconds.
// An empty frame, or one that isn't BGRA, gives nothing and the caller skips it.
std::optional<std::pair<platform::VideoFrame, double>> hubPicture(const capture::SharedPixelBuffer& frame) {
  if (!frame || frame->format != capture::PixelBuffer::Format::bgra) return std::nullopt;
  platform::VideoFrame picture;
  picture.width = frame->width;
  picture.height = frame->height;
  // Rows may be padded, so the stride is taken from the frame and not worked out from the width.
  picture.stride = frame->strides[0];
  picture.data = frame->planes[0].data();
  // The pixels are not copied: `data` points into the frame's own plane. Holding the frame as
  // owner keeps that memory valid for as long as the picture is in use.
  picture.owner = frame;
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return std::pair{picture, host};
}

void ClientRoom::receivedFull(const core::Full& full, const capture::LinkClient* link) {
  if (viewer_.link.get() != link || !isViewer()) return;
  // The time is taken before the session is replaced, so the time spent on that work counts
  // towards the live clock.
  const double now = core::monotonicSeconds();
  const auto shown = shownFolder();
  // While a past session is on screen, full data for any other folder is ignored, the live session
  // included. It would otherwise replace what the person is looking at.
  if (shown && *shown != full.folder) return;
  auto feed = viewer_.feed.get();
  feed.accept(full.folder);
  viewer_.feed.set(feed);
  auto pending = viewer_.pending.get();
  pending.arrived(full.data.notes);
  viewer_.pending.set(pending);
  auto& session = *model_.session().get();
  if (shown) {
    if (past_->streamsPast()) {
      past_->showStreamed(full);
    } else {
      session.replace(full.data);
      applyRoomStrips(full.strips);
    }
    return;
  }
  viewer_.liveFolder = full.folder;
  // `liveFolder` becomes empty when the host has no live session, but `lastLiveFolder` keeps the
  // latest real name. sessionCompleted() needs it when the completion arrives after such an empty
  // message.
  if (!full.folder.empty()) viewer_.lastLiveFolder = full.folder;
  if (model_.folder().get()) {
    model_.teardownPlayback();
    model_.clearRoomFolder();
  }
  session.replace(full.data);
  applyRoomStrips(full.strips);
  // The clock runs on between messages only for a session that is under way. A completed one of 90
  // seconds is marked at 90 and not running, and so is a message with an empty folder.
  viewer_.clock.mark(full.data.duration, !full.data.isCompleted && !full.folder.empty(), now);
  model_.setRoomClock(full.data.duration);
  model_.setRoomPhase(AppModel::Phase::recording());
}

void ClientRoom::receivedUpdate(const core::LiveUpdate& update, const capture::LinkClient* link) {
  if (viewer_.link.get() != link || !isViewer()) return;
  // An update holds only changes, so it makes sense only on top of a full session that has been
  // accepted.
  if (!viewer_.feed->isSynced()) return;
  auto& session = *model_.session().get();
  session.apply(update);
  if (update.strips) applyRoomStrips(*update.strips);
  if (!update.notesBrought().empty() && !viewer_.pending->items().empty()) {
    auto pending = viewer_.pending.get();
    pending.arrived(update.notesBrought());
    viewer_.pending.set(pending);
  }
  if (!showsLive(viewer_.feed.get())) return;
  // Only a new duration restarts the estimate. If 12.0 arrives twice, a quarter second apart, the
  // first arrival time stays in force. Restarting on the second would throw away the time already
  // counted and make the clock jump back.
  if (update.duration != viewer_.clock.duration) {
    viewer_.clock.duration = update.duration;
    viewer_.clock.arrivedAt = core::monotonicSeconds();
    model_.setRoomClock(update.duration);
  }
  if (update.currentSpeakerID) {
    if (const auto strip = session.stripForSpeaker(*update.currentSpeakerID)) {
      model_.setActiveStrip(*strip);
      const auto& strips = model_.strips().get();
      // The speaker's strip becomes active in any case, but the panel follows only if that strip
      // exists and has a video region.
      if (*strip >= 0 && *strip < static_cast<int>(strips.size()) && strips[*strip].videoRegion) {
        const auto panel = model_.panelSwitcher().update(*strip, update.duration);
        model_.setPanelStrip(panel);
      }
    }
  }
}

void ClientRoom::receivedSessions(std::vector<core::SessionEntry> entries, std::optional<std::string> shoot,
                                  std::optional<std::string> open, const capture::LinkClient* link) {
  if (viewer_.link.get() != link) return;
  // Compared before the old values are overwritten. While the old list is empty, as with the first
  // list after joining, a new shoot name does not count as a change.
  const bool shootChanged = shoot != viewer_.shootName.get() && !viewer_.sessions->empty();
  viewer_.sessions.set(std::move(entries));
  viewer_.shootName.set(shoot);
  if (const auto shown = shownFolder(); shown && (!open || *open != *shown)) {
    auto feed = viewer_.feed.get();
    feed.hostHasOpen(open);
    viewer_.feed.set(feed);
  }
  // A past session from another shoot is no longer in the host's list, so the viewer goes back to
  // live.
  if (shootChanged && shownFolder()) returnToLive();
  // A wanted download gets the first chance, because refreshShownSession() holds back while one is
  // running.
  pursueDownload();
  refreshShownSession();
}

// Stops the live clock and, on the local network, fetches the finished session so that it opens by
// itself. Someone viewing a past session is not interrupted.
void ClientRoom::sessionCompleted(const std::string& folder, const capture::LinkClient* link) {
  if (viewer_.link.get() != link || !isViewer()) return;
  const double now = core::monotonicSeconds();
  if (folder == viewer_.liveFolder) viewer_.clock.mark(viewer_.clock.duration, false, now);
  if (!showsLive(viewer_.feed.get()) || folder.empty() || viewer_.overInternet.get()) return;
  // Example: a full session for A, then one with an empty folder, then the completion of A.
  // `liveFolder` is empty and `lastLiveFolder` is A, so A is wanted. If B had already gone live,
  // A's completion would be left alone.
  if (folder == viewer_.liveFolder || (viewer_.liveFolder.empty() && folder == viewer_.lastLiveFolder)) {
    viewer_.wanted = folder;
    pursueDownload();
  }
}

void ClientRoom::viewerTick() {
  const double now = core::monotonicSeconds();
  if (showsLive(viewer_.feed.get()) && model_.phase()->kind == AppModel::Phase::Kind::recording) {
    const double estimate = viewer_.clock.estimate(now);
    // Smaller steps are skipped to spare observers. With the clock at 12.00, an estimate of 12.05
    // changes nothing and one of 12.25 is set.
    if (std::abs(estimate - model_.clock().get()) >= 0.1) model_.setRoomClock(estimate);
  }
  std::set<base::Uuid> late;
  auto refused = viewer_.refused.get();
  // A refusal is kept only as long as its note is still waiting.
  std::erase_if(refused, [&](const auto& entry) {
    const auto& items = viewer_.pending->items();
    return std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.id == entry.first; });
  });
  for (const auto& item : viewer_.pending->items()) {
    // The set of undelivered notes is built anew on each tick. Refused notes have to be counted
    // in, or the mark set by receivedNoteRefusal() would vanish at the next tick.
    if (now - item.sentAt >= core::PendingNotes::deliveryTimeout || refused.contains(item.id)) late.insert(item.id);
  }
  viewer_.refused.set(refused);
  viewer_.undelivered.set(late);
}

void ClientRoom::receivedNoteRefusal(const core::LinkMessage::NoteRefused& refusal, const capture::LinkClient* link) {
  if (viewer_.link.get() != link || !isViewer()) return;
  // A note still waiting is marked at once, with the host's reason; an
  // edit that was not taken leaves the note as the session has it.
  const auto& items = viewer_.pending->items();
  if (std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.id == refusal.id; })) return;
  auto refused = viewer_.refused.get();
  refused[refusal.id] = core::RoomLines::noteRefusalText(refusal.reason);
  viewer_.refused.set(refused);
  auto late = viewer_.undelivered.get();
  late.insert(refusal.id);
  viewer_.undelivered.set(late);
}

// Starts from the empty strips and fills as many as both lists allow. Surplus looks are ignored,
// and strips without a look stay empty.
void ClientRoom::applyRoomStrips(const std::vector<core::StripLook>& looks) {
  auto strips = core::ChannelStrip::empty();
  for (std::size_t i = 0; i < strips.size() && i < looks.size(); ++i) {
    const auto& look = looks[i];
    core::ChannelStrip s;
    s.label = look.label;
    if (look.colorIndex) s.colorIndex = static_cast<int>(*look.colorIndex);
    s.videoRegion = look.videoRegion;
    s.panelCrop = look.panelCrop;
    strips[i] = s;
  }
  if (strips != model_.strips().get()) {
    model_.setStrips(strips);
    model_.updateFrameRelay();
  }
  std::vector<std::optional<core::Bytes>> photos;
  for (std::size_t i = 0; i < looks.size() && i < 3; ++i) photos.push_back(looks[i].photoJPEG);
  // Photos are published only when their bytes differ from the last ones, so repeated strips don't
  // make observers decode them again. At most three are kept: five looks give three entries, two
  // give two.
  if (photos != viewer_.photoData) {
    viewer_.photoData = photos;
    viewer_.photos.set(photos);
  }
}

void ClientRoom::returnToLive() {
  endStream();
  // Only a download that was meant to open is cancelled. The comparison needs `wanted`, so it
  // comes before the reset below.
  if (viewer_.wanted && viewer_.downloading.get() && viewer_.downloading.get()->folder == *viewer_.wanted &&
      viewer_.downloadTask) {
    viewer_.downloadTask->cancel();
  }
  viewer_.wanted.reset();
  // Already live, so there is nothing to switch. Ending the stream and dropping the wanted session
  // above still applies.
  if (!shownFolder()) return;
  model_.teardownPlayback();
  viewer_.feed.set(core::ViewerFeed{});
  if (viewer_.refreshTask) viewer_.refreshTask->cancel();
  viewer_.refreshTask.reset();
  viewer_.clock.reset();
  model_.resetSessionForViewer();
  model_.setRoomPhase(AppModel::Phase::ready());
  model_.setRoomVideoActive(true);
  if (viewer_.link) {
    // Without a folder the host is asked for the live session again. The feed was replaced by a
    // fresh one, so updates wait until the next full session is accepted.
    viewer_.link->watch(std::nullopt);
    watchLiveVideo(*viewer_.link);
    sendActivity();
  }
}

// ---- Past sessions -------------------------------------------------------------------------------

void ClientRoom::openRoomSession(const core::SessionEntry& entry) {
  if (entry.isRecording) {
    returnToLive();
    return;
  }
  if (shownFolder() == entry.folder) return;
  // A current copy in the cache opens the same way over either route. Only a session that would
  // have to be fetched takes the branch for the internet.
  if (viewer_.overInternet.get() && !viewer_.cache->isCurrent(entry)) {
    // Files are not served over the internet: the host plays the session
    // for this viewer instead, when it can.
    if (viewer_.link && viewer_.link->canStreamPast()) {
      streamRoomSession(entry);
    } else {
      viewer_.notice.set(std::string(core::RoomLines::pastNeedsUpdateText));
    }
    return;
  }
  if (viewer_.downloadTask && viewer_.downloading.get() && viewer_.downloading.get()->folder != entry.folder) {
    // Cancelling does not clear the task at once. pursueDownload() below therefore returns
    // immediately, and downloadEnded() starts the newly wanted session when the old task reports
    // its end.
    viewer_.downloadTask->cancel();
  }
  viewer_.wanted = entry.folder;
  pursueDownload();
}

// Moves the wanted session one step further if it can, and otherwise leaves `wanted` in place. It
// is called again after a connection, a new list or a finished download, so a session still
// recording or not yet listed simply waits. One download runs at a time.
void ClientRoom::pursueDownload() {
  if (viewer_.downloadTask || !viewer_.wanted) return;
  const auto& sessions = viewer_.sessions.get();
  const auto it = std::find_if(sessions.begin(), sessions.end(),
                               [&](const core::SessionEntry& e) { return e.folder == *viewer_.wanted; });
  if (it == sessions.end() || it->isRecording || it->files.empty()) return;
  const auto entry = *it;
  if (viewer_.cache->isCurrent(entry)) {
    viewer_.wanted.reset();
    openDownloaded(entry, viewer_.cache->folder(entry));
    return;
  }
  const auto kind = viewer_.state->kind;
  if (!viewer_.link || (kind != Kind::connected && kind != Kind::reconnecting)) return;
  viewer_.downloading.set(entry);
  viewer_.downloadProgress.set(std::nullopt);
  sendActivity();
  std::weak_ptr<Life> weak = life_;
  viewer_.downloadTask = viewer_.link->download(
      entry, viewer_.cache,
      [weak, entry](int percent) {
        base::MainThread::post([weak, entry, percent] {
          if (auto life = weak.lock(); life && life->room) life->room->downloadProgressed(percent, entry);
        });
      },
      [weak, entry](std::optional<std::filesystem::path> folder, std::exception_ptr error) {
        base::MainThread::post([weak, entry, folder, error] {
          if (auto life = weak.lock(); life && life->room) life->room->downloadEnded(entry, folder, error);
        });
      });
}

void ClientRoom::stopDownloading() {
  // Cleared before cancelling, so that when the task ends, downloadEnded() finds nothing wanted
  // and neither opens the session nor shows an error.
  viewer_.wanted.reset();
  if (viewer_.downloadTask) viewer_.downloadTask->cancel();
}

void ClientRoom::downloadProgressed(int percent, const core::SessionEntry& entry) {
  // A report still queued from an earlier download must not change the progress of the present
  // one.
  if (!viewer_.downloading.get() || viewer_.downloading.get()->folder != entry.folder) return;
  if (viewer_.downloadProgress.get() == percent) return;
  viewer_.downloadProgress.set(percent);
  sendActivity();
}

void ClientRoom::downloadEnded(const core::SessionEntry& entry, std::optional<std::filesystem::path> folder,
                               std::exception_ptr error) {
  // Cleared before anything else, because pursueDownload() refuses to start while a task is set.
  viewer_.downloadTask.reset();
  viewer_.downloading.set(std::nullopt);
  viewer_.downloadProgress.set(std::nullopt);
  if (!isViewer()) return;
  if (error) {
    std::optional<capture::LinkDownloadError::Kind> kind;
    bool cancelled = false;
    std::string description;
    try {
      std::rethrow_exception(error);
    } catch (const capture::LinkDownloadError& e) {
      kind = e.kind();
    } catch (const capture::DownloadCancelled&) {
      cancelled = true;
    } catch (const std::exception& e) {
      description = e.what();
    }
    if (kind == capture::LinkDownloadError::Kind::changedOnHost) {
      const auto& sessions = viewer_.sessions.get();
      const auto it = std::find_if(sessions.begin(), sessions.end(),
                                   [&](const core::SessionEntry& e) { return e.folder == entry.folder; });
      // The files changed during the download. If the list still shows the same entry, trying now
      // would ask for the outdated version again, so `wanted` waits for the next list. If a newer
      // entry is already there, the code goes on to pursueDownload() and fetches it.
      if (it != sessions.end() && *it == entry) {
        sendActivity();
        return;
      }
    } else if (viewer_.wanted == entry.folder) {
      viewer_.wanted.reset();
      if (kind == capture::LinkDownloadError::Kind::overInternet) {
        viewer_.notice.set(std::string(core::RoomLines::pastNeedsUpdateText));
      } else if (!cancelled && !kind) {
        model_.setErrorMessage("Couldn't download " + entry.folder + ": " + description);
      }
    }
  } else if (folder && viewer_.wanted == entry.folder) {
    viewer_.wanted.reset();
    openDownloaded(entry, *folder);
  }
  sendActivity();
  pursueDownload();
  refreshShownSession();
}

void ClientRoom::openDownloaded(const core::SessionEntry& entry, const std::filesystem::path& url) {
  endStream();
  model_.setRoomPhase(AppModel::Phase::stopped());
  model_.openSession(url);
  // openSession() gives no result here, so success is read from the model: if its folder is not
  // the one asked for, the viewer goes back to live.
  if (model_.folder().get() != url) {
    returnToLive();
    return;
  }
  core::ViewerFeed feed;
  feed.show(core::ViewerFeed::Folder{entry.folder});
  viewer_.feed.set(feed);
  if (viewer_.refreshTask) viewer_.refreshTask->cancel();
  viewer_.refreshTask.reset();
  model_.setRoomVideoActive(false);
  model_.video().liveHub().show(std::nullopt, std::nullopt);
  model_.setActiveStrip(std::nullopt);
  if (viewer_.link) {
    viewer_.link->watchVideo(false, nullptr);
    // Tells the host which session is on screen, after the live picture has been turned off.
    viewer_.link->watch(entry.folder);
    sendActivity();
  }
}

// Fetches a newer copy of the past session on screen when the host's files have moved on. It does
// so only while the feed is not synced, nothing else is downloading and the link is fully
// connected. A streamed session has no local files to refresh.
void ClientRoom::refreshShownSession() {
  const auto shown = shownFolder();
  if (past_->streamsPast()) return;
  if (!shown || viewer_.feed->isSynced() || viewer_.refreshTask || viewer_.downloadTask || !viewer_.link ||
      viewer_.state->kind != Kind::connected) {
    return;
  }
  const auto& sessions = viewer_.sessions.get();
  const auto it = std::find_if(sessions.begin(), sessions.end(),
                               [&](const core::SessionEntry& e) { return e.folder == *shown; });
  if (it == sessions.end() || it->isRecording || viewer_.cache->isCurrent(*it)) return;
  const auto entry = *it;
  std::weak_ptr<Life> weak = life_;
  viewer_.refreshTask = viewer_.link->download(entry, viewer_.cache, [](int) {},
                                               [weak, entry](std::optional<std::filesystem::path> folder, std::exception_ptr) {
                                                 base::MainThread::post([weak, entry, folder] {
                                                   if (auto life = weak.lock(); life && life->room) {
                                                     life->room->refreshed(entry, folder);
                                                   }
                                                 });
                                               });
}

void ClientRoom::refreshed(const core::SessionEntry& entry, std::optional<std::filesystem::path> url) {
  viewer_.refreshTask.reset();
  if (!isViewer() || shownFolder() != entry.folder) return;
  // The same folder can be written in different ways, for example through a symbolic link, so both
  // paths are resolved before they are compared.
  if (url && model_.folder().get() &&
      std::filesystem::weakly_canonical(*url) == std::filesystem::weakly_canonical(*model_.folder().get())) {
    try {
      auto store = model_.store().get();
      if (!store) throw std::runtime_error("no store");
      auto data = store->load(*url);
      data.isCompleted = true;
      model_.session().get()->replace(data);
      auto pending = viewer_.pending.get();
      pending.arrived(data.notes);
      viewer_.pending.set(pending);
    } catch (const std::exception&) {
    }
  }
  if (url) {
    // The list may have changed again during the download. This second look ends by itself once
    // the cached copy is current.
    refreshShownSession();
    return;
  }
  const auto& sessions = viewer_.sessions.get();
  const auto it = std::find_if(sessions.begin(), sessions.end(),
                               [&](const core::SessionEntry& e) { return e.folder == entry.folder; });
  // After a failure another attempt is made only if the host now lists a different version.
  // Repeating it for the same entry could go on without end.
  if (it != sessions.end() && !(*it == entry)) refreshShownSession();
}

// ---- Notes in both roles -----------------------------------------------------------------------------

bool ClientRoom::canAddRoomNote() const {
  // A past session can take notes whenever the link is connected. The live one also needs the
  // recording phase and a folder name. roomNoteBlocker() tests the same conditions to explain a
  // refusal, so the two have to change together.
  if (viewer_.state->kind != Kind::connected) return false;
  if (shownFolder()) return true;
  return model_.phase()->kind == AppModel::Phase::Kind::recording && !viewer_.liveFolder.empty();
}

std::optional<std::string> ClientRoom::roomNoteBlocker() const {
  if (!isViewer()) return std::nullopt;
  const auto kind = viewer_.state->kind;
  if (kind == Kind::reconnecting) return "Reconnecting…";
  if (kind != Kind::connected) return "Not connected";
  if (!shownFolder() &&
      !(model_.phase()->kind == AppModel::Phase::Kind::recording && !viewer_.liveFolder.empty())) {
    return "Notes can be added once the host has a session";
  }
  return std::nullopt;
}

// A note is placed by the model's own clock outside the viewer role, by the playhead in a past
// session, and by the estimated live clock otherwise.
double ClientRoom::noteClock() const {
  if (!isViewer()) return model_.noteClock();
  if (shownFolder()) return model_.playhead().get();
  return viewer_.clock.estimate(core::monotonicSeconds());
}

// For a viewer, false means that nothing was sent and the caller still has the text. Outside that
// role the note goes straight into the session, and blank text is passed over but still returns
// true.
bool ClientRoom::submitNote(const std::string& text, double anchorTime) {
  const auto body = trimmed(text);
  if (isViewer()) {
    if (body.empty() || !canAddRoomNote() || !viewer_.link) return false;
    core::NoteRequest request(base::Uuid::random(), body, anchorTime < 0 ? 0 : anchorTime, shownFolder());
    if (!viewer_.link->send(capture::NoteAction::add(request))) return false;
    auto pending = viewer_.pending.get();
    // The note is listed as waiting only after the link has accepted it. The time sent is what
    // viewerTick() measures the delivery timeout from. The note leaves the list when it comes back
    // from the host or is discarded.
    pending.sent(request, core::monotonicSeconds());
    viewer_.pending.set(pending);
    return true;
  }
  if (!body.empty()) {
    const auto note = model_.session().get()->addNote(body, anchorTime, std::nullopt, std::nullopt, base::Uuid::random());
    model_.save();
    if (const auto kind = core::Citation::kindForNote(body)) model_.lookUp(*kind, note);
  }
  return true;
}

// A viewer may change only notes carrying its own ID, and only while it could also add one. A note
// without an author is therefore closed to viewers.
bool ClientRoom::canChangeNote(const core::Note& note) const {
  if (!isViewer()) return true;
  return note.authorID && *note.authorID == viewer_.viewerID && canAddRoomNote();
}

void ClientRoom::changeNoteText(const core::Note& note, const std::string& text) {
  if (!isViewer()) {
    model_.session().get()->editNote(note.id, text);
    model_.save();
    return;
  }
  if (!canChangeNote(note) || !viewer_.link) return;
  const auto folder = shownFolder();
  // In a past session the edit is shown at once. In the live session the text stays as it is until
  // the host sends the change back.
  if (viewer_.link->send(capture::NoteAction::edit(core::NoteRequest(note.id, text, note.anchorTime, folder))) && folder) {
    model_.session().get()->editNote(note.id, text);
  }
}

void ClientRoom::removeNote(const core::Note& note) {
  if (!isViewer()) {
    model_.session().get()->deleteNote(note.id);
    model_.save();
    return;
  }
  if (!canChangeNote(note) || !viewer_.link) return;
  if (viewer_.link->send(capture::NoteAction::remove(note.id, shownFolder()))) model_.session().get()->deleteNote(note.id);
}

// Takes the note out of all three collections now, so that its late mark and refusal text
// disappear without waiting for the next tick.
void ClientRoom::discardPendingNote(const base::Uuid& id) {
  auto pending = viewer_.pending.get();
  pending.discard(id);
  viewer_.pending.set(pending);
  auto late = viewer_.undelivered.get();
  late.erase(id);
  viewer_.undelivered.set(late);
  auto refused = viewer_.refused.get();
  refused.erase(id);
  viewer_.refused.set(refused);
}

}  // namespace corvel::app
