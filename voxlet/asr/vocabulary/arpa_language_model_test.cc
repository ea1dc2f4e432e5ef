/*
 * Checks ARPA parsing and back-off scoring first, then CTC decoding with and without such a model.
 * Most models are parsed from strings in memory, while one test writes a temporary file to
 * exercise load and its open failure. The parser tests compare stored weights, the text and line
 * number of errors, and the lines sent to the log. The last test joins both halves by handing a
 * parsed model to the beam search and watching the transcript change.
 */
#include "voxlet/asr/vocabulary/arpa_language_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/asr/vocabulary/ctc_decoding.h"
#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"

namespace voxlet {
namespace {

// The Entry comparisons below are exact, so this must stay the same float as
// ARPALanguageModel::log10ToNat.
constexpr float kLn10 = 2.3025851f;

// Probabilities chosen by hand: P(hello) = 10^-1.5 with back-off 10^-0.3,
// P(world) = 10^-1, P(world | hello) = 10^-0.7.
const char* kModel =
    "Made by hand for the tests.\n"
    "\n"
    "\\data\\\n"
    "ngram 1=3\n"
    "ngram 2=1\n"
    "\n"
    "\\1-grams:\n"
    "-1.5\thello\t-0.3\n"
    "-1.0 world\n"
    "-2.0\t</s>\t0\n"
    "\n"
    "\\2-grams:\n"
    "-0.7\thello world\t-0.1\n"
    "\n"
    "\\end\\\n"
    "this line is never read \xff\n";

TEST(ARPALanguageModel, HandWrittenModelScoresWithBackOff) {
  const auto lm = ARPALanguageModel::parse(kModel, "hand.arpa");
  EXPECT_EQ(lm.unigrams.size(), 3u);
  EXPECT_EQ(lm.unigrams.at("hello"), (ARPALanguageModel::Entry{-1.5f * kLn10, -0.3f * kLn10}));
  EXPECT_EQ(lm.unigrams.at("world"), (ARPALanguageModel::Entry{-1.0f * kLn10, 0}));
  EXPECT_EQ(lm.bigrams.at("hello").at("world"), (ARPALanguageModel::Entry{-0.7f * kLn10, -0.1f * kLn10}));
  EXPECT_FLOAT_EQ(lm.score("world", std::string("hello")), -0.7f * kLn10);  // the bigram, no back-off added
  EXPECT_FLOAT_EQ(lm.score("hello", std::nullopt), -1.5f * kLn10);
  EXPECT_FLOAT_EQ(lm.score("hello", std::string("world")), -1.5f * kLn10);  // world has no back-off
  // An unknown word still pays the back-off of a known predecessor: -0.3 * 2.3025851 - 23.026 is
  // about -23.717.
  EXPECT_FLOAT_EQ(lm.score("zebra", std::string("hello")), -0.3f * kLn10 + ARPALanguageModel::unkLogProb);
  // An unseen predecessor has no unigram to take a back-off from, so it adds 0.
  EXPECT_FLOAT_EQ(lm.score("zebra", std::string("unseen")), ARPALanguageModel::unkLogProb);
}

TEST(ARPALanguageModel, FileReadingAndOpenFailure) {
  // The process id keeps test processes running at the same time from sharing one file.
  const auto path = std::filesystem::temp_directory_path() / ("voxlet-lm-" + std::to_string(::getpid()) + ".arpa");
  // No \end\ and CR LF lines: read to the last line.
  std::string crlf;
  // Copies kModel up to the point where the rest begins with \end\, which also leaves out the
  // invalid byte that would now be read. The reader splits at the line feed, and trimming removes
  // the carriage return.
  for (const char* p = kModel; *p && std::string(p).rfind("\\end\\", 0) != 0; ++p) crlf += *p == '\n' ? "\r\n" : std::string(1, *p);
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and
  // closed before load opens the file.
  std::ofstream(path, std::ios::binary) << crlf;
  const auto lm = ARPALanguageModel::load(path);
  // Counts distinct first words, not word pairs, because the outer map is keyed by the first word.
  EXPECT_EQ(lm.bigrams.size(), 1u);
  std::filesystem::remove(path);
  try {
    ARPALanguageModel::load(path);
    ADD_FAILURE();
  } catch (const ARPAError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open ARPA file: " + path.string());
  }
}

TEST(ARPALanguageModel, MalformedFilesNameTheLine) {
  const std::string head = "\\data\\\nngram 1=1\n\n\\1-grams:\n";
  const std::pair<std::string, std::string> cases[] = {
      {head + "-1.0\thello\n\\end\\\n", ""},
      {"\\data\\\nngram 1=x\n", "line 2: bad n-gram count 'ngram 1=x'"},
      {head + "-1.0\thello\n-2.0\tworld\n\\end\\\n", "line 4: the header declares 1 1-grams but 2 were read"},
      {"\\1-grams:\n-1.0\thello\n", "line 1: an n-gram section before the \\data\\ header"},
      {"\\data\\\nngram 1=0\n", "no \\1-grams: section"},
      {"just words\n", "no \\data\\ header"},
      {head + "-1.0\th\xC3\x28llo\n", "line 5: not valid UTF-8"},
      {head + std::string(2u << 20, 'x'), "line 5: the line is longer than 1 MiB"},
      {head + "-1.0\thello\n\\2-grams:\n-1\ta b\n", "line 6: no count for the 2-grams in the header"},
  };
  for (const auto& [text, problem] : cases) {
    try {
      ARPALanguageModel::parse(text, "bad.arpa");
      EXPECT_TRUE(problem.empty()) << problem;
    } catch (const ARPAError& e) {
      EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what() << " / " << problem;
      // Searching for an empty string succeeds at once, so the check above cannot notice an error
      // thrown for the valid case; this one does.
      EXPECT_FALSE(problem.empty()) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Malformed ARPA file bad.arpa, line ", 0), 0u);
    }
  }
}

// Six lines stand in the first section and three in the second, bad ones included, which matches
// the declared counts. The two stray lines lie outside the sections and are not counted. Eight
// skips stay under the logging limit of ten, so each one shows up in the log.
TEST(ARPALanguageModel, MalformedLinesAreSkippedWithAWarning) {
  // Each bad line stands among good ones in its section and is counted there.
  const std::string text =
      "no number here\n"
      "\\data\\\n"
      "ngram 1=6\n"
      "ngram 2=3\n"
      "stray words\n"
      "\\1-grams:\n"
      "-1.5\thello\t-0.3\n"
      "heavy\tweights\n"
      "-1.0\tworld\tnan\n"
      "-1.0\n"
      "-1.0\ta\tb\tc\n"
      "-2.0\tdone\n"
      "\\2-grams:\n"
      "-0.7\thello done\n"
      "-0.2\thello\n"
      "x\thello world\n"
      "\\end\\\n";
  voxlet::testing::CategoryLog log("ARPALanguageModel");
  const auto lm = ARPALanguageModel::parse(text, "mixed.arpa");
  EXPECT_EQ(lm.unigrams.size(), 2u);
  EXPECT_EQ(lm.unigrams.at("hello"), (ARPALanguageModel::Entry{-1.5f * kLn10, -0.3f * kLn10}));
  EXPECT_EQ(lm.unigrams.at("done"), (ARPALanguageModel::Entry{-2.0f * kLn10, 0}));
  ASSERT_EQ(lm.bigrams.size(), 1u);
  EXPECT_EQ(lm.bigrams.at("hello").size(), 1u);
  EXPECT_EQ(lm.bigrams.at("hello").at("done"), (ARPALanguageModel::Entry{-0.7f * kLn10, 0}));
  std::vector<std::string> skipped;
  // 30 is the length of the prefix, so what remains is the skipped line itself.
  for (const auto& m : log.messages())
    if (m.rfind("Skipping malformed ARPA line: ", 0) == 0) skipped.push_back(m.substr(30));
  EXPECT_EQ(skipped, (std::vector<std::string>{"no number here", "stray words", "heavy\tweights", "-1.0\tworld\tnan",
                                               "-1.0", "-1.0\ta\tb\tc", "-0.2\thello", "x\thello world"}));
}

// A file that is an ARPA file in form only, or mostly damaged, costs the log
// a handful of lines, and one from which no entry could be read is refused.
TEST(ARPALanguageModel, DamagedFilesAreRefusedOrSummedUp) {
  // The declared count includes the bad lines and the optional good one, so the count check passes
  // and later checks are reached. Each bad line puts the word before the number, so its first
  // field is no weight.
  auto section = [](int lines, const std::string& good) {
    std::string text = "\\data\\\nngram 1=" + std::to_string(lines + (good.empty() ? 0 : 1)) + "\n\\1-grams:\n";
    for (int i = 0; i < lines; ++i) text += "word" + std::to_string(i) + "\t-1.0\n";
    return text + good + "\\end\\\n";
  };
  auto skipped = [](const voxlet::testing::CategoryLog& log) {
    const auto messages = log.messages();
    return std::count_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.rfind("Skipping malformed ARPA line: ", 0) == 0; });
  };
  {
    voxlet::testing::CategoryLog log("ARPALanguageModel");
    try {
      ARPALanguageModel::parse(section(5000, ""), "junk.arpa");
      ADD_FAILURE() << "a model without one entry loaded";
    } catch (const ARPAError& e) {
      EXPECT_EQ(std::string(e.what()), "Malformed ARPA file junk.arpa, line 3: no n-gram entry could be read");
    }
    EXPECT_LE(skipped(log), 10);
    // Ten skipped lines and one summary make 11. The summary is logged before the structure is
    // checked, so it appears even though the model is refused.
    EXPECT_LE(log.messages().size(), 12u);
  }
  {
    voxlet::testing::CategoryLog log("ARPALanguageModel");
    const auto lm = ARPALanguageModel::parse(section(5000, "-1.5\thello\n"), "mostly.arpa");
    EXPECT_EQ(lm.unigrams.size(), 1u);
    EXPECT_LE(skipped(log), 10);
    EXPECT_TRUE(log.contains("5000 malformed lines"));
    // As above, plus the message that the model was loaded: 12 in all.
    EXPECT_LE(log.messages().size(), 13u);
  }
  // Declared and read counts agree at zero, so it is the check for an empty model that refuses
  // this text.
  const std::string empty = "\\data\\\nngram 1=0\n\\1-grams:\n\\end\\\n";
  EXPECT_THROW(ARPALanguageModel::parse(empty, "empty.arpa"), ARPAError);
}

// Repeated ids merge unless a blank stands between them: 7 7 blank 7 3 3 gives x, x and "▁he",
// hence "xx he". Id 99 is not in the vocabulary and adds no text.
TEST(CtcDecoding, GreedyTokensAndBeamSearch) {
  using testing::kCtcBlank;
  using testing::peakedRow;
  CtcVocabulary v{{3, "\u2581he"}, {4, "llo"}, {5, "\u2581world"}, {7, "x"}};
  EXPECT_EQ(decodeCtcTokenIds({3, 4, 99, 5}, v), "hello world");
  CtcLogProbs rows;
  for (int64_t id : std::vector<int64_t>{7, 7, kCtcBlank, 7, 3, 3}) rows.push_back(peakedRow(id));
  EXPECT_EQ(ctcGreedyDecode(rows, v, kCtcBlank), "xx he");
  EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 4, 0, 0, kCtcBlank, testing::kCtcOutputs - 1), "xx he");
  auto array = ml::MLMultiArray::make({1, 6, testing::kCtcOutputs}, ml::MLMultiArrayDataType::float32);
  // Lays the rows end to end, which needs every row to be kCtcOutputs long; both overloads must
  // then agree.
  for (size_t t = 0; t < 6; ++t)
    for (size_t i = 0; i < rows[t].size(); ++i) array->data<float>()[t * rows[t].size() + i] = rows[t][i];
  EXPECT_EQ(ctcGreedyDecode(*array, v, kCtcBlank), "xx he");
  EXPECT_EQ(ctcBeamSearch(*array, v, nullptr, 4, 0, 0, kCtcBlank, 5), "xx he");
  EXPECT_EQ(ctcGreedyDecode(CtcLogProbs{}, v, kCtcBlank), "");
  EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 0, 0, 0, kCtcBlank, 5), "");
  CtcLogProbs ragged = rows;
  ragged[2].resize(2);  // a short row reads as −∞ past its end
  EXPECT_EQ(ctcBeamSearch(ragged, v, nullptr, 4, 0, 0, kCtcBlank, 5), "xx he");
  // Minus infinity is the logarithm of zero, so adding it leaves the other operand unchanged.
  EXPECT_FLOAT_EQ(logAddExp(-INFINITY, -2.0f), -2.0f);
  EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6);
}

TEST(CtcDecoding, LanguageModelChoosesBetweenAcousticTwins) {
  // Frame 1 is torn between "world" and "word"; the model knows "hello world".
  CtcVocabulary v{{1, "\u2581hello"}, {2, "\u2581world"}, {3, "\u2581word"}};
  // Five outputs, ids 0 to 4, with 4 passed as the blank below; -30 makes the rest practically
  // impossible.
  std::vector<float> torn(5, -30.0f);
  torn[2] = std::log(0.45f);
  torn[3] = std::log(0.55f);
  std::vector<float> hello(5, -30.0f);
  hello[1] = 0;
  CtcLogProbs rows{hello, torn};
  EXPECT_EQ(ctcBeamSearch(rows, v, nullptr, 8, 1, 0, 4, 3), "hello word");
  auto lm = ARPALanguageModel::parse(
      "\\data\\\nngram 1=3\nngram 2=1\n\\1-grams:\n-1\thello\n-2\tworld\n-2\tword\n\\2-grams:\n-0.1\thello world\n",
      "lm");
  // "word" leads acoustically by ln 0.55 - ln 0.45, about 0.2. After "hello" the model gives
  // "world" -0.1 and "word" its unigram's -2 in base 10, a gap of about 4.4 in natural logarithms,
  // which turns the choice.
  EXPECT_EQ(ctcBeamSearch(rows, v, &lm, 8, 1, 0, 4, 3), "hello world");
}

}  // namespace
}  // namespace voxlet
