// Viewers' notes on the recording machine as the room's budget holds them:
// the room's notes as a whole are bounded whichever ids wrote them (each
// pairing by link brings a new one), and after a recording they are saved
// as often as during one, not once per note.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/app/room/client_room.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/main_thread.h"
#include "src/capture/link/link_host_budget.h"
#include "src/core/session/session.h"
#include "src/platform/net/discovery.h"

namespace corvel::app {
namespace client_room_notes_budget_test {

using testing::waitFor;

// The recording machine: a launched model on the file devices with its room.
struct RoomHost {
  RoomHost() {
    h.engine->script = testing::scriptedWords(6, 1.0, 48000);
    h.model = std::make_unique<AppModel>(h.options());
    room = std::make_unique<ClientRoom>(*h.model, testing::roomOptions(h.folder.path, platform::FakeDiscovery::make(), "Studio"));
    h.model->launch();
    EXPECT_TRUE(waitFor([&] { return h.model->launchFinished(); }));
    h.setUpStrips();
  }
  ~RoomHost() {
    room.reset();
    h.model.reset();
    base::MainThread::runPending();
  }
  AppModel& model() { return *h.model; }
  testing::AppHarness h;
  std::unique_ptr<ClientRoom> room;
};

core::Viewer viewerNumbered(int n) {
  core::Viewer v;
  v.id = base::Uuid::random();
  v.name = "Viewer " + std::to_string(n);
  return v;
}

capture::NoteAction note(const std::string& text) {
  return capture::NoteAction::add(core::NoteRequest(base::Uuid::random(), text, 1));
}

std::size_t viewersNotes(const AppModel& model) {
  const auto& notes = model.session().get()->notes().get();
  return static_cast<std::size_t>(std::count_if(notes.begin(), notes.end(), [](const core::Note& n) { return n.authorID.has_value(); }));
}

// Viewers under ever new ids, each far within its own cap, fill the room:
// by bytes with text JSON must escape, by number with short notes. Past it
// no viewer's note is added, whoever sends it; the operator's still is,
// and a viewer that deletes one of its own makes room for one more.
TEST(ClientRoomNotesBudget, TheRoomsNotesAreBoundedWhicheverIdsWroteThem) {
  const capture::LinkHostBudget budget;
  const struct {
    const char* kind;
    std::string text;
    int perViewer;
    int viewers;
  } cases[] = {
      {"escaped text", std::string(8 * 1024, '\x02'), 20, 12},
      {"short notes", "a note", budget.shareNotes(), budget.roomNotes / budget.shareNotes() + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    RoomHost host;
    auto& room = *host.room;
    ASSERT_TRUE(host.h.startAndWait());
    ASSERT_TRUE(host.h.recordUntil(1));
    room.publishClientRoomFull();
    std::vector<core::Viewer> viewers;
    std::vector<std::pair<capture::NoteAction, core::Viewer>> batch;
    for (int v = 0; v < c.viewers; ++v) {
      viewers.push_back(viewerNumbered(v));
      for (int i = 0; i < c.perViewer; ++i) batch.emplace_back(note(std::to_string(i) + " " + c.text), viewers.back());
    }
    room.noteRequests(batch);
    const auto& notes = host.model().session().get()->notes().get();
    std::size_t cost = 0;
    for (const auto& n : notes) cost += capture::noteBytes(n.text, n.author.value_or(""));
    const std::size_t one = capture::noteBytes("10 " + c.text, viewers.back().name);
    EXPECT_LE(cost, budget.roomNoteBytes);
    EXPECT_LE(viewersNotes(host.model()), static_cast<std::size_t>(budget.roomNotes));
    // Full: by bytes the next would not fit, or by number.
    EXPECT_TRUE(cost + one > budget.roomNoteBytes || viewersNotes(host.model()) == std::size_t(budget.roomNotes));
    const std::size_t full = viewersNotes(host.model());
    ASSERT_LT(full, batch.size());

    const auto newcomer = viewerNumbered(99);
    room.noteRequest(note("0 " + c.text), newcomer);
    EXPECT_EQ(viewersNotes(host.model()), full) << "a new id brought room of its own";
    host.model().session().get()->addNote("the operator's", 1, std::nullopt, std::nullopt, base::Uuid::random());
    EXPECT_EQ(notes.size(), full + 1);

    const auto mine = std::find_if(notes.begin(), notes.end(), [&](const core::Note& n) { return n.authorID == viewers[0].id; });
    ASSERT_NE(mine, notes.end());
    room.noteRequest(capture::NoteAction::remove(mine->id, std::nullopt), viewers[0]);
    room.noteRequest(note("0 " + c.text), newcomer);
    EXPECT_EQ(viewersNotes(host.model()), full);
    ASSERT_TRUE(host.h.stopAndWait());
  }
}

// The session.json of the open folder, as saved.
std::optional<core::SessionData> savedSession(AppModel& model) {
  try {
    return model.store().get()->load(*model.folder().get());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// After a recording, viewers' notes coming one after another are saved
// together, a few seconds apart, as during a recording: not a whole save
// (and a copy of the session) for each.
TEST(ClientRoomNotesBudget, NotesAfterARecordingAreSavedTogether) {
  RoomHost host;
  auto& room = *host.room;
  ASSERT_TRUE(host.h.startAndWait());
  ASSERT_TRUE(host.h.recordUntil(1));
  ASSERT_TRUE(host.h.stopAndWait());
  room.publishClientRoomFull();
  const auto ada = viewerNumbered(1);
  const auto count = [&] {
    const auto data = savedSession(host.model());
    return data ? std::count_if(data->notes.begin(), data->notes.end(), [](const core::Note& n) { return n.authorID.has_value(); }) : -1;
  };
  // The first after a quiet spell is saved at once.
  room.noteRequest(note("first"), ada);
  ASSERT_TRUE(waitFor([&] { return count() == 1; }, 3));
  // Those that follow within the interval wait for the next save, together.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    room.noteRequest(note("more " + std::to_string(i)), ada);
    base::MainThread::runUntil([] { return false; }, std::chrono::milliseconds(100));
  }
  const double every = capture::LinkHostBudget{}.notesSaveEvery;
  EXPECT_EQ(count(), 1) << "saved again within " << every << " s";
  ASSERT_TRUE(waitFor([&] { return count() == 11; }, every + 5));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, every - 2);
}

}  // namespace client_room_notes_budget_test
}  // namespace corvel::app
