/*
 * Builds small sessions with SessionBuilder, hands them to DocxExporter and compares the XML text
 * it returns with text assembled here. The body tests cut the XML into paragraphs with
 * paragraphs() and set one of them against pieces made by forestLabel(), plain() and run(). The
 * comparison is by character, so a change in attribute order, run boundaries or spacing fails them
 * even if Word would show the same page. The title is p[0], the subtitle p[1], and speaker lines
 * begin at p[2]. The comment and core property tests compare against a complete part.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/core/export/docx_exporter.h"
#include "src/core/testing/session_builder.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::core {
namespace docx_document_test {

using testing::SessionBuilder;
using Kind = TakeMark::Kind;

// The body's paragraphs, each from "<w:p>" to "</w:p>".
std::vector<std::string> paragraphs(const std::string& xml) {
  // The search string includes the closing bracket, so "<w:pPr>" is not taken for a paragraph. It
  // relies on each paragraph being closed and on none being nested in another.
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = xml.find("<w:p>", at)) != std::string::npos) {
    const std::size_t end = xml.find("</w:p>", at);
    // `end` is where the closing tag begins and 6 is that tag's length: with at = 10 and end = 30
    // the piece is 26 characters, up to and including the tag.
    out.push_back(xml.substr(at, end + 6 - at));
    at = end;
  }
  return out;
}

const std::string kPlainSpaceRun = "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>";

// The text goes in unescaped, so callers pass text that needs no entities. The space attribute is
// part of the expectation, because many runs here begin or end with a space that must survive.
std::string plain(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// `properties` is the inner XML of the run's property element, and its order counts: bold, then
// colour, then shading.
std::string run(const std::string& properties, const std::string& text) {
  return "<w:r><w:rPr>" + properties + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// The label run of a speaker in the Forest colours (speaker 1, or an unknown one).
std::string forestLabel(const std::string& name) {
  // The blanks around the name belong to the shaded run itself, apart from the separator space
  // that opens the next run. The name is passed already in capitals, as the exporter is expected
  // to write it.
  return run("<w:b/><w:color w:val=\"F6F1E7\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"2F5A45\"/>",
             " " + name + " ");
}

// The separator goes before a word, so the text run after the label starts with a space.
// Neighbouring words with the same formatting share one run instead of getting one each.
TEST(DocxDocument, LineOfPlainWordsIsTheLabelAndOneRun) {
  SessionBuilder builder;
  const auto host = builder.speaker(1, "Host");
  builder.word("Good", 1, host).word("morning.", 2, host);
  const auto p = paragraphs(DocxExporter::document(builder.build()));
  // Title, subtitle and a single line, since both words have the same speaker.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2], "<w:p>" + forestLabel("HOST") + plain(" Good morning.") + "</w:p>");
}

// A space takes a format only if the words on both sides of it have that format; otherwise it is
// plain and joins any plain text beside it. Word indexes count from 0 and both ends of a range are
// included.
TEST(DocxDocument, WordFormattingRunsOnThroughSharedSpacesOnly) {
  const struct {
    const char* what;
    std::function<void(SessionBuilder&)> mark;
    std::string runs;  // after the label
  } cases[] = {
      {"one highlight over b and c",
       [](SessionBuilder& s) { s.highlight(1, 2, HighlightColor::yellow); },
       plain(" a ") + run("<w:highlight w:val=\"yellow\"/>", "b c")},
      {"later highlight wins, different colours leave the space plain",
       [](SessionBuilder& s) {
         // The second highlight covers only word 2, which the first had already covered, and
         // replaces it there. The space between b and c then has two different colours beside it
         // and becomes a plain run of its own.
         s.highlight(0, 2, HighlightColor::blue);
         s.highlight(2, 2, HighlightColor::pink);
       },
       plain(" ") + run("<w:highlight w:val=\"cyan\"/>", "a b") + plain(" ") +
           run("<w:highlight w:val=\"magenta\"/>", "c")},
      {"cut words are struck with the space between them",
       [](SessionBuilder& s) { s.cut(0, 1); },
       plain(" ") + run("<w:strike/><w:color w:val=\"C0262D\"/>", "a b") + plain(" c")},
      {"orange and green map to Word's names",
       [](SessionBuilder& s) {
         // With b unmarked, both of its spaces are plain, so " b " comes out as one run between
         // the two highlighted ones.
         s.highlight(0, 0, HighlightColor::orange);
         s.highlight(2, 2, HighlightColor::green);
       },
       plain(" ") + run("<w:highlight w:val=\"darkYellow\"/>", "a") + plain(" b ") +
           run("<w:highlight w:val=\"green\"/>", "c")},
  };
  // Each case gets a new builder, so marks of one case can't reach the next.
  for (const auto& c : cases) {
    SessionBuilder builder;
    const auto a = builder.speaker(1, "A");
    builder.words({"a", "b", "c"}, 1, a);
    c.mark(builder);
    const auto p = paragraphs(DocxExporter::document(builder.build()));
    ASSERT_EQ(p.size(), 3u) << c.what;
    EXPECT_EQ(p[2], "<w:p>" + forestLabel("A") + c.runs + "</w:p>") << c.what;
  }
}

// Words from a stop take up to the next new take are dimmed. Here that is "try" at 2 and "again"
// at 3, while "go" starts exactly at the new take and stays plain.
TEST(DocxDocument, FalseStartsAreDimmedButCutsWin) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  builder.words({"keep", "try", "again", "go"}, 1, a, 1.0);  // starts 1, 2, 3, 4
  builder.take(Kind::stop, 2);
  builder.take(Kind::new_, 4);
  // Cuts the word "again", which is also inside the false start; it must show the strike and the
  // cut colour and not the dimmed one.
  builder.cut(2, 2);
  const auto p = paragraphs(DocxExporter::document(builder.build()));
  const std::string stop = run("<w:b/><w:color w:val=\"FFFFFF\"/><w:shd w:val=\"clear\" w:color=\"auto\" "
                               "w:fill=\"B4382F\"/>", " STOP TAKE 0:02 ");
  const std::string fresh = run("<w:b/><w:color w:val=\"FFFFFF\"/><w:shd w:val=\"clear\" w:color=\"auto\" "
                                "w:fill=\"3F7A55\"/>", " NEW TAKE 0:04 ");
  // The space between "try" and "again" is dimmed, because both words lie in the false start even
  // though one is cut. The space after "again" is plain, since "go" is outside it. A take label
  // has a separator on each side, hence the single plain space between the stop label and "try".
  EXPECT_EQ(p[2], "<w:p>" + forestLabel("A") + plain(" keep ") + stop + plain(" ") +
                      run("<w:color w:val=\"9AA39C\"/>", "try ") +
                      run("<w:strike/><w:color w:val=\"C0262D\"/>", "again") + plain(" ") + fresh + plain(" go") +
                      "</w:p>");
}

// Where several things meet before one word, the order is time stamp, take label, word. The words
// at 31 and 62 get the stamps 00:00:30 and 00:01:00; the one at 10 gets none.
TEST(DocxDocument, StampAndTakeFollowTheSeparatorAndPrecedeTheWord) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  builder.word("so", 10, a).word("next", 31, a).word(",", 62, a);
  builder.take(Kind::new_, 31);
  // The clock starts 10 seconds before midnight, so both takes fall on the next day: 86390 + 62 is
  // 86452, less 86400 leaves 52, shown as 00:00:52.
  builder.data().timecode = TimecodeClock{86390, 25, false};
  builder.take(Kind::stop, 62);  // never followed by a new take: the last word is dimmed
  const auto p = paragraphs(DocxExporter::document(builder.build()));
  const std::string grey = "<w:b/><w:color w:val=\"808080\"/>";
  const std::string take = "<w:b/><w:color w:val=\"FFFFFF\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"";
  // 86390 + 31 wraps past a day to 00:00:21.
  EXPECT_EQ(p[2], "<w:p>" + forestLabel("A") + plain(" so ") + run(grey, "[00:00:30] ") +
                      run(take + "3F7A55\"/>", " NEW TAKE 0:31 \u00B7 TC 00:00:21:00 ") + plain(" next") +
                      run(grey, "[00:01:00] ") + run(take + "B4382F\"/>", " STOP TAKE 1:02 \u00B7 TC 00:00:52:00 ") +
                      plain(" ") + run("<w:color w:val=\"9AA39C\"/>", ",") + "</w:p>");
}

// The word's id is random and matches no speaker in the session. The registered speaker is there
// to show that the label comes from the fallback and is not borrowed from someone else.
TEST(DocxDocument, MissingSpeakerIsPersonQuestionMarkInForest) {
  SessionBuilder builder;
  builder.speaker(1, "Known", 4);
  builder.word("hello", 1, base::Uuid::random());
  const auto p = paragraphs(DocxExporter::document(builder.build()));
  EXPECT_EQ(p[2], "<w:p>" + forestLabel("PERSON ?") + plain(" hello") + "</w:p>");
}

TEST(DocxDocument, NotesAnchorOnTheirLineOrOnTheTitle) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  const auto b = builder.speaker(2, "B");
  builder.word("one", 1, a).word("two", 2, b).word("three", 3, b);
  builder.note("no anchor", 0, std::nullopt);    // 0: title
  builder.note("on two", 2, 1);                   // 1: line 1
  builder.note("past the words", 9, 40);          // 2: title
  builder.note("on three", 3, 2);                 // 3: line 1
  const auto p = paragraphs(DocxExporter::document(builder.build()));
  // The change of speaker after "one" starts a new line: title, subtitle, A's line and B's line.
  ASSERT_EQ(p.size(), 4u);
  // All range starts stand before the title text. After it, each range end is followed at once by
  // its own reference run, before the next range ends.
  EXPECT_EQ(p[0],
            "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:commentRangeStart w:id=\"0\"/>"
            "<w:commentRangeStart w:id=\"2\"/>" + plain("Interview") +
                "<w:commentRangeEnd w:id=\"0\"/><w:r><w:rPr><w:rStyle w:val=\"CommentReference\"/></w:rPr>"
                "<w:commentReference w:id=\"0\"/></w:r><w:commentRangeEnd w:id=\"2\"/><w:r><w:rPr>"
                "<w:rStyle w:val=\"CommentReference\"/></w:rPr><w:commentReference w:id=\"2\"/></w:r></w:p>");
  EXPECT_EQ(p[2].find("commentRange"), std::string::npos);
  // The pattern requires both starts directly after the paragraph opens, so the ranges take in the
  // speaker label too.
  EXPECT_NE(p[3].find("<w:p><w:commentRangeStart w:id=\"1\"/><w:commentRangeStart w:id=\"3\"/><w:r>"),
            std::string::npos);
}

// The note points at word 0, which a session without words doesn't have, so it must end up on the
// title instead of being lost.
TEST(DocxDocument, EmptySessionHasTitleAndSubtitleOnly) {
  SessionBuilder builder;
  builder.data().title = "";
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The .9 is dropped; rounding would give
  // 01:02:06.
  builder.data().duration = 3725.9;
  builder.note("early", 0, 0);
  const std::string xml = DocxExporter::document(builder.build());
  const auto p = paragraphs(xml);
  // With no words there are no speaker lines, and no blank paragraph takes their place.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NE(p[0].find(">Podcast Transcript</w:t>"), std::string::npos);
  EXPECT_NE(p[0].find("<w:commentRangeStart w:id=\"0\"/>"), std::string::npos);
  EXPECT_NE(p[1].find("<w:pStyle w:val=\"Subtitle\"/>"), std::string::npos);
  EXPECT_NE(p[1].find(" \u00B7 Duration 01:02:05</w:t>"), std::string::npos);
  // Matching through the closing tags also fixes the section properties as the last element of the
  // body.
  EXPECT_NE(xml.find("<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
                     "w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>"
                     "</w:sectPr></w:body></w:document>"),
            std::string::npos);
}

TEST(DocxDocument, SessionTextIsEscapedAndTheDocumentIsWellFormed) {
  SessionBuilder builder;
  // The form feed at the end must disappear: the expected text has the closing tag directly after
  // the last quote entity.
  builder.data().title = "Q&A <live> \"1\"\f";
  const auto a = builder.speaker(1, "Tom & Jerry");
  // The explicit length of 5 keeps the zero byte inside the string; from a bare literal the word
  // would end at "nul". With the byte dropped the text reads "null".
  builder.word("R&D", 1, a).word("<b>", 2, a).word(std::string("nul\0l", 5), 3, a);
  const std::string xml = DocxExporter::document(builder.build());
  EXPECT_NE(xml.find(">Q&amp;A &lt;live&gt; &quot;1&quot;</w:t>"), std::string::npos);
  // The name has to be put in capitals before it is escaped. The other way round the entity would
  // become "&AMP;", which XML doesn't know.
  EXPECT_NE(xml.find(" TOM &amp; JERRY "), std::string::npos);
  EXPECT_NE(xml.find(" R&amp;D &lt;b&gt; null</w:t>"), std::string::npos);
  testing::ScratchFolder scratch("docx-document");
  const auto lint = testing::xmllint(scratch.path() / "document.xml", xml);
  EXPECT_EQ(lint.status, 0) << lint.output;
}

// Each comment's text opens with the note's time, again with the fraction dropped. A note without
// an author is signed "Notes", and a line break within a note stays in the text.
TEST(DocxComments, EveryNoteBecomesACommentInOrder) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  builder.word("one", 1, a);
  builder.note("Check <this> \"quote\"\nsecond line", 3725.9, 0);
  builder.note("viewer note", 5, std::nullopt, "front desk");
  testing::setCreatedAt(builder.data().notes[0], 1772373909.0);
  // This is 60.5 seconds after the first note, yet the expected date is exactly one minute later,
  // so fractions of a second are cut off.
  testing::setCreatedAt(builder.data().notes[1], 1772373969.5);
  const std::string xml = DocxExporter::comments(builder.build());
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:comment w:id=\"0\" w:author=\"Notes\" w:initials=\"N\" w:date=\"2026-03-01T14:05:09Z\"><w:p><w:r>"
            "<w:t xml:space=\"preserve\">[01:02:05] Check &lt;this&gt; &quot;quote&quot;\nsecond line</w:t>"
            "</w:r></w:p></w:comment>"
            "<w:comment w:id=\"1\" w:author=\"front desk\" w:initials=\"FD\" w:date=\"2026-03-01T14:06:09Z\">"
            "<w:p><w:r><w:t xml:space=\"preserve\">[00:00:05] viewer note</w:t></w:r></w:p></w:comment>"
            "</w:comments>");
  // Without notes the part is still a complete root element, written with a separate closing tag.
  EXPECT_EQ(DocxExporter::comments(SessionBuilder().build()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"></w:comments>");
}

// Pieces without a letter are skipped, so "Mic 2 guest" gives MG, and within a piece the first
// letter counts, so "(host)" gives H. Only spaces separate: the tab in "tab\tname" leaves one
// piece. Capitals follow Unicode and may grow, as "ßen" gives SS.
TEST(DocxComments, InitialsTakeTheFirstLetterOfTheFirstTwoWords) {
  const struct {
    const char* name;
    const char* initials;
  } cases[] = {{"Notes", "N"},     {"front desk", "FD"}, {"Mic 2 guest", "MG"}, {"(host) 2", "H"},
               {"", "N"},          {"42", "N"},          {"  ana   lee  x", "AL"}, {"émile zola", "ÉZ"},
               {"straße", "S"},    {"ßen", "SS"},        {"東京 大阪", "東大"},   {"tab\tname", "T"}};
  for (const auto& c : cases) EXPECT_EQ(DocxExporter::initials(c.name), c.initials) << c.name;
}

// An empty title is replaced by the same fallback text as in the document's title paragraph.
TEST(DocxCoreProps, TitleAndCreationTimeOnly) {
  SessionBuilder builder;
  builder.data().title = "";
  testing::setCreatedAt(builder.data(), 1772373909.0);
  EXPECT_EQ(DocxExporter::coreProps(builder.build()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<cp:coreProperties "
            "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>Podcast Transcript</dc:title>"
            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2026-03-01T14:05:09Z</dcterms:created>"
            "</cp:coreProperties>");
  // The builder is used again: a change through data() shows in the next build(), and the title is
  // escaped here too.
  builder.data().title = "Tom & Jerry";
  EXPECT_NE(DocxExporter::coreProps(builder.build()).find("<dc:title>Tom &amp; Jerry</dc:title>"),
            std::string::npos);
}

}  // namespace docx_document_test
}  // namespace corvel::core
