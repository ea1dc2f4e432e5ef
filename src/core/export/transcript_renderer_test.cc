/*
 * Checks the rendered transcript in two ways. Small sessions are compared with literal text and
 * offsets, covering labels, punctuation, markers, takes and look-ups. Updates are then compared
 * with a full rendering of the same data, and each delta is also applied to the old text to show
 * that a view holding only text ends up with the same result. Most cases build on the two-line
 * Example session, whose offsets recur throughout: the first line takes 0 to 17, the newline is at
 * 18, the second line starts at 19 and the length is 42.
 */
#include "src/core/export/transcript_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "src/core/testing/session_builder.h"
#include "src/core/export/time_format.h"
#include "src/core/export/utf16_text.h"

namespace corvel::core {

// Readable failures: the text and the list sizes instead of raw bytes.
void PrintTo(const RenderedTranscript& r, std::ostream* os) {
  // Each unit outside ASCII prints as one question mark, so a character made of two units shows as
  // two.
  std::string utf8;
  for (char16_t c : r.text) utf8 += c < 0x80 ? static_cast<char>(c) : '?';
  *os << "\"" << utf8 << "\" (" << r.wordRanges.size() << " words, " << r.lines.size() << " lines, "
      << r.markers.size() << " markers, " << r.takes.size() << " takes)";
}

namespace transcript_renderer_test {

using testing::SessionBuilder;
using Kind = TakeMark::Kind;

std::u16string u(const std::string& utf8) { return toUtf16(utf8); }

// substr() throws when a range starts past the end of the text, so a badly placed range fails the
// test.
std::u16string slice(const RenderedTranscript& r, TextRange range) {
  return r.text.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
}

// The example session: Host says "Hello , there." and PERSON 2 says "Hi !" after 30 s.
struct Example {
  SessionBuilder builder;
  base::Uuid a;
  base::Uuid b;
  Example() {
    a = builder.speaker(1, "Host");
    b = builder.speaker(2);
    // 31.0 s is the first start past 30 s, so the only marker stands before "Hi".
    builder.word("Hello", 0.5, a).word(",", 0.9, a).word("there.", 1.2, a).word("Hi", 31.0, b).word("!", 31.4, b);
  }
};

TEST(TranscriptRenderer, RendersLabelsWordsAndMarkersWithTheirRanges) {
  Example example;
  const RenderedTranscript r = TranscriptRenderer::render(example.builder.build());
  EXPECT_EQ(r.text, u"HOST Hello, there.\nPERSON 2 [00:00:30] Hi!");
  EXPECT_EQ(r.length(), 42);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], (RenderedTranscript::LineInfo{example.a, {0, 3}, "Host", 0}));
  EXPECT_EQ(r.lines[1], (RenderedTranscript::LineInfo{example.b, {3, 5}, "PERSON 2", 19}));
  EXPECT_EQ(r.labels, (std::vector<RenderedTranscript::Label>{{example.a, 0, {0, 4}}, {example.b, 1, {19, 8}}}));
  // The second line starts at 19, its label takes 8 units and a space, and the marker 10 units and
  // a space, which puts "Hi" at 39. The "!" follows at 41 with no space between.
  EXPECT_EQ(r.wordRanges, (std::vector<TextRange>{{5, 5}, {10, 1}, {12, 6}, {39, 2}, {41, 1}}));
  EXPECT_EQ(r.markers, (std::vector<TextRange>{{28, 10}}));
  EXPECT_TRUE(r.takes.empty());
}

TEST(TranscriptRenderer, EmptySessionIsTheEmptyTranscript) {
  const RenderedTranscript r = TranscriptRenderer::render(SessionBuilder().build());
  EXPECT_EQ(r, RenderedTranscript());
  EXPECT_TRUE(r.text.empty() && r.wordRanges.empty() && r.labels.empty() && r.markers.empty() &&
              r.takes.empty() && r.lines.empty());
  // Offset 0 lies within 0...length even here; the look-up gives nothing because there is no line.
  EXPECT_EQ(r.lineIndex(0), std::nullopt);
}

// A speaker without a name shows as PERSON and a number, whereas an empty name is kept as it is
// and gives an empty label. The word after it still has its space, so the text starts with one.
TEST(TranscriptRenderer, LabelsComeFromDisplayNamesUpperCased) {
  const struct {
    const char* what;
    std::optional<std::string> name;
    bool known;
    std::u16string text;
    std::int64_t labelLength;
    std::string lineName;
  } cases[] = {
      {"no name", std::nullopt, true, u"PERSON 3 hi", 8, "PERSON 3"},
      {"empty name", std::string(), true, u" hi", 0, ""},
      {"missing speaker", std::nullopt, false, u"PERSON ? hi", 8, "PERSON ?"},
      {"full case mapping", std::string("Straße"), true, u"STRASSE hi", 7, "Straße"},
      {"non-Latin", std::string("Анна"), true, u"АННА hi", 4, "Анна"},
  };
  for (const auto& c : cases) {
    SessionBuilder builder;
    const base::Uuid id = builder.speaker(3, c.name);
    // A random id matches no speaker in the session, which brings up the placeholder name.
    builder.word("hi", 1, c.known ? id : base::Uuid::random());
    const RenderedTranscript r = TranscriptRenderer::render(builder.build());
    EXPECT_EQ(r.text, c.text) << c.what;
    ASSERT_EQ(r.labels.size(), 1u) << c.what;
    EXPECT_EQ(r.labels[0].range, (TextRange{0, c.labelLength})) << c.what;
    EXPECT_EQ(r.lines[0].name, c.lineName) << c.what;
    EXPECT_EQ(slice(r, r.wordRanges[0]), u"hi") << c.what;
  }
}

// The empty word and "-no" do not count as attached punctuation, so each is given a space and two
// stand in a row after "well,". The "?" opens a line and is set apart from the label, while ";x"
// joins it.
TEST(TranscriptRenderer, PunctuationJoinsThePreviousWordButNotTheLabel) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  const auto b = builder.speaker(2, "B");
  builder.word("well", 0, a).word(",", 1, a).word("", 2, a).word("-no", 3, a).word("?", 4, b).word(";x", 5, b);
  const RenderedTranscript r = TranscriptRenderer::render(builder.build());
  EXPECT_EQ(r.text, u"A well,  -no\nB ?;x");
  EXPECT_EQ(r.wordRanges[2], (TextRange{8, 0}));  // an empty word keeps its space and gets an empty range
  EXPECT_EQ(slice(r, r.wordRanges[3]), u"-no");
  EXPECT_EQ(slice(r, r.wordRanges[4]), u"?");
}

// 95 s is stamped 90, and the interval from 60 s passes without a marker because no word starts in
// it. The comma at 121 s gets no space before it, so its marker sits directly against "so" and the
// marker's own space parts it from the comma.
TEST(TranscriptRenderer, TimeMarkersNameTheIntervalOfTheWordThatCrossesIt) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  builder.word("one", 0, a).word("two", 29.99, a).word("three", 35, a).word("four", 95, a).word("so", 100, a).word(",", 121, a);
  const RenderedTranscript r = TranscriptRenderer::render(builder.build());
  EXPECT_EQ(r.text, u"A one two [00:00:30] three [00:01:30] four so[00:02:00] ,");
  ASSERT_EQ(r.markers.size(), 3u);
  EXPECT_EQ(slice(r, r.markers[1]), u"[00:01:30]");
  EXPECT_EQ(slice(r, r.markers[2]), u"[00:02:00]");
}

// The later take is added first to show that tags follow time and not the order of adding. No word
// starts between 65 s and 3725 s, so both tags land on "again", after its marker.
TEST(TranscriptRenderer, TakeTagsStandBeforeTheirWordInTimeOrder) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "A");
  builder.word("go", 60, a).word("again", 3725, a).word("end", 3800, a);
  const auto late = builder.take(Kind::new_, 3725);
  const auto stop = builder.take(Kind::stop, 65);
  builder.take(Kind::stop, 9000);  // after every word: not rendered
  const RenderedTranscript r = TranscriptRenderer::render(builder.build());
  EXPECT_EQ(r.text, u"A [00:01:00] go [01:02:00] STOP TAKE 1:05 NEW TAKE 1:02:05 again [01:03:00] end");
  ASSERT_EQ(r.takes.size(), 2u);
  EXPECT_EQ(slice(r, r.takes[0].range), u"STOP TAKE 1:05");
  EXPECT_EQ(r.takes[0].id, stop);
  EXPECT_EQ(r.takes[0].kind, Kind::stop);
  EXPECT_EQ(slice(r, r.takes[1].range), u"NEW TAKE 1:02:05");
  EXPECT_EQ(r.takes[1].id, late);
  EXPECT_EQ(slice(r, r.wordRanges[1]), u"again");
}

// The label is 2 units for the emoji, 1 for the space and 4 for the name, 7 in all. The two emoji
// of the second word take 4 units, from 11 to 14, which moves "ok" to 16.
TEST(TranscriptRenderer, CharactersOutsideTheBmpCountAsTwoUnits) {
  SessionBuilder builder;
  const auto a = builder.speaker(1, "🎙 Mika");
  builder.word("東京", 0, a).word("🎉🎉", 1, a).word("ok", 2, a);
  const RenderedTranscript r = TranscriptRenderer::render(builder.build());
  EXPECT_EQ(r.labels[0].range, (TextRange{0, 7}));
  EXPECT_EQ(r.wordRanges, (std::vector<TextRange>{{8, 2}, {11, 4}, {16, 2}}));
  EXPECT_EQ(slice(r, r.wordRanges[1]), u(std::string("🎉🎉")));
}

// 42 is the text length, where a cursor can stand after the last character, and still belongs to
// the last line; 43 is outside.
TEST(TranscriptRenderer, LineLookUpGivesNewlinesToTheLineBefore) {
  Example example;
  const RenderedTranscript r = TranscriptRenderer::render(example.builder.build());
  const struct {
    std::int64_t position;
    std::optional<std::int64_t> line;
  } cases[] = {{-1, std::nullopt}, {0, 0}, {17, 0}, {18, 0}, {19, 1}, {41, 1}, {42, 1}, {43, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(r.lineIndex(c.position), c.line) << c.position;
}

// The marker case covers 28 to 37 and stops just short of "Hi" at 39. The range {7, 8} ends inside
// "there." and still counts that word.
TEST(TranscriptRenderer, WordLookUpCountsWordsTheSelectionTouches) {
  Example example;
  const RenderedTranscript r = TranscriptRenderer::render(example.builder.build());
  const struct {
    const char* what;
    TextRange range;
    std::optional<WordRange> words;
  } cases[] = {
      {"empty selection", {6, 0}, std::nullopt},
      {"label only", {0, 4}, std::nullopt},
      {"separator only", {4, 1}, std::nullopt},
      {"marker only", {28, 10}, std::nullopt},
      {"inside one word", {6, 2}, WordRange{0, 0}},
      {"from inside one word to inside another", {7, 8}, WordRange{0, 2}},
      {"label and the words after it", {19, 23}, WordRange{3, 4}},
      {"past the end", {50, 5}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wordIndices(c.range, r), c.words) << c.what;
}

// Applies a delta to the previous text as the view does.
std::u16string applied(const RenderedTranscript& previous, const TranscriptRenderer::Delta& delta) {
  // The delta carries no end offset, since its text replaces the rest of the old text from
  // replaceFrom on.
  return previous.text.substr(0, static_cast<std::size_t>(delta.replaceFrom)) + delta.text;
}

// Three offsets are expected: 42 when the old text is kept whole, 18 when the second line is
// rewritten or removed together with the newline before it, and 0 when the first line changes.
TEST(TranscriptDelta, ExtendsOnlyTheChangedTailAndMatchesAFullRendering) {
  struct Case {
    const char* what;
    std::function<void(SessionData&, Example&)> change;
    std::int64_t replaceFrom;
    std::u16string text;
  };
  // Moving a boundary changes the word range of the first line, so the rewrite starts at 0 even
  // though its label stays the same. A word by a new speaker leaves both old lines alone and only
  // adds one.
  const Case cases[] = {
      {"nothing changed", [](SessionData&, Example&) {}, 42, u""},
      {"word appended to the last line",
       [](SessionData& d, Example& e) { d.words.push_back({"How", 32.0, 32.3, e.b}); }, 18,
       u"\nPERSON 2 [00:00:30] Hi! How"},
      {"word by a new speaker",
       [](SessionData& d, Example& e) { d.words.push_back({"Yes", 33.0, 33.3, e.a}); }, 42, u"\nHOST Yes"},
      {"speaker renamed",
       [](SessionData& d, Example&) { d.speakers[1].name = "Guest"; }, 18, u"\nGUEST [00:00:30] Hi!"},
      {"first line renamed", [](SessionData& d, Example&) { d.speakers[0].name = "Mo"; }, 0,
       u"MO Hello, there.\nPERSON 2 [00:00:30] Hi!"},
      {"the most recent word changes speaker (split)",
       [](SessionData& d, Example& e) { d.words[4].speakerID = e.a; }, 18,
       u"\nPERSON 2 [00:00:30] Hi\nHOST !"},
      {"a boundary moves back a word",
       [](SessionData& d, Example& e) { d.words[2].speakerID = e.b; }, 0,
       u"HOST Hello,\nPERSON 2 there. [00:00:30] Hi!"},
      {"two lines merge", [](SessionData& d, Example& e) { d.words[3].speakerID = e.a; d.words[4].speakerID = e.a; },
       0, u"HOST Hello, there. [00:00:30] Hi!"},
      {"last line removed", [](SessionData& d, Example&) { d.words.resize(3); }, 18, u""},
      {"every word removed", [](SessionData& d, Example&) { d.words.clear(); }, 0, u""},
  };
  for (const auto& c : cases) {
    Example example;
    SessionData data = example.builder.build();
    const RenderedTranscript previous = TranscriptRenderer::render(data);
    c.change(data, example);
    // `previous` is copied here and not moved, because its text is needed again below.
    const auto delta = TranscriptRenderer::appendDelta(previous, data);
    EXPECT_EQ(delta.replaceFrom, c.replaceFrom) << c.what;
    EXPECT_EQ(delta.text, c.text) << c.what;
    EXPECT_EQ(delta.updated, TranscriptRenderer::render(data)) << c.what;
    EXPECT_EQ(applied(previous, delta), delta.updated.text) << c.what;
  }
}

TEST(TranscriptDelta, AppendedWordsKeepTheListsOfAFullRendering) {
  // Word by word, as a recording delivers them, with takes and markers in the
  // re-rendered tail and speakers alternating; also with times that jump back
  // or are not numbers, where a stamp waits until the words pass the last one.
  const struct {
    // The starts are 0.9 s apart, which takes 120 words to about 107 s and so past three stamps.
    const char* what;
    std::function<double(int)> start;
  } timings[] = {
      {"steady", [](int i) { return i * 0.9; }},
      {"jumping back", [](int i) { return i % 13 == 12 ? i * 0.9 - 45 : i * 0.9; }},
      {"not numbers", [](int i) { return i % 17 == 5 ? std::nan("") : i % 29 == 7 ? -1e300 : i * 0.9; }},
  };
  for (const auto& timing : timings) {
    SessionBuilder builder;
    const auto a = builder.speaker(1, "Ana");
    const auto b = builder.speaker(2);
    const bool ordered = std::string(timing.what) == "steady";
    if (ordered) {  // take placement searches the starts, so it needs them in order
      builder.take(Kind::stop, 40);
      builder.take(Kind::new_, 47);
    }
    const SessionData full = [&] {
      // Works on a copy so that `builder` keeps the speakers and takes but no words. The growing
      // session built from it then starts empty with the same ids.
      SessionBuilder copy = builder;
      for (int i = 0; i < 120; ++i) {
        // The speaker changes after nine words, so lines are both extended and newly started
        // during the run.
        copy.word(i % 7 == 3 ? "." : "w" + std::to_string(i), timing.start(i), (i / 9) % 2 ? b : a);
      }
      return copy.build();
    }();
    SessionData growing = builder.build();
    RenderedTranscript shown;
    std::u16string viewText;
    for (const Word& word : full.words) {
      growing.words.push_back(word);
      // `shown` is moved in and left unspecified until it is assigned again two lines below;
      // nothing may read it in between.
      auto delta = TranscriptRenderer::appendDelta(std::move(shown), growing);
      // Stands for a view that holds only its text and learns of changes through deltas alone.
      viewText = viewText.substr(0, static_cast<std::size_t>(delta.replaceFrom)) + delta.text;
      shown = std::move(delta.updated);
      ASSERT_EQ(shown, TranscriptRenderer::render(growing)) << timing.what << " " << growing.words.size();
      ASSERT_EQ(viewText, shown.text) << timing.what;
      // Nine words with their label, markers and tags stay well below 200 units, while the whole
      // text grows past it. A rewrite from the start would therefore fail here.
      ASSERT_LE(delta.text.size(), 200u) << "only the last line is rendered again";
    }
    // The stamps are those of the time-marker rule over the whole transcript.
    const auto stamps = timeMarkerIndices(full.words, timeMarkerInterval);
    // Has to stop the test on a mismatch, because the loop below indexes the markers by the number
    // of stamps.
    ASSERT_EQ(shown.markers.size(), stamps.size()) << timing.what;
    std::size_t m = 0;
    for (const auto& [index, seconds] : stamps) {
      EXPECT_EQ(slice(shown, shown.markers[m++]), u(formatTimecode(static_cast<double>(seconds)))) << timing.what;
      (void)index;
    }
    // Both takes, at 40 and 47 s, have words after them and so appear once those words have
    // arrived.
    EXPECT_EQ(shown.takes.size(), ordered ? 2u : 0u);
  }
}

// Without word ranges, the second line would begin at word 3 of an empty list. With a line start
// of 500, the rewrite would begin at 499 in a text of 42 units. Either one makes the renderer
// start again from nothing.
TEST(TranscriptDelta, APreviousRenderingThatDoesNotFitIsReplacedWhole) {
  const struct {
    const char* what;
    std::function<void(RenderedTranscript&)> spoil;
  } cases[] = {
      {"word ranges missing", [](RenderedTranscript& r) { r.wordRanges.clear(); }},
      {"line start past the text", [](RenderedTranscript& r) { r.lines[1].charStart = 500; }},
  };
  for (const auto& c : cases) {
    Example example;
    SessionData data = example.builder.build();
    RenderedTranscript previous = TranscriptRenderer::render(data);
    c.spoil(previous);
    // The added word makes the second line differ; with no change the spoiled rendering would be
    // handed back as it is.
    data.words.push_back({"How", 32.0, 32.3, example.b});
    const auto delta = TranscriptRenderer::appendDelta(previous, data);
    EXPECT_EQ(delta.replaceFrom, 0) << c.what;
    EXPECT_EQ(delta.updated, TranscriptRenderer::render(data)) << c.what;
  }
}

}  // namespace transcript_renderer_test
}  // namespace corvel::core
