// Every export of a few characteristic sessions, checked from the outside with
// the Debian tools an editor's import would resemble: xmllint for each XML
// document and Word part, unzip for the package, ffprobe for the captions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "src/core/export/docx_exporter.h"
#include "src/core/export/editor_exports.h"
#include "src/core/export/srt_captions.h"
#include "src/core/testing/session_builder.h"
#include "src/core/testing/tool_runner.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::core {
namespace exports_fixture_test {

using testing::SessionBuilder;
using testing::runTool;
using testing::shellQuote;
using Kind = TakeMark::Kind;

// The name labels failures and, cleaned up, becomes part of the test's name, so no two may be
// alike. make() builds a new session on each call, so a test that compares must keep one.
struct Fixture {
  const char* name;
  std::function<SessionData()> make;
};

// Three turns, by a, b and a again, of 8, 8 and 6 words: 22 in all, indices 0 to 21. Fixtures that
// pick words by index rely on these counts.
void addConversation(SessionBuilder& builder, const base::Uuid& a, const base::Uuid& b) {
  builder.words({"So,", "welcome", "back.", "Today", "we", "talk", "about", "timecode."}, 0.5, a, 0.6);
  builder.words({"Thanks", "for", "having", "me", "—", "it's", "a", "pleasure!"}, 28, b, 0.7);
  builder.words({"Let's", "start", "with", "the", "basics", "?"}, 61, a, 0.5);
}

// The ampersand in the title and the angle brackets in the verse text break the XML of an exporter
// that writes them unescaped.
Citation citation(Citation::Kind kind, Citation::Status status, double time) {
  Citation c(base::Uuid::random(), kind, base::Uuid::random(), time, std::nullopt, "excerpt", status);
  c.claim = "The first podcast aired in 2004";
  c.title = "A history of audio & radio";
  c.year = "2005";
  c.reference = "John 1:1";
  c.verseText = "In the beginning <was> the Word";
  return c;
}

// Built once, on the first call. A test's parameter is a position in this list, so a ninth entry
// runs only if the Range at the end grows too.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> kFixtures{
      {"non-Latin and emoji text",
       [] {
         SessionBuilder builder;
         builder.data().title = "Épisode 3 — ☕ & 東京";
         const auto a = builder.speaker(1, "Анна");
         const auto b = builder.speaker(2, "东京の声 🎙");
         builder.words({"Привет,", "мир!", "👋🏽", "مرحبا", "بالعالم"}, 0, a, 0.8);
         // The family emoji is several code points but one visible character, which matters to
         // srt(), as it measures cues with graphemeCount.
         builder.words({"こんにちは。", "👩‍👩‍👧", "家族", "です!"}, 31, b, 0.9);
         builder.note("Ударение — «мир» 🌍", 1.0, 1, std::string("Zoë"));
         return builder.build();
       }},
      {"a missing speaker and no title",
       [] {
         SessionBuilder builder;
         builder.data().title = "";
         const auto a = builder.speaker(1);
         // The second id is not registered with the builder, so its words name a speaker the
         // session does not list.
         addConversation(builder, a, base::Uuid::random());
         return builder.build();
       }},
      {"overlapping marks, takes, notes and citations",
       [] {
         SessionBuilder builder;
         const auto a = builder.speaker(1, "Host", 0);
         const auto b = builder.speaker(2, "Guest");
         addConversation(builder, a, b);
         builder.highlight(1, 6, HighlightColor::yellow).highlight(4, 9, HighlightColor::pink);
         builder.cut(5, 10).cut(8, 8).cut(20, 99);
         builder.take(Kind::stop, 2.0);
         builder.take(Kind::new_, 4.0);
         builder.take(Kind::stop, 62.0);  // still open at the end
         builder.note("anchored <note> & \"quotes\"", 3.0, 4);
         builder.note("no anchor\nsecond line", 40.0, std::nullopt, std::string("front desk"));
         builder.note(" Source ", 30.0, 9);
         // i runs on through both loops, so the eight citations, four statuses times two kinds,
         // stand one second apart from 5.0 to 12.0.
         int i = 0;
         for (auto status : {Citation::Status::searching, Citation::Status::found, Citation::Status::notFound,
                             Citation::Status::failed}) {
           for (auto kind : {Citation::Kind::source, Citation::Kind::verse}) {
             builder.data().citations.push_back(citation(kind, status, 5.0 + i++));
           }
         }
         return builder.build();
       }},
      {"timecode at 25 fps with two tiles and video ahead",
       [] {
         SessionBuilder builder;
         const auto a = builder.speaker(1, "Host");
         const auto b = builder.speaker(2, "Guest");
         addConversation(builder, a, b);
         builder.take(Kind::new_, 30);
         builder.data().timecode = TimecodeClock{36000, 25, false};
         // Positive: the editor exports place the video clip later on the timeline, here by about
         // 31 frames (1.25 s at 25 fps), and trim nothing.
         builder.data().videoOffset = 1.25;
         testing::setTiles(builder.data(), 2, 540);
         return builder.build();
       }},
      {"timecode at 29.97 drop frame with video behind",
       [] {
         SessionBuilder builder;
         const auto a = builder.speaker(1, "Host");
         const auto b = builder.speaker(2, "Guest");
         addConversation(builder, a, b);
         builder.take(Kind::stop, 29);
         builder.take(Kind::new_, 60);
         builder.data().timecode = TimecodeClock{3599.9, 30000.0 / 1001.0, true};
         // Negative: the clip starts at 0 instead and its first 22 or so frames (0.75 s at 29.97
         // fps) are skipped.
         builder.data().videoOffset = -0.75;
         return builder.build();
       }},
      {"timecode at 23.976",
       [] {
         SessionBuilder builder;
         const auto a = builder.speaker(1, "Host");
         const auto b = builder.speaker(2, "Guest");
         addConversation(builder, a, b);
         builder.note("mark", 61.5, 16);
         builder.data().timecode = TimecodeClock{86399, 24000.0 / 1001.0, false};
         testing::setTiles(builder.data(), 1, 405);
         return builder.build();
       }},
      {"characters XML forbids and broken UTF-8",
       [] {
         SessionBuilder builder;
         // The literal's own length, its NUL included (a length past its end read stray bytes).
         static constexpr char title[] = "Bell\a, NUL\0 and \xEF\xBF\xBE";
         // Subtracting 1 drops only the terminator; a string built from the bare pointer would
         // stop at the inner NUL. The last three bytes are valid UTF-8 for U+FFFE, which XML 1.0
         // does not allow.
         builder.data().title = std::string(title, sizeof title - 1);
         const auto a = builder.speaker(1, std::string("Form\ffeed \xED\xA0\x80"));
         // An escape character, a lead byte with nothing after it, and two bytes that never occur
         // in UTF-8.
         builder.words({"esc\x1b[1m", "broken\xC3", "\xFF\xFE", "fine."}, 0, a, 0.5);
         builder.note("vertical\vtab & \x01", 0.5, 1, std::string("\x02viewer"));
         builder.take(Kind::stop, 0.4);
         return builder.build();
       }},
      {"numbers a loaded file should never hold",
       [] {
         SessionBuilder builder;
         const auto a = builder.speaker(1, "Host");
         const auto b = builder.speaker(2, "Guest");
         addConversation(builder, a, b);
         builder.data().timecode = TimecodeClock{NAN, 0.2, true};  // a rate that rounds to nothing
         builder.data().duration = NAN;
         builder.data().videoOffset = INFINITY;
         // NaN and infinity cannot be converted to an integer, so they have to be replaced before
         // frames or milliseconds are computed; srt() reads both of these as 0.
         builder.data().words[3].start = NAN;
         builder.data().words[4].end = -INFINITY;
         builder.note("when?", NAN, 2);
         builder.take(Kind::stop, INFINITY);
         builder.take(Kind::new_, NAN);
         builder.cut(6, 7);
         builder.data().citations.push_back(citation(Citation::Kind::source, Citation::Status::found, NAN));
         return builder.build();
       }},
  };
  return kFixtures;
}

// Start times of the cues as our SRT text writes them.
std::vector<double> cueStarts(const std::string& srt) {
  std::vector<double> starts;
  // Only a start time is followed by the arrow, so end times do not match. Hours may have more
  // than two digits. "00:01:01,500 --> " gives 60 + 1 + 0.5 = 61.5.
  static const std::regex kTiming(R"((\d+):(\d\d):(\d\d),(\d\d\d) --> )");
  for (std::sregex_iterator it(srt.begin(), srt.end(), kTiming), end; it != end; ++it) {
    starts.push_back(std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]) +
                     std::stod((*it)[4]) / 1000);
  }
  return starts;
}

class ExportsOfFixtures : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExportsOfFixtures, WordPackageHoldsWellFormedPartsContentTypesFirst) {
  const Fixture& fixture = fixtures()[GetParam()];
  testing::ScratchFolder scratch("fixture-docx");
  const auto docx = scratch.path() / "Transcript.docx";
  DocxExporter::exportSession(fixture.make(), docx);
  const auto listing = runTool("unzip -Z1 " + shellQuote(docx.string()));
  ASSERT_EQ(listing.status, 0) << listing.output;
  // -Z1 lists entry names in archive order, and rfind at position 0 matches only at the start, so
  // this checks that the part comes first.
  EXPECT_EQ(listing.output.rfind("[Content_Types].xml\n", 0), 0u) << listing.output;
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/styles.xml",
                           "word/document.xml", "word/comments.xml", "docProps/core.xml"}) {
    // unzip treats brackets as a pattern; escape them for the exact name.
    std::string pattern = part;
    if (pattern[0] == '[') pattern = "\\[Content_Types\\].xml";
    // The pipe's status is xmllint's, not unzip's. A part that is absent still fails, because
    // xmllint rejects empty input.
    const auto lint = runTool("unzip -p " + shellQuote(docx.string()) + " " + shellQuote(pattern) +
                              " | xmllint --noout -");
    EXPECT_EQ(lint.status, 0) << fixture.name << " " << part << ": " << lint.output;
  }
}

TEST_P(ExportsOfFixtures, WordFileOpensInAWordprocessingReader) {
  // python-docx reads the package as a Word consumer would: relationships,
  // content types, styles and the body.
  const Fixture& fixture = fixtures()[GetParam()];
  const SessionData session = fixture.make();
  testing::ScratchFolder scratch("fixture-python-docx");
  const auto file = scratch.path() / "Transcript.docx";
  DocxExporter::exportSession(session, file);
  // The script prints five fields joined by '|'. With fewer than two paragraphs p[1] raises an
  // exception, so the status is non-zero.
  const std::string script =
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "p = d.paragraphs\n"
      "print(len(p), p[0].style.name, p[1].style.name, d.core_properties.title == p[0].text, "
      "d.core_properties.created is not None, sep='|')\n";
  const auto read = runTool("/usr/bin/python3 -c " + shellQuote(script) + " " + shellQuote(file.string()));
  ASSERT_EQ(read.status, 0) << fixture.name << ": " << read.output;
  // Title and subtitle take two paragraphs and each transcript line one more, so a session of
  // three lines must print "5|Title|Subtitle|True|True".
  EXPECT_EQ(read.output, std::to_string(2 + lines(session.words).size()) + "|Title|Subtitle|True|True\n")
      << fixture.name;
}

TEST_P(ExportsOfFixtures, EditorXmlIsWellFormed) {
  const Fixture& fixture = fixtures()[GetParam()];
  const SessionData session = fixture.make();
  testing::ScratchFolder scratch("fixture-xml");
  const std::filesystem::path audio = "/Shows/Ep 3 & more/audio.m4a";
  // fileURL encodes the space, é and angle brackets but leaves the ampersand, and the Premiere
  // export also writes the bare file name, so both depend on XML escaping.
  const std::filesystem::path video = "/Shows/Ep 3 & more/vidéo <1>.mov";
  // Covers each format with and without video. The last case gives a duration but no path, which
  // must count as no video, since the exporters require both.
  for (const auto& [what, xml] : std::vector<std::pair<std::string, std::string>>{
           {"premiere", EditExport::premiereXML(session, session.title, audio, video, 75.5)},
           {"premiere audio only", EditExport::premiereXML(session, session.title, audio, std::nullopt, std::nullopt)},
           {"fcpxml", EditExport::resolveFCPXML(session, session.title, audio, video, 75.5)},
           {"fcpxml audio only", EditExport::resolveFCPXML(session, session.title, audio, std::nullopt, 75.5)}}) {
    const auto lint = testing::xmllint(scratch.path() / "export.xml", xml);
    EXPECT_EQ(lint.status, 0) << fixture.name << " " << what << ": " << lint.output;
  }
}

TEST_P(ExportsOfFixtures, MarkerListHasOnlyEventAndMarkerLines) {
  const Fixture& fixture = fixtures()[GetParam()];
  const SessionData session = fixture.make();
  std::istringstream edl(EditExport::resolveMarkersEDL(session, session.title + "\nsecond line"));
  // Event numbers past 999 grow wider than three digits, and drop-frame timecodes may use ';'
  // before the frames. The repeated group plus one gives four timecodes.
  static const std::regex kEvent(
      R"(\d{3,}  001      V     C        (\d\d:\d\d:\d\d[:;]\d\d ){3}\d\d:\d\d:\d\d[:;]\d\d  )");
  // The text between |M: and |D: may hold no further '|', so a pipe left in a marker's name or
  // comment fails the match.
  static const std::regex kMarker(R"( \|C:ResolveColor(Red|Green|Yellow|Cyan) \|M:[^|\r]*\|D:\d+)");
  std::string line;
  int n = 0;
  while (std::getline(edl, line)) {
    ++n;
    if (n == 1) {
      EXPECT_EQ(line.rfind("TITLE: ", 0), 0u);
    } else if (n == 2) {
      EXPECT_TRUE(line == "FCM: DROP FRAME" || line == "FCM: NON-DROP FRAME") << line;
    } else if ((n - 3) % 3 == 0) {
      EXPECT_EQ(line, "") << fixture.name << " line " << n;
    } else if ((n - 3) % 3 == 1) {
      EXPECT_TRUE(std::regex_match(line, kEvent)) << fixture.name << " line " << n << ": " << line;
    } else {
      EXPECT_TRUE(std::regex_match(line, kMarker)) << fixture.name << " line " << n << ": " << line;
    }
  }
}

TEST_P(ExportsOfFixtures, CaptionTimesReadBackWithFfprobe) {
  const Fixture& fixture = fixtures()[GetParam()];
  const std::string srt = EditExport::srt(fixture.make(), 42, 4);
  std::vector<double> starts = cueStarts(srt);
  // Without this, an export with no cues could pass, as two empty lists agree.
  ASSERT_FALSE(starts.empty()) << fixture.name;
  testing::ScratchFolder scratch("fixture-srt");
  const auto file = scratch.path() / "captions.srt";
  testing::writeText(file, srt);
  // Prints one bare start time per cue; p=0 drops the section name, which std::stod could not
  // read.
  const auto probe = runTool("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + shellQuote(file.string()));
  ASSERT_EQ(probe.status, 0) << probe.output;
  std::vector<double> read;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) read.push_back(std::stod(line));
  ASSERT_EQ(read.size(), starts.size()) << fixture.name << "\n" << srt;
  // The reader orders cues by time; ours are in transcript order.
  std::sort(read.begin(), read.end());
  std::sort(starts.begin(), starts.end());
  // SRT holds whole milliseconds, so a tolerance of half of one accepts rounding noise but fails
  // on a cue that is 1 ms off.
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_NEAR(read[i], starts[i], 0.0005) << fixture.name << " cue " << i;
}

INSTANTIATE_TEST_SUITE_P(Sessions, ExportsOfFixtures, ::testing::Range<std::size_t>(0, 8),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = fixtures()[info.param].name; *c; ++c) {
                             // GoogleTest accepts only letters, digits and underscores in a name,
                             // so "timecode at 23.976" becomes "timecode_at_23_976". The cast is
                             // needed because std::isalnum is undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace exports_fixture_test
}  // namespace corvel::core
