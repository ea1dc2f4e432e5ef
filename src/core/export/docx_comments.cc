// The Word export's comments (one per note) and core properties.
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "src/base/unicode.h"
#include "src/core/export/docx_exporter.h"
#include "src/core/export/docx_part_text.h"
#include "src/core/export/export_dates.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session_data.h"

namespace corvel::core::DocxExporter {

namespace {

// Builds two XML parts as strings: the comments part, with one entry per note, and the core
// properties with title and creation date. A comment's id is its note's index in session.notes.
// document() writes range markers with the same indices, so both must walk the notes in the same
// order.
constexpr char kHostAuthor[] = "Notes";

// Whether a user-perceived character counts as a letter: its first scalar does.
bool isLetter(std::string_view grapheme) {
  std::int32_t i = 0;
  UChar32 scalar = 0;
  // U8_NEXT sets a negative scalar for ill-formed UTF-8, which the next line counts as no letter.
  // It reads a byte before checking the length, so the grapheme must not be empty.
  U8_NEXT(grapheme.data(), i, static_cast<std::int32_t>(grapheme.size()), scalar);
  return scalar >= 0 && base::unicode::isLetter(static_cast<char32_t>(scalar));
}

}  // namespace

// Takes the first letter of each of the first two space-separated words that have one, so "7 anna
// (bea) cole" gives "AB". Without any letter the result is "N".
std::string initials(std::string_view name) {
  std::string found;
  int letters = 0;
  std::size_t i = 0;
  while (i < name.size() && letters < 2) {
    const std::size_t next = std::min(name.find(' ', i), name.size());
    for (std::string_view grapheme : base::unicode::graphemes(name.substr(i, next - i))) {
      if (isLetter(grapheme)) {
        found += grapheme;
        ++letters;
        break;
      }
    }
    // After the last word, next equals the size, so this steps past the end and stops the loop.
    i = next + 1;
  }
  return letters == 0 ? "N" : base::unicode::uppercased(found);
}

std::string comments(const SessionData& session) {
  std::string xml = kDeclaration;
  xml += "<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  for (std::size_t i = 0; i < session.notes.size(); ++i) {
    const Note& note = session.notes[i];
    const std::string author = note.author ? *note.author : kHostAuthor;
    // A NaN or infinite anchor is shown as time zero.
    const double anchor = std::isfinite(note.anchorTime) ? note.anchorTime : 0;
    xml += "<w:comment w:id=\"" + std::to_string(i) + "\" w:author=\"" + escape(author) + "\" w:initials=\"" +
           escape(initials(author)) + "\" w:date=\"" + ExportDates::iso8601(note.createdAt.unixSeconds()) + "\">";
    xml += "<w:p><w:r><w:t xml:space=\"preserve\">" + escape(formatTimecode(anchor) + " " + note.text) +
           "</w:t></w:r></w:p></w:comment>";
  }
  xml += "</w:comments>";
  return xml;
}

std::string coreProps(const SessionData& session) {
  std::string xml = kDeclaration;
  xml += "<cp:coreProperties "
         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  xml += "<dc:title>" + escape(session.title.empty() ? kDefaultTitle : session.title) + "</dc:title>";
  xml += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + ExportDates::iso8601(session.createdAt.unixSeconds()) +
         "</dcterms:created></cp:coreProperties>";
  return xml;
}

}  // namespace corvel::core::DocxExporter
