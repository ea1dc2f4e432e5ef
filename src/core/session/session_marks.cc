// Highlights, cuts, takes, notes and citations on the live session.
#include <algorithm>
#include <cmath>

#include "src/core/session/session.h"

namespace corvel::core {

// Edits the session's highlights, cuts, takes, notes and citations, each kept in its own list.
// Operations on word ranges first pass the range through clamp and stop if nothing is left of it.
// Highlighting and both clearing operations then use withoutRange, which removes an inclusive
// range from a list of marks and keeps what sticks out on either side. Changes to highlights, cuts
// and takes raise the edit version, while changes to notes are reported by id through
// notesChanged.
template <class Mark>
std::vector<Mark> Session::withoutRange(const std::vector<Mark>& marks, std::int64_t lo, std::int64_t hi) {
  std::vector<Mark> out;
  // Among marks that don't overlap, at most one can stick out on both sides of the range, so the
  // result grows by one at the most.
  out.reserve(marks.size() + 1);
  for (const Mark& m : marks) {
    // Both ends are inclusive, so a mark ending at lo - 1 is untouched and keeps its id.
    if (m.words.upper < lo || hi < m.words.lower) {
      out.push_back(m);
      continue;
    }
    // Removing 4 to 6 from a mark over 2 to 9 leaves 2 to 3 and 7 to 9. One mark can become two,
    // so each piece gets its own id and copies the rest. A mark wholly inside the range leaves no
    // piece.
    if (m.words.lower < lo) {
      Mark piece = m;
      piece.id = base::Uuid::random();
      piece.words = WordRange{m.words.lower, lo - 1};
      out.push_back(piece);
    }
    if (hi < m.words.upper) {
      Mark piece = m;
      piece.id = base::Uuid::random();
      piece.words = WordRange{hi + 1, m.words.upper};
      out.push_back(piece);
    }
  }
  return out;
}

void Session::highlight(WordRange range, HighlightColor color) {
  const auto r = clamp(range);
  if (!r) return;
  // The range is emptied before the new highlight goes in, so a word takes the new colour instead
  // of carrying two.
  auto list = withoutRange(highlights_.get(), r->lower, r->upper);
  list.push_back(Highlight{base::Uuid::random(), *r, color});
  highlights_.modify([&](std::vector<Highlight>& h) { h = std::move(list); });
  bumpEditVersion();
}

void Session::clearHighlight(WordRange range) {
  const auto r = clamp(range);
  if (!r) return;
  auto list = withoutRange(highlights_.get(), r->lower, r->upper);
  highlights_.set(std::move(list));
  bumpEditVersion();
}

std::optional<HighlightColor> Session::highlightColor(std::int64_t atWord) const {
  const auto& list = highlights_.get();
  // Searching from the back lets the highlight added last win should two cover the same word.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->words.contains(atWord)) return it->color;
  }
  return std::nullopt;
}

// Keeps cuts merged: the new cut absorbs those it overlaps or touches and is stored under a fresh
// id.
void Session::markCut(WordRange range) {
  const auto r = clamp(range);
  if (!r) return;
  std::int64_t lower = r->lower;
  std::int64_t upper = r->upper;
  std::vector<CutMark> kept;
  for (const CutMark& c : cuts_.get()) {
    // The + 1 on each side also catches direct neighbours: with a cut over 2 to 4, marking 5 to 7
    // gives a single cut over 2 to 7. The bounds widen as the loop runs, so later cuts are
    // compared with the range merged so far.
    if (c.words.lower <= upper + 1 && c.words.upper + 1 >= lower) {
      lower = std::min(lower, c.words.lower);
      upper = std::max(upper, c.words.upper);
    } else {
      kept.push_back(c);
    }
  }
  kept.push_back(CutMark{base::Uuid::random(), {lower, upper}});
  // The merged cut was added at the back, so sorting puts the list in order of first word again.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const CutMark& a, const CutMark& b) { return a.words.lower < b.words.lower; });
  cuts_.modify([&](std::vector<CutMark>& c) { c = std::move(kept); });
  bumpEditVersion();
}

// Clearing the middle of a cut splits it in two. The pieces take the old cut's place in the list,
// so the order by first word holds.
void Session::clearCut(WordRange range) {
  const auto r = clamp(range);
  if (!r) return;
  cuts_.set(withoutRange(cuts_.get(), r->lower, r->upper));
  bumpEditVersion();
}

bool Session::isCut(std::int64_t index) const {
  const auto& list = cuts_.get();
  return std::any_of(list.begin(), list.end(), [&](const CutMark& c) { return c.words.contains(index); });
}

TakeMark Session::addTake(TakeMark::Kind kind, double at) {
  // Infinity would be stored as such and block every later save: it counts as 0 too.
  const double time = std::isfinite(at) && at >= 0 ? at : 0;
  const TakeMark mark{base::Uuid::random(), kind, time};
  takes_.modify([&](std::vector<TakeMark>& t) {
    t.push_back(mark);
    // A stable sort leaves takes with equal times in the order they were added. The check above
    // also keeps out NaN, which would break the comparison.
    std::stable_sort(t.begin(), t.end(), [](const TakeMark& a, const TakeMark& b) { return a.time < b.time; });
  });
  bumpEditVersion();
  return mark;
}

void Session::removeTake(const base::Uuid& id) {
  const auto& list = takes_.get();
  if (std::any_of(list.begin(), list.end(), [&](const TakeMark& t) { return t.id == id; })) {
    takes_.modify([&](std::vector<TakeMark>& t) { std::erase_if(t, [&](const TakeMark& m) { return m.id == id; }); });
  }
  bumpEditVersion();
}

Note Session::addNote(std::string text, double anchorTime, std::optional<std::string> author,
                      std::optional<base::Uuid> authorID, const base::Uuid& id) {
  // A note from a viewer with a broken time still lands, at the recording's end.
  if (!std::isfinite(anchorTime)) anchorTime = duration_.get();
  const auto& w = words_.get();
  std::optional<std::int64_t> anchorWord;
  // Anchors the note to the last word in the list that starts at or before its time, so a note
  // made in a pause belongs to the word before it. With words starting at 1 and 4, time 3 gives
  // index 0, and time 0.5 gives no anchor word.
  for (std::size_t i = w.size(); i-- > 0;) {
    if (w[i].start <= anchorTime) {
      anchorWord = static_cast<std::int64_t>(i);
      break;
    }
  }
  Note note{id, std::move(text), anchorTime, anchorWord, base::Date::now(), std::nullopt, std::move(author), authorID};
  notes_.modify([&](std::vector<Note>& n) { n.push_back(note); });
  notesChanged(id);
  return note;
}

void Session::editNote(const base::Uuid& id, std::string text) {
  const auto& list = notes_.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Note& n) { return n.id == id; });
  if (it == list.end()) return;
  // The position is carried over instead of the iterator, because the iterator only gives read
  // access and the change has to go through modify.
  const auto index = static_cast<std::size_t>(it - list.begin());
  notes_.modify([&](std::vector<Note>& n) { n[index].text = std::move(text); });
  notesChanged(id);
}

void Session::setNoteContext(const base::Uuid& id, std::optional<WordRange> range) {
  const auto& list = notes_.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Note& n) { return n.id == id; });
  if (it == list.end()) return;
  const auto index = static_cast<std::size_t>(it - list.begin());
  // Passing no range, or one that clamp reduces to nothing, removes the context the note had.
  const std::optional<WordRange> context = range ? clamp(*range) : std::nullopt;
  notes_.modify([&](std::vector<Note>& n) { n[index].context = context; });
  notesChanged(id);
  bumpEditVersion();
}

void Session::deleteNote(const base::Uuid& id) {
  const auto& list = notes_.get();
  // An unknown id returns before modify, so neither the list nor notesChanged is touched.
  if (std::none_of(list.begin(), list.end(), [&](const Note& n) { return n.id == id; })) return;
  notes_.modify([&](std::vector<Note>& n) { std::erase_if(n, [&](const Note& note) { return note.id == id; }); });
  notesChanged(id, true);
}

// Citation changes go through the list alone: unlike the marks above, they don't raise the edit
// version.
void Session::addCitation(Citation citation) {
  citations_.modify([&](std::vector<Citation>& c) { c.push_back(std::move(citation)); });
}

// Replaces the whole stored citation that has the same id. An unknown id is ignored, not added.
void Session::updateCitation(const Citation& citation) {
  const auto& list = citations_.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const Citation& c) { return c.id == citation.id; });
  if (it == list.end()) return;
  const auto index = static_cast<std::size_t>(it - list.begin());
  citations_.modify([&](std::vector<Citation>& c) { c[index] = citation; });
}

void Session::deleteCitation(const base::Uuid& id) {
  const auto& list = citations_.get();
  if (std::none_of(list.begin(), list.end(), [&](const Citation& c) { return c.id == id; })) return;
  citations_.modify([&](std::vector<Citation>& c) { std::erase_if(c, [&](const Citation& x) { return x.id == id; }); });
}

}  // namespace corvel::core
