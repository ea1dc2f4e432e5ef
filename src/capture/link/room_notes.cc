/*
 * Keeps running totals of notes for each person and for the room, and tests a proposed note
 * against the person's share, then the room, then what earlier comers have left unused. Per-person
 * totals are found through person(), so all ids of one person meet in one entry. refusal() only
 * answers; add(), remove() and change() do the counting.
 */
#include "src/capture/link/room_notes.h"

#include <algorithm>

#include "src/core/link/roster.h"

namespace corvel::capture {

static_assert(LinkHostBudget{}.seats == core::Roster::capacity, "a viewer's share is one seat's part of the room");

std::size_t noteCharge(std::size_t frameBytes, std::string_view text, std::string_view author) {
  return std::max(frameBytes + writtenBytes(author), noteBytes(text, author));
}

// One lookup, not a chain, so each id must map straight to the person's first. An unmapped id
// returns the argument itself, so the result must not outlive it.
const base::Uuid& RoomNotes::person(const base::Uuid& viewer) const {
  const auto it = people_.find(viewer);
  return it == people_.end() ? viewer : it->second;
}

void RoomNotes::add(const base::Uuid& viewer, std::size_t bytes) {
  auto& mine = byPerson_[person(viewer)];
  mine.bytes += bytes;
  ++mine.notes;
  all_.bytes += bytes;
  ++all_.notes;
}

void RoomNotes::remove(const base::Uuid& viewer, std::size_t bytes) {
  auto& mine = byPerson_[person(viewer)];
  // The totals are unsigned, so taking off more than is held would wrap to a huge number; this
  // stops at zero.
  mine.bytes -= std::min(mine.bytes, bytes);
  mine.notes = std::max(0, mine.notes - 1);
  all_.bytes -= std::min(all_.bytes, bytes);
  all_.notes = std::max(0, all_.notes - 1);
}

void RoomNotes::change(const base::Uuid& viewer, std::size_t was, std::size_t now) {
  auto& mine = byPerson_[person(viewer)];
  mine.bytes = mine.bytes - std::min(mine.bytes, was) + now;
  all_.bytes = all_.bytes - std::min(all_.bytes, was) + now;
}

RoomNotes::Held RoomNotes::of(const base::Uuid& viewer) const {
  const auto it = byPerson_.find(person(viewer));
  return it == byPerson_.end() ? Held{} : it->second;
}

std::optional<core::NoteRefusal> RoomNotes::refusal(const base::Uuid& viewer, std::size_t bytes, int notes,
                                                    const std::vector<base::Uuid>& present,
                                                    const LinkHostBudget& budget) const {
  const std::size_t shareBytes = budget.shareBytes();
  const int shareNotes = budget.shareNotes();
  const Held mine = of(viewer);
  // Landing exactly on a limit is allowed; one byte or note more is not.
  if (mine.bytes + bytes > shareBytes || mine.notes + notes > shareNotes) return core::NoteRefusal::share;
  if (all_.bytes + bytes > budget.roomNoteBytes || all_.notes + notes > budget.roomNotes) {
    return core::NoteRefusal::roomFull;
  }
  // What the people in the room before it have not used of their shares is
  // theirs; its own ids keep nothing from it, nor are another's counted twice.
  const base::Uuid& me = person(viewer);
  std::size_t keptBytes = 0;
  int keptNotes = 0;
  std::vector<base::Uuid> counted;
  for (const auto& other : present) {
    const base::Uuid& them = person(other);
    // `present` is in order of arrival, so everyone past the writer's earliest id came later and
    // keeps nothing from it.
    if (them == me) break;
    if (std::find(counted.begin(), counted.end(), them) != counted.end()) continue;
    counted.push_back(them);
    const Held theirs = of(other);
    keptBytes += shareBytes - std::min(shareBytes, theirs.bytes);
    keptNotes += std::max(0, shareNotes - theirs.notes);
  }
  // With 3172 KiB held by people gone, a 4096 KiB room and an unused 512 KiB share ahead of the
  // writer, 500 KiB more makes 4184 and is refused, while 400 makes 4084 and fits.
  if (all_.bytes + bytes + keptBytes > budget.roomNoteBytes || all_.notes + notes + keptNotes > budget.roomNotes) {
    return core::NoteRefusal::keptForOthers;
  }
  return std::nullopt;
}

}  // namespace corvel::capture
