/*
 * Turns a session's notes, citations, takes and cuts into one time-ordered list of coloured
 * markers, and does the arithmetic that places seconds on a timeline of frames. markers() walks
 * the four sources in turn, words each comment and sorts once at the end. Rate works out its
 * whole-number timebase from fps on every call, and ntsc(), frameDuration() and rational() build
 * on it, so the fractions always match the rate. videoSize() depends on the video tiles alone.
 */
#include "src/core/export/edit_export.h"

#include <algorithm>
#include <cmath>

#include "src/base/unicode.h"
#include "src/core/timing/timecode.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::core::EditExport {
namespace {

std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// Joins only the fields that are set, so an unset one leaves no stray dash: a claim and the year
// 2001 give “Water is wet” — 2001. The note stands in when no field is set, and empty text when
// that is missing too.
std::string citationComment(const Citation& c) {
  std::vector<std::string> parts;
  const auto quoted = [](const std::string& s) { return "\u201C" + s + "\u201D"; };
  if (c.kind == Citation::Kind::source) {
    if (c.claim) parts.push_back(quoted(*c.claim));
    for (const auto* f : {&c.title, &c.publisher, &c.year, &c.url}) {
      if (*f) parts.push_back(**f);
    }
  } else {
    if (c.reference) parts.push_back(*c.reference);
    if (c.translation) parts.push_back(*c.translation);
    if (c.verseText) parts.push_back(quoted(*c.verseText));
  }
  if (parts.empty()) return c.note.value_or("");
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += " \u2014 " + parts[i];
  return out;
}

}  // namespace

std::string_view rawValue(Color color) {
  switch (color) {
    case Color::red: return "red";
    case Color::green: return "green";
    case Color::yellow: return "yellow";
    case Color::cyan: return "cyan";
  }
  return "red";
}

std::optional<Color> colorFromRawValue(std::string_view text) {
  // Searching through rawValue() keeps both directions in step. The match is exact, so "Green"
  // finds nothing, and a new colour must be added to this list as well.
  for (Color c : {Color::red, Color::green, Color::yellow, Color::cyan}) {
    if (rawValue(c) == text) return c;
  }
  return std::nullopt;
}

std::vector<Marker> markers(const SessionData& data) {
  std::vector<Marker> out;
  for (const Note& note : data.notes) {
    // A note that kindForNote() recognises gets no marker of its own: " Source " is dropped, while
    // "source check" stays.
    if (Citation::kindForNote(note.text)) continue;
    out.push_back(Marker{note.anchorTime, 0, "NOTE", note.author ? *note.author + ": " + note.text : note.text,
                         Color::yellow});
  }
  for (const Citation& c : data.citations) {
    if (c.status != Citation::Status::found && c.status != Citation::Status::notFound) continue;
    out.push_back(Marker{c.time, 0, c.kind == Citation::Kind::source ? "SOURCE" : "VERSE", citationComment(c),
                         Color::cyan});
  }
  for (const TakeMark& t : data.takes) {
    if (t.kind == TakeMark::Kind::stop) {
      out.push_back(Marker{t.time, 0, "STOP TAKE", "False start \u2014 cut until the next New Take", Color::red});
    } else {
      out.push_back(Marker{t.time, 0, "NEW TAKE", "Take starts here", Color::green});
    }
  }
  const auto count = static_cast<std::int64_t>(data.words.size());
  for (const CutMark& c : data.cuts) {
    // upper is inclusive, so an upper equal to count already lies past the last word.
    if (c.words.upper >= count || c.words.lower < 0) continue;
    const double start = data.words[static_cast<std::size_t>(c.words.lower)].start;
    // A last word that ends before the first one starts would give a negative length; it becomes a
    // point marker instead.
    const double duration = std::max(0.0, data.words[static_cast<std::size_t>(c.words.upper)].end - start);
    out.push_back(Marker{start, duration, "\u2702 CUT", joinWords(data.words, c.words.lower, c.words.upper),
                         Color::red});
  }
  // Stability turns the order of the loops above into the order of markers with equal starts.
  std::stable_sort(out.begin(), out.end(), [](const Marker& a, const Marker& b) { return a.start < b.start; });
  return out;
}

Rate::Rate(const SessionData& data) {
  if (data.timecode) {
    fps = data.timecode->rate;
    dropFrame = data.timecode->dropFrame;
    start = data.timecode->startSeconds;
  }
}

std::int64_t Rate::timebase() const { return roundHalfAway(fps); }

// 29.97 lies 0.03 from its timebase of 30 and counts; 25.0005 lies only 0.0005 from 25 and does
// not.
bool Rate::ntsc() const { return std::abs(fps - static_cast<double>(timebase())) > 0.001; }

std::pair<std::int64_t, std::int64_t> Rate::frameDuration() const {
  // Built from the timebase, not from fps, so a clock that says 29.97 still writes the exact
  // 1001/30000.
  if (ntsc()) return {1001, timebase() * 1000};
  return {1, timebase()};
}

std::int64_t Rate::frames(double seconds) const { return roundHalfAway(seconds * fps); }

std::int64_t Rate::startFrame() const { return roundHalfAway(start * fps); }

std::string Rate::rational(std::int64_t n) const {
  const auto [numerator, denominator] = frameDuration();
  return std::to_string(n * numerator) + "/" + std::to_string(denominator) + "s";
}

std::string Rate::timecode(std::int64_t atFrame) const {
  const double at = std::max(static_cast<double>(atFrame) / fps, 0.0);
  return Timecode::at(at, fps, dropFrame).text();
}

Size videoSize(const SessionData& data) {
  if (!data.videoTiles || data.videoTiles->empty()) return Size{720, 1280};
  const int h = data.videoTiles->front().tileHeight.value_or(540);
  // Rounding half the width and then doubling it keeps the result even: a height of 400 gives
  // 355.6, then 356, then 712.
  const std::int64_t tileWidth = 2 * std::llround(h * 16.0 / 9.0 / 2.0);
  return Size{tileWidth * static_cast<std::int64_t>(data.videoTiles->size()), h};
}

}  // namespace corvel::core::EditExport
