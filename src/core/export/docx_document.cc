// The Word export's body (word/document.xml) and the export operation itself.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/base/unicode.h"
#include "src/core/export/docx_exporter.h"
#include "src/core/export/docx_part_text.h"
#include "src/core/export/editor_export_numbers.h"
#include "src/core/export/export_dates.h"
#include "src/core/export/speaker_colors.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session_data.h"
#include "src/core/session/transcript_queries.h"
#include "src/core/timing/timecode.h"

namespace corvel::core::DocxExporter {

namespace {

// Writes the document body and passes the finished parts to writePackage. document() first spreads
// highlights, cuts and dimmed ranges over per-word arrays and assigns each note to a line or the
// title. It then walks lines and words once, collecting formatted runs that append() merges and
// writeParagraph() turns into XML. Time stamps and take marks are consumed by iterators that only
// move forward, so words must be visited in ascending order.
constexpr char kGrey[] = "808080";
constexpr char kCutColor[] = "C0262D";
constexpr char kDimmedColor[] = "9AA39C";
constexpr char kTakeText[] = "FFFFFF";
constexpr char kStopTakeFill[] = "B4382F";
constexpr char kNewTakeFill[] = "3F7A55";
constexpr double kTimecodeDay = 86400;

struct Run {
  explicit Run(std::string text = {}) : text(std::move(text)) {}

  std::string text;
  bool bold = false;
  bool grey = false;
  std::optional<HighlightColor> highlight;
  bool cut = false;
  std::optional<std::string> color;
  std::optional<std::string> fill;

  // Must compare every formatting field. One left out would let append() merge runs that differ in
  // it, and the later run would lose its formatting.
  bool sameFormat(const Run& o) const {
    return bold == o.bold && grey == o.grey && highlight == o.highlight && cut == o.cut && color == o.color &&
           fill == o.fill;
  }
};

// Word highlights accept only a fixed set of colour names, so blue, pink and orange map to cyan,
// magenta and darkYellow.
const char* wordHighlightName(HighlightColor color) {
  switch (color) {
    case HighlightColor::yellow: return "yellow";
    case HighlightColor::green: return "green";
    case HighlightColor::blue: return "cyan";
    case HighlightColor::pink: return "magenta";
    case HighlightColor::orange: return "darkYellow";
  }
  return "yellow";
}

// Drops empty runs and joins a run to the previous one when their formats match, so plain "so", "
// " and "we" become a single run "so we".
void append(const Run& run, std::vector<Run>& runs) {
  if (run.text.empty()) return;
  if (!runs.empty() && runs.back().sameFormat(run)) {
    runs.back().text += run.text;
    return;
  }
  runs.push_back(run);
}

// Properties follow the order the WordprocessingML schema expects: bold, strike, colour,
// highlight, shading. Only one colour is written: a cut wins over an explicit colour, which wins
// over grey, so a dimmed word that is also cut appears in the cut colour.
void writeRun(std::string& xml, const Run& run) {
  std::string properties;
  if (run.bold) properties += "<w:b/>";
  if (run.cut) {
    properties += "<w:strike/><w:color w:val=\"";
    properties += kCutColor;
    properties += "\"/>";
  } else if (run.color) {
    properties += "<w:color w:val=\"" + *run.color + "\"/>";
  } else if (run.grey) {
    properties += "<w:color w:val=\"";
    properties += kGrey;
    properties += "\"/>";
  }
  if (run.highlight) {
    properties += "<w:highlight w:val=\"";
    properties += wordHighlightName(*run.highlight);
    properties += "\"/>";
  }
  if (run.fill) properties += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + *run.fill + "\"/>";
  xml += "<w:r>";
  if (!properties.empty()) xml += "<w:rPr>" + properties + "</w:rPr>";
  xml += "<w:t xml:space=\"preserve\">";
  xml += escape(run.text);
  xml += "</w:t></w:r>";
}

// Each comment spans the whole paragraph: its range opens before the first run and closes after
// the last, followed by the reference mark. The ids must match those written by comments(). A null
// style leaves out the paragraph properties.
void writeParagraph(std::string& xml, const char* style, const std::vector<Run>& runs,
                    const std::vector<std::size_t>& commentIDs) {
  xml += "<w:p>";
  if (style != nullptr) {
    xml += "<w:pPr><w:pStyle w:val=\"";
    xml += style;
    xml += "\"/></w:pPr>";
  }
  for (std::size_t id : commentIDs) xml += "<w:commentRangeStart w:id=\"" + std::to_string(id) + "\"/>";
  for (const Run& run : runs) writeRun(xml, run);
  for (std::size_t id : commentIDs) {
    const std::string n = std::to_string(id);
    xml += "<w:commentRangeEnd w:id=\"" + n + "\"/><w:r><w:rPr><w:rStyle w:val=\"CommentReference\"/></w:rPr>";
    xml += "<w:commentReference w:id=\"" + n + "\"/></w:r>";
  }
  xml += "</w:p>";
}

// " · TC " and the mark's timecode, or nothing without a usable clock.
std::string timecodeSuffix(const SessionData& session, double time) {
  if (!session.timecode) return {};
  const TimecodeClock& clock = *session.timecode;
  // Wraps past midnight: 86390 plus 20 gives 10. fmod keeps the sign of the sum, so -5 stays -5
  // until a day is added below, giving 86395.
  double at = std::fmod(time + clock.startSeconds, kTimecodeDay);
  if (!std::isfinite(at) || !EditExport::detail::isUsableFrameRate(clock.rate)) return {};
  if (at < 0) at += kTimecodeDay;
  return " \u00B7 TC " + Timecode::at(at, clock.rate, clock.dropFrame).text();
}

// The line holding a word index, by binary search over the consecutive lines.
std::optional<std::size_t> lineHolding(const std::vector<Line>& lines, std::int64_t word) {
  const auto it = std::partition_point(lines.begin(), lines.end(),
                                       [&](const Line& line) { return line.wordRange.upper <= word; });
  if (it == lines.end() || word < it->wordRange.lower) return std::nullopt;
  return static_cast<std::size_t>(it - lines.begin());
}

}  // namespace

std::string document(const SessionData& session) {
  const auto& words = session.words;
  const std::vector<Line> wordLines = lines(words);
  const auto stamps = timeMarkerIndices(words, timeMarkerInterval);
  const auto takesAt = takeMarkIndices(session.takes, words);
  const auto dimmedRanges = dimmedWordRanges(session.takes, words);

  // Per-word facts, once.
  const std::size_t count = words.size();
  std::vector<std::optional<HighlightColor>> highlight(count);
  for (const Highlight& h : session.highlights) {  // later highlights win
    // Unlike a line's range, the upper bound here is inclusive. Clamping keeps stray ranges inside
    // the array: with 10 words, -2 to 12 becomes 0 to 9. The count is cast to signed before
    // subtracting, so an empty transcript gives -1 and the loop does not run.
    const std::int64_t last = std::min<std::int64_t>(h.words.upper, static_cast<std::int64_t>(count) - 1);
    for (std::int64_t n = std::max<std::int64_t>(h.words.lower, 0); n <= last; ++n) highlight[n] = h.color;
  }
  std::vector<bool> cut(count, false);
  for (const CutMark& c : session.cuts) {
    const std::int64_t last = std::min<std::int64_t>(c.words.upper, static_cast<std::int64_t>(count) - 1);
    for (std::int64_t n = std::max<std::int64_t>(c.words.lower, 0); n <= last; ++n) cut[n] = true;
  }
  std::vector<bool> dim(count, false);
  for (const WordRange& r : dimmedRanges) {
    const std::int64_t last = std::min<std::int64_t>(r.upper, static_cast<std::int64_t>(count) - 1);
    for (std::int64_t n = std::max<std::int64_t>(r.lower, 0); n <= last; ++n) dim[n] = true;
  }

  std::vector<std::size_t> titleComments;
  std::vector<std::vector<std::size_t>> lineComments(wordLines.size());
  for (std::size_t i = 0; i < session.notes.size(); ++i) {
    const auto& anchor = session.notes[i].anchorWord;
    // A note without an anchor, or whose anchor lies in no line, goes to the title, so each
    // comment id is referenced exactly once in the body.
    const auto line = anchor ? lineHolding(wordLines, *anchor) : std::nullopt;
    (line ? lineComments[*line] : titleComments).push_back(i);
  }

  std::string xml = kDeclaration;
  xml.reserve(count * 40 + 4096);
  xml += "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
  writeParagraph(xml, "Title", {Run{session.title.empty() ? kDefaultTitle : session.title}}, titleComments);
  std::string duration = formatTimecode(std::isfinite(session.duration) ? session.duration : 0);
  // Strips the first and last characters of the formatted time, which must not be empty because
  // substr(1) would throw.
  duration = duration.substr(1, duration.size() - 2);
  writeParagraph(xml, "Subtitle",
                 {Run{ExportDates::localDateTime(session.createdAt.unixSeconds()) + " \u00B7 Duration " + duration}}, {});

  // Both iterators live outside the line loop because their position carries over from one line to
  // the next.
  auto stamp = stamps.begin();
  auto take = takesAt.begin();
  for (std::size_t j = 0; j < wordLines.size(); ++j) {
    const Line& line = wordLines[j];
    Speaker speaker{};
    // Number 0 stays in place when no speaker matches the line's id.
    speaker.number = 0;
    for (const Speaker& s : session.speakers) {
      if (s.id == line.speakerID) {
        speaker = s;
        break;
      }
    }
    const SpeakerColors::Swatch& swatch = SpeakerColors::swatch(speaker);
    std::vector<Run> runs;
    Run label{" " + base::unicode::uppercased(session.speakerName(line.speakerID)) + " "};
    label.bold = true;
    label.color = SpeakerColors::hex(swatch.text);
    label.fill = SpeakerColors::hex(swatch.fill);
    runs.push_back(label);
    // This unformatted space ends the label's shading before the text starts.
    runs.push_back(Run{" "});

    for (std::int64_t n = line.wordRange.lower; n < line.wordRange.upper; ++n) {
      const Word& word = words[static_cast<std::size_t>(n)];
      const bool first = n == line.wordRange.lower;
      const std::string separator = (first || isAttachedPunctuation(word.text)) ? "" : " ";

      std::vector<Run> extra;
      while (stamp != stamps.end() && stamp->first < n) ++stamp;
      if (stamp != stamps.end() && stamp->first == n) {
        Run run{formatTimecode(static_cast<double>(stamp->second)) + " "};
        run.bold = true;
        run.grey = true;
        extra.push_back(run);
      }
      while (take != takesAt.end() && take->first < n) ++take;
      if (take != takesAt.end() && take->first == n) {
        for (const TakeMark& mark : take->second) {
          Run run{" " + mark.tag() + timecodeSuffix(session, mark.time) + " "};
          run.bold = true;
          run.color = kTakeText;
          run.fill = mark.kind == TakeMark::Kind::stop ? kStopTakeFill : kNewTakeFill;
          extra.push_back(run);
          extra.push_back(Run{" "});
        }
      }

      // Marks sit between the separator and the word. The separator stays plain, and each mark
      // brings its own trailing space, so none is added before the word.
      if (!extra.empty()) {
        append(Run{separator}, runs);
        for (const Run& run : extra) append(run, runs);
      } else {
        // The space takes a format only when the words on both sides share it. Between two yellow
        // words it is yellow and all three merge into one run; between yellow and green it has no
        // highlight. The first word has an empty separator, which append() drops, so n - 1 is read
        // only within the line.
        Run bridge{separator};
        if (!first) {
          if (highlight[n] && highlight[n - 1] == highlight[n]) bridge.highlight = highlight[n];
          bridge.cut = cut[n] && cut[n - 1];
          if (dim[n] && dim[n - 1]) bridge.color = kDimmedColor;
        }
        append(bridge, runs);
      }
      Run wordRun{word.text};
      wordRun.highlight = highlight[n];
      wordRun.cut = cut[n];
      if (dim[n]) wordRun.color = kDimmedColor;
      append(wordRun, runs);
    }
    writeParagraph(xml, nullptr, runs, lineComments[j]);
  }

  // Section properties must be the last child of the body. Sizes are in twentieths of a point,
  // 1440 to the inch, so the page is 8.5 by 11 inches with one-inch margins.
  xml += "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
         "w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>"
         "</w:body></w:document>";
  return xml;
}

// All parts are built in memory before writePackage runs, so an exception from a builder leaves
// before the destination is passed on. The document and comments parts must come from the same
// session for their ids to agree.
void exportSession(const SessionData& session, const std::filesystem::path& destination) {
  writePackage({{"[Content_Types].xml", contentTypes()},
                {"_rels/.rels", packageRelationships()},
                {"word/_rels/document.xml.rels", documentRelationships()},
                {"word/styles.xml", styles()},
                {"word/document.xml", document(session)},
                {"word/comments.xml", comments(session)},
                {"docProps/core.xml", coreProps(session)}},
               destination);
}

}  // namespace corvel::core::DocxExporter
