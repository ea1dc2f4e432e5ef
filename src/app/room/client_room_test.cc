// The client room beside two application models in one process: a
// recording machine on file-backed devices and a viewer, over real TCP on
// loopback with an in-process Bonjour stand-in. Room access and its saved
// form, roster status lines, join by link with the passcode and by pairing
// code, the live recording followed on the viewer (words, speakers, notes),
// viewer notes on the host (also for a session the host no longer shows),
// past sessions downloaded and opened, leaving and coming back remembered.
#include "src/app/room/client_room.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/app/app_model_companions.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/main_thread.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/internet_host.h"
#include "src/capture/internet/internet_media.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/signal_socket.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/link/file_transfer.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/viewer_keys.h"
#include "src/core/internet/signal_topic.h"
#include "src/core/link/room_link.h"
#include "src/core/session/session.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/web_socket_transport.h"

namespace corvel::app {
namespace {

using testing::AppHarness;
using testing::waitFor;
using LKind = capture::LinkClientState::Kind;

using testing::roomOptions;

// The recording machine: a launched model on the file devices with its room.
struct Host {
  explicit Host(std::shared_ptr<platform::Discovery> discovery = platform::FakeDiscovery::make()) : discovery(discovery) {
    h.engine->script = testing::scriptedWords(6, 1.0, 48000);
    h.model = std::make_unique<AppModel>(h.options());
    room = std::make_unique<ClientRoom>(*h.model, roomOptions(h.folder.path, discovery, "Studio"));
    h.model->launch();
    EXPECT_TRUE(waitFor([&] { return h.model->launchFinished(); }));
    h.setUpStrips();
  }
  ~Host() {
    room.reset();
    h.model.reset();
    base::MainThread::runPending();
  }
  AppModel& model() { return *h.model; }
  std::shared_ptr<platform::Discovery> discovery;
  AppHarness h;
  std::unique_ptr<ClientRoom> room;
};

using Viewer = testing::RoomViewer;

std::vector<std::string> wordTexts(const core::Session& s) {
  std::vector<std::string> out;
  for (const auto& w : s.words().get()) out.push_back(w.text);
  return out;
}

// The room's internet side over a loopback signalling service: the relay
// answer becomes the relay line and a once-a-month use warning, internet
// sharing hides and restores the line, and a lost signalling service pauses
// internet joins until it is back.
TEST(ClientRoomHost, TheInternetHostsRelayAndReachabilityReachTheRoomsLines) {
  capture::testing::RealtimeServer realtime;
  AppHarness h;
  h.model = std::make_unique<AppModel>(h.options());
  auto options = roomOptions(h.folder.path, platform::FakeDiscovery::make(), "Studio");
  capture::IceConfig answer{{}, true, 812, true, std::nullopt, std::nullopt};
  std::string servedRoom;
  options.makeInternetHost = [&](std::shared_ptr<capture::LinkHost> link, const std::string& room) {
    servedRoom = room;
    auto socket = capture::SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(),
                                              realtime.url(), 25, 2, {0.05});
    capture::InternetHost::Options o;
    o.unreachableAfter = 0.5;
    return capture::InternetHost::make(link, room, socket, [answer] { return std::optional(answer); }, o);
  };
  auto room = std::make_unique<ClientRoom>(*h.model, std::move(options));
  h.model->launch();
  ASSERT_TRUE(waitFor([&] { return h.model->launchFinished(); }));
  ASSERT_TRUE(room->clientRoom().internet);
  EXPECT_EQ(servedRoom, room->roomAccess().room);

  const std::string warning = "Internet relay: 812 GB of the free 1,000 GB used this month.";
  ASSERT_TRUE(waitFor([&] { return room->clientRoom().relayLine.get().has_value(); }));
  EXPECT_EQ(*room->clientRoom().relayLine.get(), warning);
  ASSERT_EQ(room->clientRoom().activity->size(), 1u);
  EXPECT_EQ(room->clientRoom().activity.get()[0], warning);
  // The same month warns once, even for a later answer.
  room->relayChanged(answer);
  EXPECT_EQ(room->clientRoom().activity->size(), 1u);

  room->setInternetSharing(false);
  EXPECT_FALSE(room->clientRoom().relayLine.get());
  EXPECT_TRUE(room->clientRoom().internet->localOnly());
  room->relayChanged(answer);
  EXPECT_FALSE(room->clientRoom().relayLine.get());
  room->setInternetSharing(true);
  EXPECT_EQ(room->clientRoom().relayLine.get(), warning);
  EXPECT_FALSE(room->clientRoom().internet->localOnly());

  EXPECT_FALSE(room->clientRoom().internetPaused.get());
  ASSERT_TRUE(waitFor([&] { return realtime.joins() >= 1; }));
  realtime.refuseJoins(true);
  realtime.dropAll();
  EXPECT_TRUE(waitFor([&] { return room->clientRoom().internetPaused.get(); }));
  realtime.refuseJoins(false);
  EXPECT_TRUE(waitFor([&] { return !room->clientRoom().internetPaused.get(); }));
  room.reset();
  h.model.reset();
  base::MainThread::runPending();
}

// The live mix reaches the WebRTC audio device only while an internet viewer
// wants live media.
TEST(ClientRoomHost, InternetViewersHearTheMixOnlyWhileTheyWantIt) {
  Host host;
  auto& device = capture::LiveAudioDevice::shared();
  const std::vector<float> mix(4800, 0.25f);
  capture::InternetMedia::want(false);
  const auto before = device.heldCount();
  host.model().companions().pushLiveAudio(mix, 48'000, 1.0);
  EXPECT_EQ(device.heldCount(), before);
  capture::InternetMedia::want(true);
  host.model().companions().pushLiveAudio(mix, 48'000, 1.1);
  EXPECT_GT(device.heldCount(), before);
  capture::InternetMedia::want(false);
}

// The capture threads learn from the frame target which live camera panel
// is on air and how it is cropped; a panel of a played-back session, or no
// live picture, sends frames whole.
TEST(ClientRoomHost, TheFrameTargetFollowsTheOnAirLivePanel) {
  Host host;
  auto& target = *host.room->clientRoom().frameTarget;
  const auto panel = [&] {
    std::lock_guard guard(target.lock);
    return target.panel;
  };
  host.room->updateViewerPanel();
  EXPECT_FALSE(panel()) << "no live picture";
  // A running capture is what makes the picture live here.
  host.model().setRoomVideoActive(true);
  const core::VideoRegion quarter{0, 0.5, 0.5, 0.5};
  host.model().setVideoRegion(quarter, 2);
  host.model().setPanelCrop(0.25, 2);
  host.room->updateViewerPanel();
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->region, quarter);
  EXPECT_EQ(panel()->crop, 0.25);
  host.model().setVideoRegion(std::nullopt, 2);
  host.room->updateViewerPanel();
  EXPECT_FALSE(panel());
  host.model().setRoomVideoActive(false);
}

TEST(ClientRoomHost, StartsOnceWithASavedRoomAndKeepsItsPasscodeAcrossToggles) {
  Host host;
  auto& room = *host.room;
  const auto link = room.clientRoom().link;
  ASSERT_TRUE(link);
  room.startClientRoomHost();
  EXPECT_EQ(room.clientRoom().link, link);
  const auto access = room.clientRoom().access.get();
  ASSERT_TRUE(access);
  EXPECT_EQ(host.h.settings.getString("joinLink.room"), access->room);
  EXPECT_FALSE(access->passcode);
  EXPECT_TRUE(waitFor([&] { return link->port().has_value(); }));

  room.setPasscodeOn(true);
  const auto passcode = room.clientRoom().access.get()->passcode;
  ASSERT_TRUE(passcode);
  EXPECT_EQ(passcode->size(), 6u);
  room.setPasscodeOn(false);
  EXPECT_FALSE(room.clientRoom().access.get()->passcode);
  room.setPasscodeOn(true);
  EXPECT_EQ(room.clientRoom().access.get()->passcode, passcode);

  // "Cancel" keeps the room; "New Link" makes one and keeps the passcode.
  host.h.prompts->alertAnswers = {1, 0};
  room.newJoinLink();
  EXPECT_EQ(room.clientRoom().access.get()->room, access->room);
  ASSERT_EQ(host.h.prompts->alerts.size(), 1u);
  EXPECT_EQ(host.h.prompts->alerts[0].message,
            "Make a new link? Anyone using the old link is disconnected and it stops working.");
  EXPECT_EQ(host.h.prompts->alerts[0].buttons, (std::vector<std::string>{"New Link", "Cancel"}));
  room.newJoinLink();
  EXPECT_NE(room.clientRoom().access.get()->room, access->room);
  EXPECT_EQ(room.clientRoom().access.get()->passcode, passcode);
  EXPECT_EQ(host.h.settings.getString("joinLink.room"), room.clientRoom().access.get()->room);
  EXPECT_EQ(room.windowTitle().rfind("Corvel", 0), 0u);
}

TEST(ClientRoomHost, RosterReportsShowOneStatusLineAndKeepTheJoinRequestInStep) {
  Host host;
  auto& room = *host.room;
  auto& state = room.clientRoom();
  const auto viewer = [](const std::string& name) {
    core::Viewer v;
    v.id = base::Uuid::random();
    v.name = name;
    v.isConnected = true;
    return v;
  };
  const auto ada = viewer("Ada");
  const auto bo = viewer("Bo");
  const auto cy = viewer("Cy");
  room.rosterChanged({ada, bo}, {ada.id}, {ada.id, bo.id}, std::nullopt);
  EXPECT_EQ(state.status.get(), "Bo joined Corvel-Viewer");
  const auto stored = host.h.settings.get("clientRoom.remembered");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);

  // One joined and one left: only the joined line.
  room.rosterChanged({ada, bo, cy}, {ada.id}, {ada.id, cy.id}, std::nullopt);
  EXPECT_EQ(state.status.get(), "Cy joined Corvel-Viewer");
  // Still listed, no longer admitted: left.
  room.rosterChanged({ada, bo, cy}, {ada.id}, {ada.id}, std::nullopt);
  EXPECT_EQ(state.status.get(), "Cy left Corvel-Viewer");

  // A pending viewer renaming keeps its code; a report without one clears it.
  state.joinRequest.set(ClientRoomHost::JoinRequest{bo, "1234"});
  auto renamed = bo;
  renamed.name = "Bob";
  room.rosterChanged({ada, renamed}, {ada.id}, {ada.id}, bo.id);
  ASSERT_TRUE(state.joinRequest.get());
  EXPECT_EQ(state.joinRequest.get()->viewer.name, "Bob");
  EXPECT_EQ(state.joinRequest.get()->code, "1234");
  room.rosterChanged({ada, renamed}, {ada.id}, {ada.id}, std::nullopt);
  EXPECT_FALSE(state.joinRequest.get());
  room.cancelJoin();  // nothing to decline

  // The status line clears itself.
  EXPECT_TRUE(waitFor([&] { return !state.status.get(); }, 30));
}

// The whole road on loopback: a viewer joins by link with the passcode,
// follows a recording, sends notes, downloads the finished session, leaves
// and comes back as a remembered viewer; a second viewer joins by the
// pairing code the host accepts.
TEST(ClientRoom, AViewerFollowsARecordingSendsNotesDownloadsItAndComesBackRemembered) {
  Host host;
  auto& room = *host.room;
  room.setPasscodeOn(true);
  const auto access = room.roomAccess();
  Viewer viewer(host.discovery, "Ada");
  auto& v = viewer.v();
  EXPECT_TRUE(v.showsSetup.get());
  EXPECT_EQ(viewer.room->windowTitle(), "Corvel-Viewer (Ada)");

  // A wrong passcode turns the join into a passcode prompt.
  viewer.room->joinByLink(access.room, std::string("000000") == *access.passcode ? "111111" : "000000");
  ASSERT_TRUE(waitFor([&] {
    return v.linkJoin.get() && v.linkJoin.get()->step == ClientRoomViewer::LinkJoin::Step::passcode(true);
  }));
  EXPECT_FALSE(v.message.get());
  viewer.room->continueLinkJoin("Ada", access.passcode);
  ASSERT_TRUE(waitFor([&] { return viewer.connected(); }, 90));
  EXPECT_FALSE(v.linkJoin.get());
  EXPECT_FALSE(v.showsSetup.get());
  EXPECT_EQ(viewer.room->windowTitle(), "Corvel-Viewer (Ada) — connected to Studio");
  ASSERT_TRUE(waitFor([&] { return room.clientRoom().admitted->size() == 1; }));
  EXPECT_TRUE(waitFor([&] { return room.clientRoom().status.get() == "Ada joined Corvel-Viewer"; }));

  // Live: the viewer mirrors the host's words and notes.
  ASSERT_TRUE(host.h.startAndWait());
  ASSERT_TRUE(waitFor([&] { return viewer.model->phase()->kind == AppModel::Phase::Kind::recording; }));
  EXPECT_TRUE(waitFor([&] { return !v.liveFolder.empty(); }));
  EXPECT_EQ(viewer.room->roomNoteBlocker(), std::nullopt);
  host.model().addNote("Host's own note");
  ASSERT_TRUE(host.h.recordUntil(7));
  ASSERT_TRUE(waitFor([&] {
    return wordTexts(*viewer.model->session().get()) == wordTexts(*host.model().session().get()) &&
           viewer.model->session().get()->words()->size() == 6;
  }));
  EXPECT_TRUE(waitFor([&] { return viewer.model->session().get()->notes()->size() == 1; }));

  // A viewer note lands on the host with the viewer as author; spaces alone are not sent.
  EXPECT_FALSE(viewer.room->submitNote("   \n", 1));
  ASSERT_TRUE(viewer.room->submitNote("  From Ada  ", -2.5));
  EXPECT_EQ(v.pending->items().size(), 1u);
  ASSERT_TRUE(waitFor([&] { return host.model().session().get()->notes()->size() == 2; }));
  const auto hostNote = host.model().session().get()->notes().get()[1];
  EXPECT_EQ(hostNote.text, "From Ada");
  EXPECT_EQ(hostNote.anchorTime, 0);
  EXPECT_EQ(hostNote.author, "Ada");
  EXPECT_EQ(hostNote.authorID, v.viewerID);
  ASSERT_TRUE(waitFor([&] { return v.pending->items().empty(); }));
  // The host's own note cannot be changed from the viewer.
  const auto viewerNotes = viewer.model->session().get()->notes().get();
  ASSERT_EQ(viewerNotes.size(), 2u);
  EXPECT_FALSE(viewer.room->canChangeNote(viewerNotes[0]));
  EXPECT_TRUE(viewer.room->canChangeNote(viewerNotes[1]));

  ASSERT_TRUE(host.h.stopAndWait());
  const auto recorded = *host.model().folder().get();
  // The viewer on the same network fetches the finished session and opens it.
  ASSERT_TRUE(waitFor([&] { return viewer.model->phase()->kind == AppModel::Phase::Kind::stopped; }, 90));
  ASSERT_TRUE(viewer.model->folder().get());
  EXPECT_EQ(viewer.model->folder().get()->filename(), recorded.filename());
  EXPECT_EQ(viewer.model->session().get()->words()->size(), 6u);
  ASSERT_TRUE(waitFor([&] { return !v.sessions->empty(); }));
  EXPECT_EQ(v.sessions.get()[0].folder, recorded.filename().string());

  // A note on the shown past session is written into that session's folder on the host.
  const auto before = host.model().session().get()->notes()->size();
  ASSERT_TRUE(viewer.room->submitNote("On the past one", 2));
  EXPECT_TRUE(waitFor([&] {
    host.model().flushSaves();
    return host.model().session().get()->notes()->size() == before + 1;
  }));

  // Back to live, then leave.
  viewer.room->returnToLive();
  EXPECT_EQ(viewer.model->phase()->kind, AppModel::Phase::Kind::ready);
  viewer.room->leaveClientRoom();
  EXPECT_EQ(v.state->kind, LKind::disconnected);
  EXPECT_TRUE(v.showsSetup.get());
  EXPECT_TRUE(waitFor([&] { return room.clientRoom().admitted->empty(); }));
  EXPECT_TRUE(waitFor([&] { return room.clientRoom().status.get() == "Ada left Corvel-Viewer"; }));

  // A stranger from the host list is asked for the pairing code the host
  // shows; once paired the room remembers it, and it comes back without one.
  Viewer bo(host.discovery, "Bo");
  ASSERT_TRUE(waitFor([&] { return !bo.v().hosts->empty(); }));
  bo.room->joinClientRoom("Bo", bo.v().hosts.get()[0]);
  ASSERT_TRUE(waitFor([&] { return room.clientRoom().joinRequest.get().has_value(); }, 90));
  EXPECT_EQ(room.clientRoom().joinRequest.get()->viewer.name, "Bo");
  ASSERT_TRUE(waitFor([&] { return bo.v().state->kind == LKind::needsCode; }));
  // A name changed while it waits for its code reaches the host once it is in
  // (the host reads no names from viewers it has not admitted).
  bo.room->renameViewer("Bo Two");
  bo.room->pair(room.clientRoom().joinRequest.get()->code);
  ASSERT_TRUE(waitFor([&] { return bo.connected(); }, 90));
  EXPECT_TRUE(waitFor([&] {
    const auto& viewers = room.clientRoom().viewers.get();
    return std::any_of(viewers.begin(), viewers.end(), [](const core::Viewer& v) { return v.name == "Bo Two"; });
  }));
  EXPECT_TRUE(waitFor([&] { return room.clientRoom().remembered.size() == 1; }));
  EXPECT_EQ(host.h.settings.get("clientRoom.remembered")->size(), 1u);
  bo.room->leaveClientRoom();
  EXPECT_TRUE(waitFor([&] { return room.clientRoom().admitted->empty(); }));
  ASSERT_TRUE(waitFor([&] { return !bo.v().hosts->empty(); }));
  bo.room->joinClientRoom("Bo", bo.v().hosts.get()[0]);
  ASSERT_TRUE(waitFor([&] { return bo.connected(); }, 90));
  EXPECT_FALSE(room.clientRoom().joinRequest.get());
  EXPECT_TRUE(waitFor([&] { return room.clientRoom().admitted->size() == 1; }));
}

// A viewer's note for the live session that reaches the host after it moved
// to another session goes to the session the viewer saw, never the one open.
TEST(ClientRoomHost, ALateLiveNoteGoesToItsOwnSessionNotTheOneOnScreen) {
  Host host;
  auto& room = *host.room;
  ASSERT_TRUE(host.h.startAndWait());
  ASSERT_TRUE(host.h.recordUntil(2));
  ASSERT_TRUE(host.h.stopAndWait());
  const auto first = *host.model().folder().get();
  room.publishClientRoomFull();  // the viewers' live session is the first one
  ASSERT_TRUE(host.h.startAndWait());
  ASSERT_TRUE(host.h.recordUntil(1));
  // The second session is open; the publishing tick has not run yet.
  room.clientRoom().published->folder = first.filename().string();
  core::Viewer ada;
  ada.id = base::Uuid::random();
  ada.name = "Ada";
  room.noteRequest(capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), "Late one", 1)), ada);
  EXPECT_TRUE(host.model().session().get()->notes()->empty());
  EXPECT_TRUE(waitFor([&] {
    try {
      const auto data = host.model().store().get()->load(first);
      return data.notes.size() == 1 && data.notes[0].text == "Late one";
    } catch (const std::exception&) {
      return false;
    }
  }));
  // A session that is gone: refused with a line for the host.
  room.clientRoom().published->folder = "gone";
  room.noteRequest(capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), "Lost one", 1)), ada);
  EXPECT_TRUE(host.model().session().get()->notes()->empty());
  EXPECT_EQ(room.clientRoom().status.get(), "A note from Ada couldn't be added: its session isn't open anymore.");
  ASSERT_TRUE(host.h.stopAndWait());
}

// A live note that reaches the host after it moved on to a new, empty session
// still goes to the last session the viewers were sent live; one with no
// session to go to is reported on the host, never dropped without a word.
TEST(ClientRoomHost, ALateLiveNoteWithNoSessionOpenIsKeptOrReported) {
  Host host;
  auto& room = *host.room;
  core::Viewer ada;
  ada.id = base::Uuid::random();
  ada.name = "Ada";
  const std::string lost = "A note from Ada couldn't be added: its session isn't open anymore.";
  ASSERT_EQ(host.model().phase()->kind, AppModel::Phase::Kind::ready);
  ASSERT_FALSE(host.model().folder().get());
  // No session has been live yet.
  room.noteRequest(capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), "Too early", 1)), ada);
  EXPECT_EQ(room.clientRoom().status.get(), lost);
  EXPECT_TRUE(host.model().session().get()->notes()->empty());
  room.clientRoom().status.set(std::nullopt);

  ASSERT_TRUE(host.h.startAndWait());
  ASSERT_TRUE(host.h.recordUntil(2));
  ASSERT_TRUE(host.h.stopAndWait());
  const auto first = *host.model().folder().get();
  room.publishClientRoomFull();
  host.model().newSession();
  ASSERT_EQ(host.model().phase()->kind, AppModel::Phase::Kind::ready);
  ASSERT_FALSE(host.model().folder().get());
  ASSERT_EQ(room.clientRoom().published->folder, "");  // the viewers have the empty session now
  room.noteRequest(capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), "Late one", 1.5)), ada);
  EXPECT_TRUE(host.model().session().get()->notes()->empty());
  EXPECT_TRUE(waitFor([&] {
    try {
      const auto data = host.model().store().get()->load(first);
      return data.notes.size() == 1 && data.notes[0].text == "Late one" && data.notes[0].authorID == ada.id;
    } catch (const std::exception&) {
      return false;
    }
  }));
  EXPECT_NE(room.clientRoom().status.get(), lost);
}

// A viewer's notes in one session stop at the budget's count, a number no
// person writing through a show reaches; another viewer's notes, and the
// operator's, still land.
TEST(ClientRoomHost, AViewersNotesInOneSessionStopAtItsBudget) {
  Host host;
  auto& room = *host.room;
  ASSERT_TRUE(host.h.startAndWait());
  ASSERT_TRUE(host.h.recordUntil(1));
  room.publishClientRoomFull();
  core::Viewer ada;
  ada.id = base::Uuid::random();
  ada.name = "Ada";
  core::Viewer bo;
  bo.id = base::Uuid::random();
  bo.name = "Bo";
  // A seat's eighth of the room's 8,000 notes.
  constexpr int budget = 8000 / 8;
  // As they reach the main thread from the link host: together.
  std::vector<std::pair<capture::NoteAction, core::Viewer>> batch;
  for (int i = 0; i < budget + 20; ++i) {
    batch.emplace_back(capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), "n" + std::to_string(i), 1)), ada);
  }
  room.noteRequests(batch);
  room.noteRequest(capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), "Bo's", 1)), bo);
  const auto& notes = host.model().session().get()->notes().get();
  const auto count = [&](const core::Viewer& v) {
    return std::count_if(notes.begin(), notes.end(), [&](const core::Note& n) { return n.authorID == v.id; });
  };
  EXPECT_EQ(count(ada), budget);
  EXPECT_EQ(count(bo), 1);
  ASSERT_TRUE(host.h.stopAndWait());
}

}  // namespace
}  // namespace corvel::app

namespace corvel::app {
namespace {

// A join link handed over before the viewer started is used once.
// The keys of viewers remembered in an earlier run are on disk before any
// host starts in this one: forgetting the computers deletes them then too.
TEST(ClientRoomViewer, ForgettingViewerComputersWithoutAHostDeletesTheStoredKeys) {
  Viewer viewer(platform::FakeDiscovery::make(), "Vi");
  const auto keys = viewer.folder.path / "remembered.json";
  {
    std::ofstream out(keys);
    out << R"({"AAAAAAAA-0000-4000-8000-000000000001":{"key":"00","keyID":"00"}})";
  }
  ASSERT_FALSE(viewer.room->clientRoom().link);
  bool done = false;
  viewer.room->forgetViewerMachines([&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(std::filesystem::exists(keys));
}

TEST(ClientRoomViewer, APendingJoinLinkStartsAJoinOnceAndAnUnreadableOneIsDropped) {
  capture::testing::FileDevices devices;
  for (const bool readable : {true, false}) {
    auto discovery = platform::FakeDiscovery::make();
    testing::RoomViewer viewer(discovery, "Ada");
    // The viewer's settings file is its own; hand the pending link over as the launcher does.
    viewer.settings.set("joinLink.pending", readable ? core::RoomLink::web({"abcdefghjkmnpqrs", "123456"}, true)
                                                     : std::string("not a link"));
    viewer.room->startClientRoomViewer();
    EXPECT_FALSE(viewer.settings.getString("joinLink.pending"));
    if (readable) {
      ASSERT_TRUE(viewer.v().linkJoin.get());
      EXPECT_EQ(viewer.v().linkJoin.get()->room, "abcdefghjkmnpqrs");
      EXPECT_EQ(viewer.v().linkJoin.get()->passcode, "123456");
      EXPECT_EQ(viewer.v().linkJoin.get()->step, ClientRoomViewer::LinkJoin::Step::looking());
    } else {
      EXPECT_FALSE(viewer.v().linkJoin.get());
    }
    EXPECT_TRUE(viewer.v().showsSetup.get());
    EXPECT_EQ(viewer.room->roomNoteBlocker(), "Not connected");
    EXPECT_FALSE(viewer.room->submitNote("Hello", 1));
  }
}

}  // namespace
}  // namespace corvel::app
