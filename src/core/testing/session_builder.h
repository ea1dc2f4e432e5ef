// Test support: builds session documents for the export and rendering tests in
// a few readable lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/base/date.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/video_tile.h"

namespace corvel::core::testing {

// Gathers one SessionData through calls that append to its lists. speaker() and take() return the
// new id and so end a chain; the other adding calls return the builder. Nothing is sorted or
// checked, so words must be added in order of start for queries that binary-search them.
class SessionBuilder {
 public:
  SessionBuilder() {
    data_.title = "Interview";
    data_.duration = 0;
  }

  // A speaker with a running number and an optional name; returns its id.
  base::Uuid speaker(std::int64_t number, std::optional<std::string> name = std::nullopt,
                     std::optional<std::int64_t> colorIndex = std::nullopt) {
    // Braces value-initialize the record, so fields not set below hold defined values.
    Speaker s{};
    s.id = base::Uuid::random();
    s.number = number;
    s.name = std::move(name);
    s.colorIndex = colorIndex;
    data_.speakers.push_back(s);
    return s.id;
  }

  SessionBuilder& word(const std::string& text, double start, const base::Uuid& speaker, double length = 0.3) {
    Word w{};
    w.text = text;
    w.start = start;
    w.end = start + length;
    w.speakerID = speaker;
    data_.words.push_back(w);
    // Only words extend the duration, and it never shrinks: a word ending earlier than a previous
    // one leaves it alone.
    if (w.end > data_.duration) data_.duration = w.end;
    return *this;
  }

  // Words of one speaker spaced `step` seconds apart from `start`.
  SessionBuilder& words(const std::vector<std::string>& texts, double start, const base::Uuid& speaker,
                        double step = 0.5) {
    for (const auto& text : texts) {
      // Each word fills 80% of its step, so a step of 0.5 gives words 0.4 long with gaps of 0.1.
      word(text, start, speaker, step * 0.8);
      start += step;
    }
    return *this;
  }

  base::Uuid take(TakeMark::Kind kind, double time) {
    TakeMark t{};
    t.id = base::Uuid::random();
    t.kind = kind;
    t.time = time;
    data_.takes.push_back(t);
    return t.id;
  }

  // The indices are stored as given, so a highlight may be added before its words.
  SessionBuilder& highlight(std::int64_t first, std::int64_t last, HighlightColor color) {
    Highlight h{};
    h.id = base::Uuid::random();
    h.words = {first, last};
    h.color = color;
    data_.highlights.push_back(h);
    return *this;
  }

  SessionBuilder& cut(std::int64_t first, std::int64_t last) {
    CutMark c{};
    c.id = base::Uuid::random();
    c.words = {first, last};
    data_.cuts.push_back(c);
    return *this;
  }

  // anchorTime and anchorWord are independent here; the caller has to keep them consistent.
  SessionBuilder& note(const std::string& text, double anchorTime, std::optional<std::int64_t> anchorWord,
                       std::optional<std::string> author = std::nullopt) {
    Note n{};
    n.id = base::Uuid::random();
    n.text = text;
    n.anchorTime = anchorTime;
    n.anchorWord = anchorWord;
    n.author = std::move(author);
    data_.notes.push_back(n);
    return *this;
  }

  // Gives access to the live document, so edits made through it show up in a later build(), which
  // returns a copy.
  SessionData& data() { return data_; }
  SessionData build() const { return data_; }

 private:
  SessionData data_;
};

inline void setCreatedAt(Note& note, double unixSeconds) { note.createdAt = base::Date::fromUnixSeconds(unixSeconds); }
inline void setCreatedAt(SessionData& data, double unixSeconds) {
  data.createdAt = base::Date::fromUnixSeconds(unixSeconds);
}

// `count` camera tiles side by side, each `height` pixels high.
inline void setTiles(SessionData& data, int count, int height) {
  std::vector<VideoTile> tiles;
  for (int i = 0; i < count; ++i) {
    VideoTile tile;
    tile.strip = i;
    tile.tileHeight = height;
    tiles.push_back(tile);
  }
  // Replaces whatever tiles were set before; a count of zero stores an empty list.
  data.videoTiles = tiles;
}

}  // namespace corvel::core::testing
