/*
 * Turns citations into JSON and back, fills them from an answer, and finds such an answer inside
 * free text. Applying, comparing, writing and reading all loop over kAnswerFields, so a key and
 * its member are paired in one place. apply() is lenient and treats a missing or mistyped text as
 * absent, while from_json passes a JsonError on to its caller.
 */
#include "src/core/session/citation.h"

#include "src/base/unicode.h"
#include "src/core/session/session_data.h"
#include "src/core/session/text_equality.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::core {

using base::Json;
using base::JsonError;

namespace {

// The ten answer texts, in the order the answer is read.
struct AnswerField {
  const char* key;
  // A pointer to member: v.*field reaches this text in whichever citation v is.
  std::optional<std::string> Citation::*field;
};

// A new answer text needs a row here, or it is neither applied, compared, written nor read.
constexpr AnswerField kAnswerFields[] = {
    {"claim", &Citation::claim},         {"title", &Citation::title},       {"publisher", &Citation::publisher},
    {"year", &Citation::year},           {"url", &Citation::url},           {"passage", &Citation::passage},
    {"reference", &Citation::reference}, {"translation", &Citation::translation},
    {"verseText", &Citation::verseText}, {"note", &Citation::note},
};

}  // namespace

std::string_view rawValue(Citation::Kind kind) { return kind == Citation::Kind::source ? "source" : "verse"; }

std::string_view rawValue(Citation::Status status) {
  switch (status) {
    case Citation::Status::searching: return "searching";
    case Citation::Status::found: return "found";
    case Citation::Status::notFound: return "notFound";
    case Citation::Status::failed: return "failed";
  }
  // Reached only by a value outside the enum; without it the function could end without returning.
  return "searching";
}

template <>
std::optional<Citation::Kind> fromRawValue<Citation::Kind>(std::string_view text) {
  if (text == "source") return Citation::Kind::source;
  if (text == "verse") return Citation::Kind::verse;
  return std::nullopt;
}

template <>
std::optional<Citation::Status> fromRawValue<Citation::Status>(std::string_view text) {
  // Reuses rawValue(), so each name is spelled once. A new status must join this list, or its
  // stored name is not recognised.
  for (auto s : {Citation::Status::searching, Citation::Status::found, Citation::Status::notFound,
                 Citation::Status::failed}) {
    if (rawValue(s) == text) return s;
  }
  return std::nullopt;
}

std::optional<Citation::Kind> Citation::kindForNote(std::string_view noteText) {
  // The whole note must be the keyword: " Source " matches, "source please" does not.
  const std::string key = base::unicode::lowercased(base::unicode::trimmed(noteText));
  if (key == "source") return Kind::source;
  if (key == "verse") return Kind::verse;
  return std::nullopt;
}

// Replaces the earlier answer entirely: a text this one lacks is cleared. An answer that is not an
// object clears them all and ends as notFound.
void Citation::apply(const Json& answer) {
  for (const AnswerField& f : kAnswerFields) {
    std::optional<std::string> value;
    if (answer.is_object()) {
      const auto it = answer.find(f.key);
      if (it != answer.end() && it->is_string()) {
        std::string text = base::unicode::trimmed(it->get_ref<const std::string&>());
        // A blank text counts as absent, which matters below, where a missing title or reference
        // means notFound.
        if (!text.empty()) value = std::move(text);
      }
    }
    this->*f.field = std::move(value);
  }
  // Matches any letter case and stores the constant's own spelling. This works only while
  // translationNeeded is itself upper case.
  if (translation && base::unicode::uppercased(*translation) == translationNeeded) {
    translation = std::string(translationNeeded);
  }
  const auto found = answer.is_object() ? answer.find("found") : answer.end();
  // A boolean "found" outranks the texts: false gives notFound even with a title. A value of
  // another type, such as "yes", is ignored, and the title or reference decides.
  if (answer.is_object() && found != answer.end() && found->is_boolean()) {
    status = found->get<bool>() ? Status::found : Status::notFound;
  } else if (kind == Kind::verse) {
    status = reference ? Status::found : Status::notFound;
  } else {
    status = title ? Status::found : Status::notFound;
  }
}

bool operator==(const Citation& a, const Citation& b) {
  if (!(a.id == b.id && a.kind == b.kind && a.noteID == b.noteID && a.time == b.time &&
        a.speakerID == b.speakerID && a.status == b.status && sameText(a.excerpt, b.excerpt))) {
    return false;
  }
  for (const AnswerField& f : kAnswerFields) {
    if (!sameText(a.*f.field, b.*f.field)) return false;
  }
  return true;
}

void to_json(Json& out, const Citation& v) {
  out = Json{{"id", v.id},
             {"kind", rawValue(v.kind)},
             {"noteID", v.noteID},
             {"time", v.time},
             {"excerpt", v.excerpt},
             {"status", rawValue(v.status)}};
  base::putOptional(out, "speakerID", v.speakerID);
  for (const AnswerField& f : kAnswerFields) base::putOptional(out, f.key, v.*f.field);
}

// Members are filled as they are read, so a throw part way leaves v partly changed.
void from_json(const Json& in, Citation& v) {
  v.id = base::required<base::Uuid>(in, "id");
  try {
    v.kind = requiredRawValue<Citation::Kind>(base::readString(base::member(in, "kind")));
  } catch (const JsonError& e) {
    // requiredRawValue() sees only the text, so the key is added to the error here.
    throw e.within("kind");
  }
  v.noteID = base::required<base::Uuid>(in, "noteID");
  v.time = base::required<double>(in, "time");
  v.excerpt = base::required<std::string>(in, "excerpt");
  try {
    v.status = requiredRawValue<Citation::Status>(base::readString(base::member(in, "status")));
  } catch (const JsonError& e) {
    throw e.within("status");
  }
  v.speakerID = base::optional<base::Uuid>(in, "speakerID");
  for (const AnswerField& f : kAnswerFields) v.*f.field = base::optional<std::string>(in, f.key);
}

// Scans from the first brace to the one that closes it, so text around the object does no harm:
// from 'Sure: {"a":"}"} ok' it takes {"a":"}"}, as a brace inside a string is not counted.
std::optional<Json> firstJSONObject(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) {
        try {
          Json parsed = Json::parse(text.substr(open, i - open + 1));
          if (parsed.is_object()) return parsed;
        } catch (const Json::exception&) {
        }
        // Only the first balanced block is tried: '{x} {"a":1}' gives none, although the second
        // block would parse.
        return std::nullopt;
      }
    }
  }
  // The object was never closed, as when the text is cut off.
  return std::nullopt;
}

std::string noteExcerpt(std::optional<std::int64_t> endingAt, const std::vector<Word>& words, int sentences) {
  if (!endingAt) return {};
  // A throwaway note carrying only the anchor, so the excerpt follows the same context rules as
  // real notes.
  Note probe;
  probe.anchorWord = *endingAt;
  const auto ranges = noteContextRanges({probe}, words, sentences);
  if (ranges.empty()) return {};
  // Runs from the start of the first range to the end of the last, so words between two ranges are
  // included too.
  return joinWords(words, ranges.front().lower, ranges.back().upper);
}

}  // namespace corvel::core
