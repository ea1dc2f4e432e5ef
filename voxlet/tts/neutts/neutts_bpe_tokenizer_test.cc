/*
 * Pins the tokenizer's behaviour against a small fixture document whose ids can be checked by
 * hand. Some tests change the fixture through its options or edit its JSON before building a
 * tokenizer, so each one isolates a single rule of parsing or encoding. Others cover the byte
 * table, the refused documents and reading from disk.
 */
#include "voxlet/tts/neutts/neutts_bpe_tokenizer.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "voxlet/tts/testing/neutts_test_models.h"

namespace voxlet::tts {
namespace {

using testing::neuTokenizer;
using testing::neuTokenizerDocument;
using testing::neuTokenizerJson;
using testing::NeuTokenizerOptions;
using Ids = std::vector<int64_t>;

struct EncodeCase {
  const char* name;
  std::string text;
  Ids ids;
};

// Ids worked out by hand from the fixture's table (bytes are their own ids).
TEST(NeuTtsBpeTokenizerTest, EncodesHandCheckedCases) {
  const auto tokenizer = neuTokenizer();
  // In "Hello" the capital has no merge with "e", so only "ll" joins, as 257. The second of two
  // spaces goes with the next word, which leaves a lone 32 before 264. "é" is the two UTF-8 bytes
  // 195 and 169, and no merge joins them.
  const EncodeCase cases[] = {
      {"empty", "", {}},
      {"whole word through four merges", "hello", {259}},
      {"leading space joins the next word", "hello world", {259, 264}},
      {"capital stops the first merge", "Hello", {72, 101, 257, 111}},
      {"contraction is its own piece", "he's", {256, 39, 115}},
      {"digits one at a time", "12", {49, 50}},
      {"two spaces leave one behind", "hello  world", {259, 32, 264}},
      {"line feed symbol", "hi\n", {104, 105, 10}},
      {"two-byte character byte by byte", "\u00e9", {195, 169}},
      {"leftmost of equal ranks merges first", "aaa", {265, 97}},
      {"special-token text is plain text", "<|x", {60, 124, 120}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer->encode(c.text), c.ids) << c.name;
}

TEST(NeuTtsBpeTokenizerTest, SymbolsMissingFromTheVocabularyVanish) {
  NeuTokenizerOptions o;
  // The default pattern makes "~b" one piece. Only its unknown symbol is lost, and "b" still
  // yields 98.
  o.missingByteSymbols = {"~"};
  EXPECT_EQ(neuTokenizer(o)->encode("a~b"), (Ids{97, 98}));
}

TEST(NeuTtsBpeTokenizerTest, ByteTableIsGpt2s) {
  const auto& table = NeuTtsBpeTokenizer::bytesToUnicode();
  EXPECT_EQ(table[32], "\u0120");
  EXPECT_EQ(table[10], "\u010A");
  EXPECT_EQ(table[0], "\u0100");
  EXPECT_EQ(table[173], "\u0143");  // the last of the 68 remapped bytes
  EXPECT_EQ(table[33], "!");
  EXPECT_EQ(table[161], "\u00A1");
  EXPECT_EQ(table[255], "\u00FF");
  // Two bytes sharing a symbol would make different texts encode alike, so all 256 must differ.
  std::set<std::string> distinct(table.begin(), table.end());
  EXPECT_EQ(distinct.size(), 256u);
  // Counts UTF-16 units after the C++ escapes are resolved, so an accidental edit of the pattern
  // that changes its length shows here.
  EXPECT_EQ(icu::UnicodeString(NeuTtsBpeTokenizer::kDefaultSplitPattern).length(), 110);
}

TEST(NeuTtsBpeTokenizerTest, MergesAsPairsRankLikeMergesAsStrings) {
  NeuTokenizerOptions pairs;
  pairs.mergesAsPairs = true;
  EXPECT_EQ(neuTokenizer(pairs)->mergeRank(), neuTokenizer()->mergeRank());
  // Ranks count from zero, so this is the fourth merge in the list.
  EXPECT_EQ(neuTokenizer()->mergeRank().at("hell o"), 3);
}

TEST(NeuTtsBpeTokenizerTest, OddMergeEntriesKeepTheirRankAndTheLaterDuplicateWins) {
  auto doc = neuTokenizerDocument();
  // The number and the one-element array cannot be merges but still use up ranks 1 and 2, so "l l"
  // gets 3. The second "h e" replaces rank 0 with 4, which leaves two keys from five entries.
  doc["model"]["merges"] = nlohmann::json::array({"h e", 5, nlohmann::json::array({"x"}), "l l", "h e"});
  const auto tokenizer = NeuTtsBpeTokenizer::fromJsonText(doc.dump());
  EXPECT_EQ(tokenizer->mergeRank().at("l l"), 3);
  EXPECT_EQ(tokenizer->mergeRank().at("h e"), 4);
  EXPECT_EQ(tokenizer->mergeRank().size(), 2u);
}

TEST(NeuTtsBpeTokenizerTest, PreTokenizerPatternChoice) {
  struct Case {
    const char* name;
    std::string preTokenizer;
    Ids helloWorld;
  };
  const Ids byDefault{259, 264};
  // With \S+ the space falls between matches and yields no id at all. The bare word is then built
  // from "w" and two smaller merged symbols.
  const Ids byNonSpace{259, 119, 261, 263};  // "world" without its space never reaches Ġworld
  // In the sequence row the later "." pattern would cut the text into eleven single characters, so
  // the expected ids prove that the first Split wins. The last three rows hold no usable regex and
  // must fall back without an error.
  const Case cases[] = {
      {"none", "", byDefault},
      {"split itself", R"({"type": "Split", "pattern": {"Regex": "\\S+"}})", byNonSpace},
      {"split inside a sequence", R"({"type": "Sequence", "pretokenizers": [{"type": "ByteLevel"},
          {"type": "Split", "pattern": {"Regex": "\\S+"}}, {"type": "Split", "pattern": {"Regex": "."}}]})", byNonSpace},
      {"sequence without a split", R"({"type": "Sequence", "pretokenizers": [{"type": "ByteLevel"}]})", byDefault},
      {"split with a String pattern only", R"({"type": "Split", "pattern": {"String": " "}})", byDefault},
      {"not an object", R"("Split")", byDefault},
  };
  for (const auto& c : cases) {
    NeuTokenizerOptions o;
    o.preTokenizer = c.preTokenizer;
    EXPECT_EQ(neuTokenizer(o)->encode("hello world"), c.helloWorld) << c.name;
  }
}

TEST(NeuTtsBpeTokenizerTest, AddedTokensAndSpecialLookups) {
  auto doc = neuTokenizerDocument();
  // Three faulty entries follow: one without an id, one without content and one that is no object.
  // Each must be skipped while the good entries stay.
  doc["added_tokens"].push_back({{"content", "<|no id|>"}});
  doc["added_tokens"].push_back({{"id", 999}});
  doc["added_tokens"].push_back(7);
  doc["model"]["vocab"]["<|TEXT_PROMPT_START|>"] = 1;  // the added table is asked first
  doc["model"]["vocab"]["fraction"] = 1.5;
  const auto tokenizer = NeuTtsBpeTokenizer::fromJsonText(doc.dump());
  EXPECT_EQ(tokenizer->specialTokenId("<|TEXT_PROMPT_START|>"), 300);
  EXPECT_EQ(tokenizer->specialTokenId("<|speech_0|>"), 310);
  EXPECT_EQ(tokenizer->specialTokenId("<|no id|>"), std::nullopt);
  EXPECT_EQ(tokenizer->vocab().count("fraction"), 0u);

  // A list of the wrong type counts as no list, so the document still loads.
  doc["added_tokens"] = "not a list";
  EXPECT_TRUE(NeuTtsBpeTokenizer::fromJsonText(doc.dump())->addedTokens().empty());
}

TEST(NeuTtsBpeTokenizerTest, RefusesDocumentsWithoutItsTables) {
  const auto reason = [](const std::string& json) -> std::string {
    try {
      NeuTtsBpeTokenizer::fromJsonText(json);
    } catch (const NeuTtsBpeTokenizer::TokenizerError& e) {
      return e.what();
    }
    // Returned when nothing was thrown, so a document wrongly let through shows up as a plain
    // string mismatch.
    return "accepted";
  };
  // The documents get one step further through parse each time. An empty vocabulary object is
  // enough to pass that check, so the complaint moves on to the merges.
  EXPECT_EQ(reason("[1, 2]"), "Malformed tokenizer.json: root is not an object");
  EXPECT_EQ(reason(R"({"model": 3})"), "Malformed tokenizer.json: missing model.vocab");
  EXPECT_EQ(reason(R"({"model": {"vocab": []}})"), "Malformed tokenizer.json: missing model.vocab");
  EXPECT_EQ(reason(R"({"model": {"vocab": {}}})"), "Malformed tokenizer.json: missing model.merges");
  EXPECT_EQ(reason(R"({"model": {"vocab": {}, "merges": {}}})"), "Malformed tokenizer.json: missing model.merges");
  // Broken JSON raises the library's own error, which the lambda above does not catch, so it is
  // checked on its own.
  EXPECT_THROW(NeuTtsBpeTokenizer::fromJsonText("{\"model\":"), nlohmann::json::parse_error);
  NeuTokenizerOptions broken;
  // This JSON is valid and only the expression inside is broken, so parsing succeeds and compiling
  // the pattern fails.
  broken.preTokenizer = R"({"type": "Split", "pattern": {"Regex": "(unclosed"}})";
  EXPECT_THROW(neuTokenizer(broken), NeuTtsBpeTokenizer::PatternError);
}

TEST(NeuTtsBpeTokenizerTest, ReadsFilesWithEitherLineEnd) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto folder = std::filesystem::temp_directory_path() / ("neutts-tokenizer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string crlf;
  for (const char c : neuTokenizerJson()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The temporary stream closes at the end of the statement, so the whole file is written before a
  // tokenizer reads it. Binary mode keeps the line ends exactly as built.
  std::ofstream(folder / "crlf.json", std::ios::binary) << crlf;
  std::ofstream(folder / "lf.json", std::ios::binary) << neuTokenizerJson();
  const NeuTtsBpeTokenizer fromCrlf(folder / "crlf.json");
  const NeuTtsBpeTokenizer fromLf(folder / "lf.json");
  EXPECT_EQ(fromCrlf.vocab(), fromLf.vocab());
  EXPECT_EQ(fromCrlf.mergeRank(), fromLf.mergeRank());
  EXPECT_EQ(fromCrlf.encode("hello world"), (Ids{259, 264}));
  EXPECT_THROW(NeuTtsBpeTokenizer(folder / "absent.json"), std::system_error);
  // Reached even when an EXPECT above fails, because those do not leave the test; an uncaught
  // exception would skip it.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace voxlet::tts
