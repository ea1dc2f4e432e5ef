// Viewers' notes on the recording machine, written over the wire as an
// attacker writes them: notes of the longest text, escaped or plain, from
// one viewer, from seven, and from one that keeps coming back under new ids
// and names while another viewer is in the room. Each viewer holds at most
// its seat's part of the room, counted in bytes as it sent them; every note
// it sent is either in the session as sent or answered with the reason; and
// an honest viewer's notes still land.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "src/app/room/client_room.h"
#include "src/app/room/testing/note_writers.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/main_thread.h"
#include "src/capture/link/link_host.h"
#include "src/core/session/session.h"
#include "src/platform/net/discovery.h"

namespace corvel::app {
namespace client_room_note_share_test {

using M = core::LinkMessage;
using testing::waitFor;
using testing::notes::kRoomBytes;
using testing::notes::kShareBytes;
using testing::notes::pump;
using testing::notes::Writer;

// The recording machine, recording, with its room behind a passcode.
struct Studio {
  Studio() {
    h.engine->script = testing::scriptedWords(6, 1.0, 48000);
    h.model = std::make_unique<AppModel>(h.options());
    room = std::make_unique<ClientRoom>(*h.model, testing::roomOptions(h.folder.path, discovery, "Studio"));
    h.model->launch();
    EXPECT_TRUE(waitFor([&] { return h.model->launchFinished(); }));
    h.setUpStrips();
    room->setPasscodeOn(true);
    access = room->roomAccess();
    EXPECT_TRUE(waitFor([&] { return room->clientRoom().link && room->clientRoom().link->port(); }));
    port = *room->clientRoom().link->port();
    EXPECT_TRUE(h.startAndWait());
    EXPECT_TRUE(h.recordUntil(1));
  }
  ~Studio() {
    room.reset();
    h.model.reset();
    base::MainThread::runPending();
  }
  const std::vector<core::Note>& notes() { return h.model->session().get()->notes().get(); }

  std::shared_ptr<platform::Discovery> discovery = platform::FakeDiscovery::make();
  testing::AppHarness h;
  std::unique_ptr<ClientRoom> room;
  core::RoomAccess access;
  std::uint16_t port = 0;
};

// A real viewer that joins by the link with the passcode and follows live.
struct Honest {
  explicit Honest(Studio& studio) : viewer(studio.discovery, "Ada") {
    viewer.room->joinByLink(studio.access.room, studio.access.passcode);
    ok = waitFor([&] { return viewer.connected() && !viewer.v().liveFolder.empty(); }, 60);
  }
  // Writes a note; true once the studio holds it as written and the viewer
  // has it back.
  bool writes(Studio& studio, const std::string& text) {
    if (!waitFor([&] { return viewer.room->canAddRoomNote(); }, 10) || !viewer.room->submitNote(text, 1)) return false;
    return waitFor([&] {
      const auto mine = testing::notes::notesOf(studio.notes(), viewer.v().viewerID);
      return std::any_of(mine.begin(), mine.end(), [&](const auto& n) { return n.second == text; }) &&
             viewer.v().pending->items().empty();
    }, 15);
  }
  testing::RoomViewer viewer;
  bool ok = false;
};

// Every note a writer sent is in the session as it was sent or was answered
// with a reason, never both; returns the bytes of those kept, as sent.
std::size_t accounted(Studio& studio, Writer& w, const std::vector<base::Uuid>& ids) {
  std::size_t kept = 0;
  std::map<base::Uuid, std::string> held;
  for (const auto& id : ids) {
    const auto mine = testing::notes::notesOf(studio.notes(), id);
    held.insert(mine.begin(), mine.end());
  }
  for (const auto& note : w.order) {
    const auto it = held.find(note);
    if (it != held.end()) {
      EXPECT_EQ(it->second, w.texts[note]) << "a note was changed";
      EXPECT_FALSE(w.refused.contains(note)) << "a note held was also refused";
      kept += w.sentBytes[note];
    } else {
      EXPECT_TRUE(w.refused.contains(note)) << "a note was neither taken nor answered";
    }
  }
  return kept;
}

// Every note of a session by id: its text, author, author id and anchor.
using HeldNotes = std::map<std::string, std::tuple<std::string, std::string, std::string, double>>;

HeldNotes heldIn(const std::vector<core::Note>& notes) {
  HeldNotes out;
  for (const auto& n : notes) {
    out[n.id.string()] = {n.text, n.author.value_or(""), n.authorID ? n.authorID->string() : "", n.anchorTime};
  }
  return out;
}

// The notes of the session.json in `folder`, read by a JSON reader the
// studio does not use.
HeldNotes heldOnDisk(const std::filesystem::path& folder) {
  std::ifstream in(folder / "session.json");
  const auto doc = nlohmann::json::parse(in);
  HeldNotes out;
  for (const auto& n : doc.at("notes")) {
    out[n.at("id").get<std::string>()] = {n.at("text").get<std::string>(), n.value("author", std::string()),
                                          n.value("authorID", std::string()), n.at("anchorTime").get<double>()};
  }
  return out;
}

// Stops, and checks that the notes the studio held at the end are those of
// its session.json and those it reads when the session is opened again in
// a studio started afresh.
void heldAcrossAReopening(Studio& studio) {
  ASSERT_TRUE(studio.h.stopAndWait());
  const auto held = heldIn(studio.notes());
  const auto folder = studio.h.model->folder().get();
  ASSERT_TRUE(folder);
  studio.room.reset();
  studio.h.model.reset();
  base::MainThread::runPending();
  EXPECT_EQ(heldOnDisk(*folder), held) << "session.json holds other notes than the studio did";
  studio.h.model = std::make_unique<AppModel>(studio.h.options());
  studio.h.model->launch();
  ASSERT_TRUE(waitFor([&] { return studio.h.model->launchFinished(); }));
  studio.h.model->openSession(*folder);
  ASSERT_TRUE(waitFor([&] { return studio.h.model->folder().get() == folder; }));
  EXPECT_EQ(heldIn(studio.notes()), held) << "the session opened again holds other notes";
  std::fprintf(stderr, "%zu notes the same in memory, in session.json and opened again\n", held.size());
}

// Waits until every note sent is in the session or answered.
bool allAnswered(Studio& studio, std::vector<Writer*> writers) {
  return waitFor([&] {
    std::set<base::Uuid> held;
    for (const auto& n : studio.notes()) held.insert(n.id);
    for (auto* w : writers) {
      w->read();
      for (const auto& note : w->order) {
        if (!held.contains(note) && !w->refused.contains(note)) return false;
      }
    }
    return true;
  }, 20);
}

// Writes escaped notes at the pace a viewer may until the studio turns one
// away (or `seconds` pass).
void writeUntilToldNo(Writer& w, std::mt19937& rng, int seconds) {
  const std::size_t before = w.refused.size();
  const auto start = std::chrono::steady_clock::now();
  while (w.refused.size() == before && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
    w.sendIfDue(rng, true);
    w.read();
    pump(0.02);
  }
}

// One viewer writing escaped text, and seven writing plain text, each
// until the studio says no: each keeps its seat's part of the room in
// bytes as it sent them (nearly all of it, never more), is told why for
// every note past it, and a viewer who comes in afterwards still writes.
// What the studio holds is what it saved and what it opens again.
TEST(ClientRoomNoteShare, EachViewerHoldsItsSeatsPartOfTheRoomInBytesAsSent) {
  const struct {
    const char* kind;
    int writers;
    bool escaped;
  } cases[] = {
      {"one viewer writing text JSON escapes", 1, true},
      {"seven viewers writing plain text", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Studio studio;
    std::mt19937 rng(20261215);
    std::vector<Writer> writers(static_cast<std::size_t>(c.writers));
    for (int i = 0; i < c.writers; ++i) {
      auto& w = writers[static_cast<std::size_t>(i)];
      w.machine = i;
      ASSERT_TRUE(w.join(studio.port, studio.access, testing::notes::writerID(i, 1))) << "writer " << i;
    }
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
      bool all = true;
      for (auto& w : writers) {
        w.read();
        if (w.wasRefused()) continue;
        all = false;
        w.sendIfDue(rng, c.escaped);
      }
      if (all) break;
      pump(0.02);
    }
    std::vector<Writer*> all;
    for (auto& w : writers) all.push_back(&w);
    ASSERT_TRUE(allAnswered(studio, all));

    std::size_t longest = 0;
    std::size_t total = 0;
    for (auto& w : writers) {
      for (const auto& [id, bytes] : w.sentBytes) longest = std::max(longest, bytes);
    }
    for (std::size_t i = 0; i < writers.size(); ++i) {
      auto& w = writers[i];
      ASSERT_TRUE(w.wasRefused()) << "writer " << i << " was never told no";
      const std::size_t kept = accounted(studio, w, {w.id});
      total += kept;
      std::fprintf(stderr, "%s: writer %zu kept %zu bytes as sent in %zu notes of %zu\n", c.kind, i, kept,
                   w.order.size() - w.refused.size(), w.order.size());
      EXPECT_LE(kept, kShareBytes) << "writer " << i << " holds more than a seat's part";
      EXPECT_GT(kept + 2 * longest, kShareBytes) << "writer " << i << " was stopped short of its part";
      for (const auto& [id, reason] : w.refused) EXPECT_EQ(reason, core::NoteRefusal::share);
    }
    ::testing::Test::RecordProperty(std::string(c.kind) + ": kept bytes", std::to_string(total));
    EXPECT_FALSE(studio.room->clientRoom().notesFullLine.get()) << "the room was taken as full";

    // A viewer that comes in now writes as any would.
    Honest ada(studio);
    ASSERT_TRUE(ada.ok);
    EXPECT_TRUE(ada.writes(studio, "The guest's name is spelled with a K"));
    EXPECT_TRUE(ada.viewer.v().refused->empty());
    heldAcrossAReopening(studio);
  }
}

// A viewer that comes back under new ids and names, one after another,
// while another viewer is in the room: together its ids take no more than
// one part (they are one machine's), the other's notes keep landing, and
// an id it comes back under keeps what that id holds.
TEST(ClientRoomNoteShare, ComingBackUnderNewIdsTakesNothingFromAViewerInTheRoom) {
  Studio studio;
  Honest ada(studio);
  ASSERT_TRUE(ada.ok);
  ASSERT_TRUE(ada.writes(studio, "first from Ada"));

  std::mt19937 rng(1215);
  Writer mallory;
  mallory.machine = 3;
  std::vector<base::Uuid> ids;
  std::map<base::Uuid, std::string> names;
  bool turnedAway = false;
  for (int n = 1; n <= 40 && !turnedAway; ++n) {
    const auto id = testing::notes::writerID(3, n);
    ASSERT_TRUE(mallory.join(studio.port, studio.access, id)) << "id " << n;
    ids.push_back(id);
    // A new name each time, long and of several bytes a character.
    names[id] = "Mallory " + std::to_string(n) + " \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    mallory.link->send(M{M::Rename{names[id]}});
    const std::size_t sentBefore = mallory.order.size();
    writeUntilToldNo(mallory, rng, 30);
    ASSERT_TRUE(allAnswered(studio, {&mallory}));
    // An id whose first note is turned away: the rest is Ada's.
    turnedAway = mallory.refused.contains(mallory.order[sentBefore]);
  }
  ASSERT_TRUE(turnedAway) << "new ids kept finding room";
  EXPECT_EQ(mallory.refused[mallory.order.back()], core::NoteRefusal::share);
  const std::size_t kept = accounted(studio, mallory, ids);
  std::fprintf(stderr, "under %zu ids: kept %zu bytes as sent\n", ids.size(), kept);
  EXPECT_LE(kept, kRoomBytes - kShareBytes) << "new ids took what is kept for the viewer in the room";
  EXPECT_LE(kept, kShareBytes) << "new ids took more than one viewer's part";
  for (const auto& id : ids) {
    std::size_t mine = 0;
    for (const auto& [note, text] : testing::notes::notesOf(studio.notes(), id)) mine += mallory.sentBytes[note];
    EXPECT_LE(mine, kShareBytes);
  }
  EXPECT_FALSE(studio.room->clientRoom().notesFullLine.get());

  // Ada's notes still land.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ada.writes(studio, "Ada again " + std::to_string(i)));

  // Back under its first id, with that id's part used: turned away at once.
  ASSERT_TRUE(mallory.join(studio.port, studio.access, ids.front()));
  mallory.sendIfDue(rng, false);
  ASSERT_TRUE(allAnswered(studio, {&mallory}));
  EXPECT_EQ(mallory.refused[mallory.order.back()], core::NoteRefusal::share);
  ASSERT_TRUE(studio.h.stopAndWait());
}

// Alone in the room, one machine comes back under new ids and names, each
// writing until it is told no: all its ids together hold one viewer's part
// of the room (nearly all of it, never more), and viewers who come after
// still write theirs.
TEST(ClientRoomNoteShare, AViewerAloneComingBackUnderNewIdsTakesOnePart) {
  Studio studio;
  std::mt19937 rng(1216);
  Writer mallory;
  mallory.machine = 5;
  std::vector<base::Uuid> ids;
  std::size_t longest = 0;
  // Three ids are enough to show it: each would find a part of its own.
  for (int n = 1; n <= 3; ++n) {
    const auto id = testing::notes::writerID(5, n);
    ASSERT_TRUE(mallory.join(studio.port, studio.access, id)) << "id " << n;
    ids.push_back(id);
    mallory.link->send(M{M::Rename{"Mallory " + std::to_string(n)}});
    writeUntilToldNo(mallory, rng, 60);
    ASSERT_TRUE(allAnswered(studio, {&mallory}));
  }
  for (const auto& [note, bytes] : mallory.sentBytes) longest = std::max(longest, bytes);
  const std::size_t kept = accounted(studio, mallory, ids);
  std::fprintf(stderr, "alone under %zu ids: kept %zu bytes as sent\n", ids.size(), kept);
  EXPECT_LE(kept, kShareBytes) << "new ids took more than one viewer's part";
  EXPECT_GT(kept + 2 * longest, kShareBytes) << "the first id was stopped short of its part";
  for (const auto& [note, reason] : mallory.refused) EXPECT_EQ(reason, core::NoteRefusal::share);

  // Others who come now write their parts: a second machine's writer, and Ada.
  Writer bo;
  bo.machine = 6;
  ASSERT_TRUE(bo.join(studio.port, studio.access, testing::notes::writerID(6, 1)));
  writeUntilToldNo(bo, rng, 60);
  ASSERT_TRUE(allAnswered(studio, {&bo}));
  EXPECT_GT(accounted(studio, bo, {bo.id}) + 2 * longest, kShareBytes) << "the next machine was stopped short of its part";
  Honest ada(studio);
  ASSERT_TRUE(ada.ok);
  EXPECT_TRUE(ada.writes(studio, "The guest's name is spelled with a K"));
  EXPECT_FALSE(studio.room->clientRoom().notesFullLine.get());
  ASSERT_TRUE(studio.h.stopAndWait());
}

// A viewer's id is no secret: another connection with the passcode that
// names the id of a viewer in the room is not let in while that viewer
// answers, so it neither pushes the viewer out nor writes in its name. A
// viewer whose connection went silent (its network gone without a word)
// comes back under its id and is let in.
TEST(ClientRoomNoteShare, AnIdInTheRoomIsSpentOnlyByTheConnectionThatHoldsIt) {
  Studio studio;
  Honest ada(studio);
  ASSERT_TRUE(ada.ok);
  const base::Uuid adaID = ada.viewer.v().viewerID;
  ASSERT_TRUE(ada.writes(studio, "first from Ada"));

  // Joins on a thread of its own while the studio's main thread runs.
  const auto joins = [&](Writer& w, const base::Uuid& as) {
    std::atomic<bool> done{false};
    bool in = false;
    std::thread joining([&] {
      in = w.join(studio.port, studio.access, as);
      done = true;
    });
    while (!done) pump(0.05);
    joining.join();
    return in;
  };
  Writer mallory;
  mallory.machine = 7;
  EXPECT_FALSE(joins(mallory, adaID)) << "another connection came in as Ada";
  EXPECT_TRUE(ada.viewer.connected()) << "Ada was pushed out";
  EXPECT_TRUE(ada.writes(studio, "Ada after the impostor"));

  // A viewer that goes silent: its own connection, admitted, never answers
  // again; the same id from a new connection is let in.
  const auto quiet = testing::notes::writerID(8, 1);
  Writer first;
  first.machine = 8;
  ASSERT_TRUE(first.join(studio.port, studio.access, quiet));
  Writer again;
  again.machine = 9;
  EXPECT_TRUE(joins(again, quiet)) << "a viewer whose old connection went silent was kept out of its id";
  ASSERT_TRUE(studio.h.stopAndWait());
}

}  // namespace client_room_note_share_test
}  // namespace corvel::app
