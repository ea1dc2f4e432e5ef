/*
 * Checks the normalizer against the real library, its word masking against taggers with a fixed
 * answer, and the WordNet tagger both alone and behind the normalizer. User rules are kept in one
 * list for the whole process, so the fixture empties it around each of its tests; a leftover rule
 * would change the text a later test expects. The first WordNet test skips itself when the index
 * files are not installed, while the second writes its own small ones.
 */
#include "voxlet/normalization/text_normalizer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace voxlet {
namespace {

// A tagger that classes every word the same way.
class FixedTagger final : public LexicalTagger {
 public:
  explicit FixedTagger(std::optional<LexicalClass> c) : c_(c) {}
  std::optional<LexicalClass> lexicalClass(std::string_view, std::size_t) const override { return c_; }

 private:
  std::optional<LexicalClass> c_;
};

class TextNormalizerTest : public ::testing::Test {
 protected:
  void SetUp() override { TextNormalizer::shared().clearRules(); }
  void TearDown() override { TextNormalizer::shared().clearRules(); }
};

TEST_F(TextNormalizerTest, PassesStringsThroughTheLibrary) {
  const TextNormalizer& n = TextNormalizer::shared();
  EXPECT_TRUE(n.isNativeAvailable);
  EXPECT_TRUE(n.isTnAvailable);
  EXPECT_EQ(n.normalize("twenty three dollars"), "$23");
  EXPECT_EQ(n.normalizeSentence("I paid twenty three dollars"), "I paid $23");
  // The number takes two tokens, so a span limit of 1 leaves the words alone and a limit of 2
  // joins them into 23.
  EXPECT_EQ(n.normalizeSentence("twenty three", 1), "twenty three");
  EXPECT_EQ(n.normalizeSentence("twenty three", 2), "23");
  EXPECT_EQ(n.tnNormalize("$5"), "five dollars");
  EXPECT_EQ(n.tnNormalizeSentence("I have 5 kg"), "I have five kilograms");
  EXPECT_EQ(n.version(), "0.3.0");
  // Bytes that are not UTF-8 come back unchanged (the library answers NULL).
  EXPECT_EQ(n.normalize("bad \xFF twenty"), "bad \xFF twenty");
  // A NUL ends the text the library sees.
  EXPECT_EQ(n.normalize(std::string_view("twenty\0three", 12)), "20");
}

TEST_F(TextNormalizerTest, RulesGoToTheOneProcessList) {
  TextNormalizer a, b;
  // The spoken form matches without regard to case, both in text and on removal, while the written
  // form is inserted exactly as given.
  a.addRule("Hello", "HI");
  EXPECT_EQ(b.ruleCount(), 1u);
  EXPECT_EQ(b.normalizeSentence("oh hello"), "oh HI");
  EXPECT_TRUE(b.removeRule("HELLO"));
  EXPECT_FALSE(a.removeRule("HELLO"));
  a.addRule("x", "y");
  b.clearRules();
  EXPECT_EQ(a.ruleCount(), 0u);
}

TEST_F(TextNormalizerTest, MasksAmbiguousWordsTheTaggerClassesAsWords) {
  TextNormalizer nouns(std::make_shared<FixedTagger>(LexicalClass::noun));
  TextNormalizer untagged(std::make_shared<FixedTagger>(std::nullopt));
  TextNormalizer others(std::make_shared<FixedTagger>(LexicalClass::other));

  EXPECT_EQ(nouns.normalizeSentence("hello period"), "hello period");
  EXPECT_EQ(untagged.normalizeSentence("hello period"), "hello .");
  EXPECT_EQ(others.normalizeSentence("hello period"), "hello .");
  // One piece is never masked.
  EXPECT_EQ(nouns.normalizeSentence("period"), ".");
  // The capital of the hidden word comes back.
  EXPECT_EQ(nouns.normalizeSentence("Period of twenty three days"), "Period of 23 days");

  // The pieces are joined again with single spaces, and each hidden word gets the next character
  // from U+E000 on. "dot" and "Dot" have separate entries so that each comes back with its own
  // capitals. "period." stays visible because the attached full stop makes it a different piece.
  auto m = nouns.mask("a  dot b Dot  period. slash");
  EXPECT_EQ(m.text, "a \uE000 b \uE001 period. \uE002");
  ASSERT_EQ(m.restore.size(), 3u);
  EXPECT_EQ(m.restore[1].second, "Dot");
  // Restoring goes by character and not by position, so the reversed order gives slash before dot.
  EXPECT_EQ(TextNormalizer::unmask("\uE002\uE000", m), "slashdot");
  // Without any of the nine words the text goes through byte for byte.
  EXPECT_EQ(nouns.mask("twenty  three\tdollars").text, "twenty  three\tdollars");
  EXPECT_TRUE(nouns.mask("twenty  three").restore.empty());
}

TEST_F(TextNormalizerTest, RewritesRecognitionResults) {
  ASRResult r;
  r.text = "it costs twenty three dollars";
  r.confidence = 0.5f;
  r.duration = 3;
  r.processingTime = 0.25;
  r.tokenTimings = std::vector<TokenTiming>{{"it", 1, 0.0, 0.1, 0.9f}};
  r.performanceMetrics = ASRPerformanceMetrics{};
  r.performanceMetrics->totalProcessingTime = 1.5;
  r.ctcDetectedTerms = std::vector<std::string>{"a"};
  r.ctcAppliedTerms = std::vector<std::string>{"b"};
  ASRResult out = TextNormalizer::shared().normalize(r);
  EXPECT_EQ(out.text, "it costs $23");
  EXPECT_EQ(out.confidence, r.confidence);
  EXPECT_EQ(out.duration, r.duration);
  EXPECT_EQ(out.processingTime, r.processingTime);
  EXPECT_EQ(out.tokenTimings, r.tokenTimings);
  // A rewritten result loses its metrics, while the token timings still describe the spoken words
  // and not the new text.
  EXPECT_EQ(out.performanceMetrics, std::nullopt);
  EXPECT_EQ(out.ctcDetectedTerms, r.ctcDetectedTerms);
  EXPECT_EQ(out.ctcAppliedTerms, r.ctcAppliedTerms);

  ASRResult same = r;
  same.text = "nothing to change here";
  // Unchanged text gives back an equal result, metrics included.
  EXPECT_EQ(TextNormalizer::shared().normalize(same), same);
}

TEST(WordNetTagger, ContextDecidesTheClass) {
  auto t = WordNetTagger::shared();
  if (t->classesOf("period") == 0) {
    GTEST_SKIP() << "needs the package wordnet-base: WordNet index files are not installed";
  }
  struct Case {
    const char* text;
    const char* word;
    std::optional<LexicalClass> cls;
  };
  // The same word changes with its neighbours: period is a noun after "trial" or "a" but gets no
  // class after "hello". xyzzy gets none although it stands where a noun would.
  for (const Case& c : {Case{"the trial period ended", "period", LexicalClass::noun},
                        Case{"a period of time", "period", LexicalClass::noun},
                        Case{"hello period", "period", std::nullopt},
                        Case{"five plus three", "plus", std::nullopt},
                        Case{"fifty percent", "percent", std::nullopt},
                        Case{"I have to dash", "dash", LexicalClass::verb},
                        Case{"my colon hurts", "colon", LexicalClass::noun},
                        Case{"the xyzzy ended", "xyzzy", std::nullopt}}) {
    std::string_view text = c.text;
    EXPECT_EQ(t->lexicalClass(text, text.find(c.word)), c.cls) << c.text;
  }
  TextNormalizer n;
  EXPECT_EQ(n.normalizeSentence("the trial period ended"), "the trial period ended");
  EXPECT_EQ(n.normalizeSentence("hello period"), "hello .");
  EXPECT_EQ(n.normalizeSentence("look at this dot product"), "look at this dot product");
}

TEST(WordNetTagger, ReadsIndexFilesOfADirectory) {
  auto dir = std::filesystem::temp_directory_path() / ("voxlet_wordnet_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // tagger reads them. The indented line stands for a licence header, whose "1" must not become a
  // word, and the underscore stands for a space.
  std::ofstream(dir / "index.noun") << "  1 licence line\nblip n 1 0 1 0 01\nice_cream n 1\n";
  std::ofstream(dir / "index.verb") << "blip v 1 0 1 0 01\n";
  WordNetTagger t(dir.string());
  // Bit 0 means noun and bit 1 verb, so blip, listed in both files, gives 3.
  EXPECT_EQ(t.classesOf("blip"), (1u << 0) | (1u << 1));
  EXPECT_EQ(t.classesOf("ice cream"), 1u);
  EXPECT_EQ(t.classesOf("1"), 0u);
  EXPECT_EQ(t.lexicalClass("we blip", 3), LexicalClass::verb);
  EXPECT_EQ(t.lexicalClass("the blip", 4), LexicalClass::noun);
  WordNetTagger empty((dir / "missing").string());
  EXPECT_EQ(empty.lexicalClass("the blip", 4), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace voxlet
