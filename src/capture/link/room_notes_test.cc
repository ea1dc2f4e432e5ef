// The room's count of viewers' notes: each viewer's part of it and what is
// kept for the viewers who came first, with the room as its user was
// promised it (four megabytes and eight thousand notes for eight seats).
#include "src/capture/link/room_notes.h"

#include <gtest/gtest.h>

namespace corvel::capture {
namespace room_notes_test {

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kPart = 4 * kMiB / 8;
// What viewers who left hold: a little over three megabytes.
constexpr std::size_t kMostGone = 3 * kMiB + 100 * 1024;

base::Uuid id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "AAAAAAAA-0000-4000-8000-%012d", n);
  return *base::Uuid::parse(text);
}

TEST(RoomNotes, AViewersPartTheRoomAndWhatIsKeptForThoseWhoCameFirst) {
  const LinkHostBudget budget;
  const base::Uuid ada = id(1), bo = id(2), mallory = id(3), gone = id(4), stranger = id(5);
  using R = core::NoteRefusal;
  const struct {
    const char* what;
    std::vector<std::pair<base::Uuid, std::size_t>> held;  // a note each
    std::vector<base::Uuid> present;                       // in the order they came
    base::Uuid writer;
    std::size_t bytes;
    std::optional<R> want;
  } cases[] = {
      {"a note within its part", {{ada, kPart - 1000}}, {ada}, ada, 1000, std::nullopt},
      {"a byte past its part", {{ada, kPart - 1000}}, {ada}, ada, 1001, R::share},
      {"the room full of notes of viewers gone", {{gone, 4 * kMiB - 100}}, {ada}, ada, 101, R::roomFull},
      {"what is left is the first comer's part", {{gone, kMostGone}}, {ada, mallory}, mallory, 500 * 1024, R::keptForOthers},
      {"the first comer writes into it", {{gone, kMostGone}}, {ada, mallory}, ada, 500 * 1024, std::nullopt},
      {"the later one writes beside it", {{gone, kMostGone}}, {ada, mallory}, mallory, 400 * 1024, std::nullopt},
      {"only what the first has not used is kept", {{gone, kMostGone}, {ada, 400 * 1024}}, {ada, mallory}, mallory,
       400 * 1000, std::nullopt},
      {"one not yet listed comes after everyone", {{gone, kMostGone}}, {ada, bo}, stranger, 500 * 1024, R::keptForOthers},
      {"two before it keep two parts", {{gone, 3 * kMiB + 1}}, {ada, bo, mallory}, mallory, 1000, R::keptForOthers},
      {"those after it keep nothing from it", {{gone, 3 * kMiB + 1}}, {mallory, ada, bo}, mallory, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    RoomNotes room;
    for (const auto& [who, bytes] : c.held) room.add(who, bytes);
    EXPECT_EQ(room.refusal(c.writer, c.bytes, 1, c.present, budget), c.want) << c.what;
  }
}

// Ids the host knows one machine came under are one person: they hold one
// part between them, keep nothing from each other, and another person in
// the room before them keeps its part once, however many ids it came under.
TEST(RoomNotes, TheIdsOfOnePersonHoldOnePart) {
  const LinkHostBudget budget;
  const base::Uuid first = id(10), second = id(11), third = id(12), ada = id(1), adaAgain = id(2);
  const SamePerson people{{second, first}, {third, first}, {adaAgain, ada}};
  using R = core::NoteRefusal;
  const struct {
    const char* what;
    std::vector<std::pair<base::Uuid, std::size_t>> held;
    std::vector<base::Uuid> present;
    base::Uuid writer;
    std::size_t bytes;
    std::optional<R> want;
  } cases[] = {
      {"a new id of a person whose part is used", {{first, kPart - 10}}, {second}, second, 100, R::share},
      {"its ids together within the part", {{first, kPart / 2}, {second, kPart / 4}}, {third}, third, kPart / 8,
       std::nullopt},
      {"its own id in the room keeps nothing from it", {{first, 100}, {id(4), kMostGone}}, {first, second}, second,
       400 * 1024, std::nullopt},
      {"another person keeps one part, not one an id",
       {{id(4), 3 * kMiB}},
       {ada, adaAgain, first},
       first,
       500 * 1024,
       std::nullopt},
      {"and that one part is kept", {{id(4), kMostGone}}, {ada, adaAgain, first}, first, 500 * 1024,
       R::keptForOthers},
  };
  for (const auto& c : cases) {
    RoomNotes room(people);
    for (const auto& [who, bytes] : c.held) room.add(who, bytes);
    EXPECT_EQ(room.refusal(c.writer, c.bytes, 1, c.present, budget), c.want) << c.what;
  }
}

TEST(RoomNotes, NotesAreCountedTooAndAChangeOrRemovalGivesBack) {
  const LinkHostBudget budget;
  const base::Uuid ada = id(1);
  RoomNotes room;
  for (int i = 0; i < 1000; ++i) room.add(ada, 300);
  EXPECT_EQ(room.refusal(ada, 300, 1, {ada}, budget), core::NoteRefusal::share) << "a thousand notes is a viewer's part";
  EXPECT_EQ(room.refusal(ada, 300, 0, {ada}, budget), std::nullopt) << "an edit adds no note";
  room.remove(ada, 300);
  EXPECT_EQ(room.refusal(ada, 300, 1, {ada}, budget), std::nullopt);
  room.change(ada, 300, kPart - 998 * 300);
  EXPECT_EQ(room.of(ada).bytes, kPart);
  EXPECT_EQ(room.refusal(ada, 1, 0, {ada}, budget), core::NoteRefusal::share);
  EXPECT_EQ(room.all().notes, 999);
}

// A note costs what its viewer sent, and never less than it takes in the
// session: its author's name as written, its text with JSON's escapes.
TEST(RoomNotes, ANoteCostsItsFrameAsSentAndNeverLessThanItTakes) {
  EXPECT_EQ(noteCharge(5000, "short", "Ada"), 5003u) << "a frame padded with what the studio ignores";
  EXPECT_EQ(noteCharge(0, std::string(100, '\x01'), "Ada"), 600u + 3 + 256) << "read back from disk";
}

}  // namespace room_notes_test
}  // namespace corvel::capture
