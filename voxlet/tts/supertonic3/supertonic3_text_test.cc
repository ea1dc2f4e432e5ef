// The Supertonic3 text path: error messages, normalization and encoding, the
// chunker, and every language's script through both (the expected normalized
// forms were written with Python's unicodedata, not ICU).
#include <gtest/gtest.h>

#include <algorithm>

#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/supertonic3/supertonic3_constants.h"
#include "voxlet/tts/supertonic3/supertonic3_manager.h"
#include "voxlet/tts/supertonic3/supertonic3_text_chunker.h"
#include "voxlet/tts/supertonic3/supertonic3_unicode_processor.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace {

using Processor = Supertonic3UnicodeProcessor;
using Chunker = Supertonic3TextChunker;

// Fixes the expected exception type, so a test names only the failing call and compares the
// message.
template <class F>
std::string textFailure(F&& f) {
  return testing::failureText<Supertonic3Error>(std::forward<F>(f));
}

// id = code point + 1 for the first 0x3100 scalars.
Processor identityProcessor() {
  // The shift by one keeps 0 for padding, so a padded position can't be mistaken for a character.
  // Hangul syllables lie above the table, but normalization breaks them into jamo, which lie
  // inside it.
  Processor p;
  for (int64_t v = 0; v < 0x3100; ++v) p.indexer.push_back(v + 1);
  return p;
}

TEST(Supertonic3ErrorsTest, Descriptions) {
  EXPECT_EQ(std::string(Supertonic3Error::unsupportedLanguage("xx").what()),
            "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
            "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
  EXPECT_EQ(std::string(Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 16}).what()),
            "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16]");
  // The arguments are the actual count, then the maximum.
  EXPECT_EQ(std::string(Supertonic3Error::textTooLong(80, 70).what()),
            "Supertonic3 input chunk has 80 chars; max chunk length is 70.");
  EXPECT_EQ(std::string(Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad").what()),
            "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)");
  EXPECT_EQ(std::string(Supertonic3Error::notInitialized().what()),
            "Supertonic3 manager has not been initialized. Call initialize() first.");
  EXPECT_EQ(std::string(Supertonic3Error::emptyText().what()), "Supertonic3 received empty text after normalization.");
  EXPECT_EQ(std::string(Supertonic3Error::voiceStyleLoadFailed("/x/F1.json", "decode: bad").what()),
            "Supertonic3 voice style load failed at /x/F1.json: decode: bad");
  EXPECT_EQ(std::string(Supertonic3Error::inferenceFailed("vocoder", "boom").what()),
            "Supertonic3 vocoder inference failed: boom");
  // The word appears twice because the stage is itself called "tensor", the one the synthesizer's
  // array makers use.
  EXPECT_EQ(std::string(Supertonic3Error::invalidTensorShape("tensor", "[1]", "len=2").what()),
            "Supertonic3 tensor tensor shape mismatch: expected [1], got len=2");
  EXPECT_EQ(Supertonic3Constants::availableLanguages().size(), 32u);
  EXPECT_FALSE(Supertonic3Constants::isAvailableLanguage("zh"));
  // Language codes are matched by case, so only the lower-case form is known.
  EXPECT_FALSE(Supertonic3Constants::isAvailableLanguage("EN"));
  EXPECT_TRUE(Supertonic3Constants::isAvailableLanguage("na"));
}

TEST(Supertonic3UnicodeProcessorTest, Normalization) {
  // A full stop is added unless the text already ends in a punctuation mark, a quote or a closing
  // bracket. When nothing is left after the symbols are removed, none is added and the tags stand
  // empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello world", "<en>Hello world.</en>"},
      {"Hi!", "<en>Hi!</en>"},
      {"Wait \u2014 what?", "<en>Wait - what?</en>"},
      {"See e.g., this", "<en>See for example, this.</en>"},
      {"He said \u201Cyes\u201D", "<en>He said \"yes\"</en>"},
      {"(aside)", "<en>(aside)</en>"},
      {"I \u2665 NY", "<en>I NY.</en>"},
      {"mail me @ home", "<en>mail me at home.</en>"},
      {"a_b [c] d|e f/g #h", "<en>a b c d e f g h.</en>"},
      {"x \u2192 y \u2190 z", "<en>x y z.</en>"},
      {"end ,then . so !", "<en>end,then. so!</en>"},
      {"two  ,", "<en>two ,</en>"},
      {"it \u2019s ok", "<en>it's ok.</en>"},
      {"\"\"\"\"quoted''''", "<en>\"quoted'</en>"},
      {"i.e., yes", "<en>that is, yes.</en>"},
      {"  tabs\tand\nlines\r\n here  ", "<en>tabs and lines here.</en>"},
      {"\u00A9", "<en></en>"},
      {"\U0001F600\U0001F600", "<en></en>"},
      {"\uFB01ne", "<en>fine.</en>"},  // NFKD splits the ligature
      {"back\\slash", "<en>backslash.</en>"},
      // NFKD turns the acute accent into a space and a combining mark first.
      {"\u201Ccurly\u2019 \u00B4 `", "<en>\"curly' \u0301'</en>"},
  };
  // Calling preprocess directly lets the empty cases return bare tags; encode refuses such a text
  // with emptyText.
  for (const auto& [text, expected] : cases) EXPECT_EQ(Processor::preprocess(text, "en"), expected) << text;
  EXPECT_EQ(Processor::preprocess("hola", "es"), "<es>hola.</es>");
}

TEST(Supertonic3UnicodeProcessorTest, EncodingAndMasks) {
  auto p = identityProcessor();
  auto e = p.encode({"Hi!"}, {"en"});
  ASSERT_EQ(e.ids.size(), 1u);
  // Rows have the fixed length of 128 however short the text. "<en>Hi!</en>" fills positions 0 to
  // 11, so position 12 is the first padding and the mask holds 12 ones.
  ASSERT_EQ(e.ids[0].size(), 128u);
  const std::string wrapped = "<en>Hi!</en>";
  for (size_t i = 0; i < wrapped.size(); ++i) EXPECT_EQ(e.ids[0][i], int64_t(wrapped[i]) + 1);
  EXPECT_EQ(e.ids[0][wrapped.size()], 0);
  ASSERT_EQ(e.mask.size(), 1u);
  ASSERT_EQ(e.mask[0].size(), 1u);
  EXPECT_EQ(std::count(e.mask[0][0].begin(), e.mask[0][0].end(), 1.0f), int(wrapped.size()));

  // A scalar at the end of the table reads -1; padding reads 0.
  Processor small;
  small.indexer.assign('z', 7);  // covers everything below 'z'
  auto z = small.encode({"z"}, {"en"});
  // The opening tag takes positions 0 to 3, which puts the letter at 4. The table has 122 entries,
  // indexes 0 to 121, and 'z' is 122. The whole wrapped text is 11 long, so position 20 is
  // padding.
  EXPECT_EQ(z.ids[0][4], -1);
  EXPECT_EQ(z.ids[0][3], 7);
  EXPECT_EQ(z.ids[0][20], 0);

  // 200 scalars keep the first 128, all marked.
  auto longText = p.encode({std::string(189, 'a')}, {"en"});
  EXPECT_EQ(std::count(longText.mask[0][0].begin(), longText.mask[0][0].end(), 1.0f), 128);
  // The last kept position is still a letter: the cut removes the closing tag along with the rest.
  EXPECT_EQ(longText.ids[0][127], int64_t('a') + 1);
  // 189 letters, the added full stop and nine tag characters make 199. The count isn't capped at
  // 128, which is how infer can tell that a chunk is too long.
  EXPECT_EQ(Processor::scalarCount(std::string(189, 'a'), "en"), 199);

  // Ones up to the length, then zeros. A length beyond the width fills the row: 7 in a row of 5
  // gives five ones.
  EXPECT_EQ(Processor::mask({3}, 5), (std::vector<std::vector<std::vector<float>>>{{{1, 1, 1, 0, 0}}}));
  EXPECT_EQ(Processor::mask({7}, 5), (std::vector<std::vector<std::vector<float>>>{{{1, 1, 1, 1, 1}}}));

  // Position 0 means the message starts with this text; the list of languages follows it.
  EXPECT_EQ(textFailure([&] { p.encode({"hi"}, {"EN"}); }).find("Supertonic3 unsupported language 'EN'."), 0u);
  EXPECT_EQ(textFailure([&] { p.encode({"\U0001F600"}, {"en"}); }), Supertonic3Error::emptyText().what());
  EXPECT_EQ(textFailure([&] { p.encode({"\u00A9"}, {"na"}); }), Supertonic3Error::emptyText().what());
}

// The scalars field counts the wrapped form, with tags and added punctuation, not the raw text.
struct Script {
  std::string lang, text, wrapped;
  int scalars;
};

// Built once on first use. Each row of the included data must follow the field order of Script.
const std::vector<Script>& scripts() {
  static const std::vector<Script> table = {
#include "testdata/language_scripts.inc"
  };
  return table;
}

TEST(Supertonic3UnicodeProcessorTest, EveryLanguageScript) {
  // A language added to the list without a sample row fails here.
  ASSERT_EQ(scripts().size(), Supertonic3Constants::availableLanguages().size());
  auto p = identityProcessor();
  for (const auto& s : scripts()) {
    EXPECT_TRUE(Supertonic3Constants::isAvailableLanguage(s.lang)) << s.lang;
    EXPECT_EQ(Processor::preprocess(s.text, s.lang), s.wrapped) << s.lang;
    EXPECT_EQ(Processor::scalarCount(s.text, s.lang), s.scalars) << s.lang;
    auto e = p.encode({s.text}, {s.lang});
    // The mask can't hold more than 128 ones, so this equality also requires each sample to fit in
    // the text positions.
    EXPECT_EQ(std::count(e.mask[0][0].begin(), e.mask[0][0].end(), 1.0f), s.scalars) << s.lang;
  }
}

TEST(Supertonic3TextChunkerTest, Cases) {
  using V = std::vector<std::string>;
  // Sixteen words of four letters with 15 spaces, 79 characters. Fourteen words take 14 * 4 + 13 =
  // 69; a fifteenth would make 74, over the limit of 70. Index 69 is the space at the cut, so the
  // second part starts at 70.
  const std::string eighty = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp";
  const std::string hundred(100, 'w');
  struct Case {
    std::string text;
    int maxLen;
    V expected;
  };
  // The limit is inclusive: "Count 1, 000 now and then more" is exactly 30 long after the comma is
  // rejoined with a space. "Dr. Who came." has no usable sentence end or comma, so at limit 10 it
  // falls through to words, whereas "DR." isn't a listed abbreviation and splits as a sentence. In
  // the last case the long text has no full stop of its own, so "Tail." belongs to its sentence
  // and is packed with the remaining words.
  const std::vector<Case> cases = {
      {"", 70, {}},
      {" \n \n\t ", 70, {}},
      {"Hello world.", 70, {"Hello world."}},
      {"One.\n\nTwo.", 70, {"One.", "Two."}},
      {"A\n\n\n\nB", 70, {"A", "B"}},
      {"First line\nsecond line.", 70, {"First line\nsecond line."}},
      {"Dr. Kim arrived. He sat down.", 20, {"Dr. Kim arrived.", "He sat down."}},
      {"one, two, three", 8, {"one, two", "three"}},
      {eighty, 70, {eighty.substr(0, 69), eighty.substr(70)}},
      {"Count 1,000 now and then more, ok", 30, {"Count 1, 000 now and then more", "ok"}},
      {hundred, 70, {hundred}},
      {"Dr. Who came.", 10, {"Dr. Who", "came."}},
      {"DR. Who came.", 10, {"DR.", "Who came."}},
      {"Short one. " + eighty + " Tail.", 70, {"Short one.", eighty.substr(0, 69), eighty.substr(70) + " Tail."}},
  };
  for (const auto& c : cases) EXPECT_EQ(Chunker::chunk(c.text, c.maxLen), c.expected) << c.text;

  // Ideographic punctuation is no boundary: 120 characters stay one chunk.
  std::string japanese;
  for (int i = 0; i < 40; ++i) japanese += "\u3042\u3002\u3001";
  // Without an ASCII mark, comma or space, each level finds a single piece, which then passes
  // through whole although it exceeds 57.
  const auto chunks = Chunker::chunk(japanese, 57);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(Chunker::length(chunks[0]), 120);
  // The blank line at the end adds no empty third paragraph.
  EXPECT_EQ(Chunker::splitParagraphs("a\n \nb\n\n"), (V{"a", "b"}));
  EXPECT_EQ(Chunker::splitSentences("No match here"), (V{"No match here"}));
}

// What a chunking must keep: every character but white space and the commas
// at which chunks meet.
std::string essence(const std::string& text) {
  std::string out;
  const icu::UnicodeString u = toUnicode(text);
  // Steps by code point, so a surrogate pair is read and appended as one character.
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    if (!isWhiteSpace(c) && c != ',') out += toUtf8(icu::UnicodeString(c));
  }
  return out;
}

TEST(Supertonic3TextChunkerTest, EveryLanguageScriptLongTextFitsAndLosesNothing) {
  for (const auto& s : scripts()) {
    std::string text;
    // Twelve copies with a blank line after each fourth give three paragraphs, so the paragraph
    // cut is used as well as the finer ones.
    for (int i = 0; i < 12; ++i) text += s.text + (i % 4 == 3 ? ".\n\n" : ". ");
    const int limit = Supertonic3Constants::cjkLanguages().count(s.lang) ? 57 : 70;
    const auto chunks = Supertonic3Manager::speakableChunks(text, s.lang);
    ASSERT_GT(chunks.size(), 1u) << s.lang;
    std::string joined;
    for (const auto& c : chunks) {
      EXPECT_LE(Chunker::length(c), limit) << s.lang << ": " << c;
      // Checked apart from the length, because tags, added punctuation and decomposition can push
      // a chunk that fits the character limit past 128 positions.
      EXPECT_LE(Processor::scalarCount(c, s.lang), 128) << s.lang << ": " << c;
      EXPECT_EQ(c, trimWhiteSpace(c));
      joined += c;
    }
    // The chunks are joined without separators, so only the reduced forms can be compared.
    EXPECT_EQ(essence(joined), essence(text)) << s.lang;
  }
}

TEST(Supertonic3TextChunkerTest, KoreanChunksBeyondTextPositionsAreCutNotDropped) {
  // 57 syllables fit the chunker's limit but decompose into 171 jamo.
  std::string syllables;
  for (int i = 0; i < 57; ++i) syllables += "\uD55C";  // 한: three jamo
  // Length counts syllables, so 57 just fits and the chunker alone leaves the text whole.
  ASSERT_EQ(Chunker::chunk(syllables, 57).size(), 1u);
  EXPECT_GT(Processor::scalarCount(syllables, "ko"), 128);
  const auto chunks = Supertonic3Manager::speakableChunks(syllables, "ko");
  // At most 39 syllables fit in one chunk: 117 jamo, nine tag characters and a full stop make 127,
  // while 40 syllables would need 130.
  ASSERT_GE(chunks.size(), 2u);
  std::string joined;
  for (const auto& c : chunks) {
    EXPECT_LE(Processor::scalarCount(c, "ko"), 128);
    joined += c;
  }
  // Exact equality is possible here because the text has no white space or commas to lose.
  EXPECT_EQ(joined, syllables);
  // One character that needs more positions than there are is refused.
  std::string stacked = "a";
  // One letter and 130 accents are a single user-perceived character, so there is no place to cut.
  // Its 131 scalars, nine tag characters and a full stop give the 141 in the message.
  for (int i = 0; i < 130; ++i) stacked += "\u0301";
  EXPECT_EQ(textFailure([&] { Supertonic3Manager::speakableChunks(stacked, "en"); }),
            "Supertonic3 input chunk has 141 chars; max chunk length is 128.");
}

}  // namespace
}  // namespace voxlet::tts
