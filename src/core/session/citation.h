// A claim or a Bible verse said on air, looked up by the assistant and
// attached to a note.
//
// Citation is a plain value: identity `id`, the note it belongs to, the
// moment, the excerpt sent with the lookup, its status, and ten optional
// answer texts filled by apply(). Its JSON form is part of session.json.
// kindForNote() tells which kind a note's whole text asks for;
// firstJSONObject() cuts the answer object out of the assistant's free text;
// noteExcerpt() makes the passage sent with a lookup. All pure; none fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/json.h"
#include "src/base/uuid.h"
#include "src/core/session/raw_value.h"

namespace corvel::core {

struct Word;

struct Citation {
  enum class Kind { source, verse };
  enum class Status { searching, found, notFound, failed };

  // As the translation of a verse: the speaker's wording matches no single
  // translation, and `verseText` holds the speaker's own words.
  static constexpr std::string_view translationNeeded = "TN";

  base::Uuid id;
  Kind kind = Kind::source;
  base::Uuid noteID;
  double time = 0;
  std::optional<base::Uuid> speakerID;
  std::string excerpt;
  Status status = Status::searching;
  std::optional<std::string> claim;
  std::optional<std::string> title;
  std::optional<std::string> publisher;
  std::optional<std::string> year;
  std::optional<std::string> url;
  std::optional<std::string> passage;
  std::optional<std::string> reference;
  std::optional<std::string> translation;
  std::optional<std::string> verseText;
  std::optional<std::string> note;

  Citation() = default;
  // Every answer text starts absent.
  Citation(base::Uuid id, Kind kind, base::Uuid noteID, double time, std::optional<base::Uuid> speakerID,
           std::string excerpt, Status status)
      : id(id), kind(kind), noteID(noteID), time(time), speakerID(speakerID), excerpt(std::move(excerpt)),
        status(status) {}

  // The kind a note's text names: "source" or "verse", any case, surrounding
  // white space ignored; anything else names none.
  static std::optional<Kind> kindForNote(std::string_view noteText);

  // Copies the members of the assistant's answer onto the citation and sets
  // its status. Members of the wrong JSON type count as missing.
  void apply(const base::Json& answer);

  friend bool operator==(const Citation& a, const Citation& b);
};

std::string_view rawValue(Citation::Kind kind);
std::string_view rawValue(Citation::Status status);
template <>
std::optional<Citation::Kind> fromRawValue<Citation::Kind>(std::string_view text);
template <>
std::optional<Citation::Status> fromRawValue<Citation::Status>(std::string_view text);

void to_json(base::Json& out, const Citation& value);
void from_json(const base::Json& in, Citation& value);

// The members of the first JSON object in `text`, or none when there is no
// complete object or it is not valid JSON. Only the first "{" is tried.
std::optional<base::Json> firstJSONObject(std::string_view text);

// The transcript passage leading up to word `endingAt`: that word's sentence
// and up to sentences - 1 before it, joined as readable text. Empty without an
// index or with one outside the words.
std::string noteExcerpt(std::optional<std::int64_t> endingAt, const std::vector<Word>& words, int sentences);

}  // namespace corvel::core
