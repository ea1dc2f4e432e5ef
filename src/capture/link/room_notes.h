// What viewers' notes in one session hold of the room, and whether one more
// (or a longer one) fits: the room's notes as a whole, and each viewer's
// share of them.
//
// A note is counted in bytes as its viewer sent it: the frame it came in
// (length prefix, and its JSON as the viewer wrote it, escapes included) and
// the author's name the session stores with it; never less than what the
// note takes in the session (`noteBytes`), which is all that is known of a
// note read back from disk.
//
// Fairness. The room holds `roomNoteBytes` and `roomNotes`; each viewer may
// hold its seat's part of them, the room's divided by the seats the roster
// admits at once, so no one viewer takes more than one seat's part and a few
// take only their seats' parts. A viewer chooses its id and every pairing by
// link brings a new one, so a part per id alone would let one viewer coming
// back under new ids take the whole room: what the viewers in the room have
// not used of their parts is kept for them against every viewer who came
// after them (an id is as old as its first visit, so coming back under a new
// one always comes after). A viewer that renames itself, reconnects or sends
// under an id it had before keeps what that id holds.
//
// A person, not an id. An id is no proof of who is writing, so the ids one
// person came under (`SamePerson`: the host knows them by the machine they
// came from) hold one part between them, and its ids in the room keep one
// part for it against later comers: a viewer alone in the room, coming back
// under ever new ids, writes one part in all and leaves the rest of the
// room to those who come after. Ids the host cannot tie to another (over
// the internet, or read back from disk) are each a person of their own.
//
// Plain value; its owner's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/base/uuid.h"
#include "src/capture/link/link_host_budget.h"
#include "src/core/link/link_records.h"

namespace corvel::capture {

// What one viewer's note costs the room: `frameBytes` as it came (0 when
// not known) and its author as the session writes it, at least noteBytes().
std::size_t noteCharge(std::size_t frameBytes, std::string_view text, std::string_view author);

// The ids a person came under, each to the first of them: one person's part.
using SamePerson = std::unordered_map<base::Uuid, base::Uuid>;

class RoomNotes {
 public:
  struct Held {
    std::size_t bytes = 0;
    int notes = 0;
  };

  RoomNotes() = default;
  explicit RoomNotes(SamePerson people) : people_(std::move(people)) {}

  void add(const base::Uuid& viewer, std::size_t bytes);
  void remove(const base::Uuid& viewer, std::size_t bytes);
  // A note of `viewer` now costs `now` instead of `was`.
  void change(const base::Uuid& viewer, std::size_t was, std::size_t now);

  const Held& all() const { return all_; }
  // What the person who came as `viewer` holds, under all its ids.
  Held of(const base::Uuid& viewer) const;

  // Why `viewer` may not hold `bytes` more in `notes` more notes (0 for an
  // edit) with the viewers of `present` in the room, in the order they first
  // came (a viewer not among them comes after all); none when it may.
  std::optional<core::NoteRefusal> refusal(const base::Uuid& viewer, std::size_t bytes, int notes,
                                           const std::vector<base::Uuid>& present, const LinkHostBudget& budget) const;

 private:
  const base::Uuid& person(const base::Uuid& viewer) const;

  SamePerson people_;
  Held all_;
  std::unordered_map<base::Uuid, Held> byPerson_;
};

}  // namespace corvel::capture
