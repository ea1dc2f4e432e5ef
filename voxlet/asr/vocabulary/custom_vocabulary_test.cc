/*
 * Checks the vocabulary readers, the text sanitizer, the JSON conversion and the context-biasing
 * settings by feeding them small inputs and comparing results or error text. The file-based tests
 * share a fixture that writes content into a scratch folder and hands the path to a reader, so
 * real file reads are exercised. Failing reads go through a helper that turns the thrown
 * vocabulary error into its message. The settings test works on process-wide environment variables
 * instead, and removes them once it is done with them.
 */
#include "voxlet/asr/vocabulary/custom_vocabulary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/vocabulary/context_biasing_constants.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

class VocabularyFileTest : public ::testing::Test {
 protected:
  // The process id and the test name together keep folders apart when several tests or test
  // processes run at once.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("voxlet-vocab-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& content, const std::string& name = "v.txt") {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path. Writing the same name again replaces the earlier content.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
  // Gives the error's message, or "no failure" when nothing was thrown. An exception of another
  // type is not caught here and fails the test, so the readers are also held to their error type.
  std::string failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const CustomVocabularyError& e) {
      return e.what();
    }
    return "no failure";
  }
  fs::path dir;
};

TEST_F(VocabularyFileTest, JsonForm) {
  auto v = CustomVocabularyContext::load(write(R"({"terms": []})"));
  EXPECT_TRUE(v.terms.empty());
  EXPECT_EQ(v, CustomVocabularyContext{});
  v = CustomVocabularyContext::load(write(R"({"alpha": 0.7, "minTermLength": 4, "terms": [
      {"text": "Kubernetes", "weight": 2, "aliases": ["", "  ", "k8s"], "minSimilarity": 1.7, "tokenIds": [3, 4]},
      {"text": "Zoë", "minSimilarity": -0.2, "unknown": true},
      {"text": "\t\n"}]})"));
  // The third term holds just an escaped tab and line feed, which sanitizing removes, so it is
  // dropped and two remain.
  ASSERT_EQ(v.terms.size(), 2u);
  EXPECT_FLOAT_EQ(v.alpha, 0.7f);
  EXPECT_EQ(v.minTermLength, 4);
  // The file sets a minSimilarity on its terms but none at the top level, so the context keeps its
  // default.
  EXPECT_FLOAT_EQ(v.minSimilarity, 0.52f);
  const auto& k = v.terms[0];
  EXPECT_EQ(k.weight, 2.0f);
  EXPECT_EQ(k.aliases, (std::vector<std::string>{"  ", "k8s"}));  // the JSON form does not trim
  EXPECT_EQ(k.minSimilarity, 1.0f);
  EXPECT_EQ(k.tokenIds, (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(k.textLowercased, "kubernetes");
  EXPECT_EQ(v.terms[1].minSimilarity, 0.0f);
  EXPECT_EQ(v.terms[1].textLowercased, "zoë");
}

TEST_F(VocabularyFileTest, SanitizingWarnings) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Zoë", {"contains diacritics - consider adding ASCII alias"}},
      {"GPT-4o", {"contains numbers", "contains unusual characters"}},
      {"rock 'n' roll", {}},
      {"it\u2019s", {"contains unusual characters"}},
      {"a\u200Bb\tc", {"contains control characters", "contains unusual characters"}},  // the format character stays
  };
  for (const auto& [text, warnings] : cases) EXPECT_EQ(sanitizeVocabularyTerm(text).warnings, warnings) << text;
  // The tab and the line feed go, while the zero-width space U+200B stays because it is a format
  // character.
  EXPECT_EQ(sanitizeVocabularyTerm("a\u200Bb\tc\nd").sanitized, "a\u200Bbcd");
  EXPECT_EQ(sanitizeVocabularyTerm("\t\n").sanitized, "");
}

TEST_F(VocabularyFileTest, SimpleForm) {
  // The content mixes CRLF, LF and U+2028 as line ends. Comment and blank lines give nothing,
  // ":orphan" has no term text and is dropped, and "C#" keeps its "#" because that is not at the
  // line's start. That leaves four terms.
  auto v = CustomVocabularyContext::loadFromSimpleFormat(write(
      "# names\r\n\n   # indented comment\nKubernetes: k8s ,  kube , , cube\r\n:orphan\nPostgres:\nC#\u2028Zoë\n"));
  ASSERT_EQ(v.terms.size(), 4u);
  EXPECT_EQ(v.terms[0].text, "Kubernetes");
  EXPECT_EQ(v.terms[0].aliases, (std::vector<std::string>{"k8s", "kube", "cube"}));
  EXPECT_EQ(v.terms[0].weight, 10.0f);
  EXPECT_EQ(v.terms[1].text, "Postgres");
  // A colon with nothing after it gives absent aliases, not an empty list.
  EXPECT_EQ(v.terms[1].aliases, std::nullopt);
  EXPECT_EQ(v.terms[2].text, "C#");
  EXPECT_EQ(v.terms[3].text, "Zoë");
  EXPECT_FLOAT_EQ(v.minCombinedConfidence, 0.54f);
}

TEST_F(VocabularyFileTest, FormChosenByFirstSignificantByte) {
  EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write(" \r\n\t{\"terms\": [{\"text\": \"Json\"}]}")).terms[0].weight,
            std::nullopt);
  // "[" could open a JSON document too, but just "{" selects the JSON form, so the line becomes a
  // term.
  EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write("[not json]")).terms[0].text, "[not json]");
  // The byte order mark comes before the brace, so the first significant byte is 0xEF and the text
  // form is chosen. As JSON, "{x" would be an error.
  EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write("\xEF\xBB\xBF{x")).terms.size(), 1u);
  EXPECT_TRUE(CustomVocabularyContext::loadVocabularyFile(write("")).terms.empty());
}

TEST_F(VocabularyFileTest, MalformedFilesAreErrorsNamingWhere) {
  // The messages quote the full path, so it must match the default name used by the write helper.
  const std::string p = (dir / "v.txt").string();
  const std::pair<std::string, std::string> json[] = {
      {"{}", "Vocabulary file " + p + ": \"terms\" must be an array of term objects"},
      {"{\"terms\": [\n{\"text\": \"a\"},\n{\"text\": 5}]}", "Vocabulary file " + p + ": term 2: \"text\" must be a string"},
      {"{\"terms\": [{\"text\": \"a\", \"weight\": \"heavy\"}]}",
       "Vocabulary file " + p + ": term 1: \"weight\" must be a number"},
      {"{\"terms\": [{\"text\": \"a\", \"ctcTokenIds\": [1.5]}]}",
       "Vocabulary file " + p + ": term 1: \"ctcTokenIds\" must be an array of integers"},
      {"{\"terms\": [{\"text\": \"a\"}],\n\n \"alpha\": }", ""},
  };
  for (const auto& [content, message] : json) {
    const std::string got = failure([&] { CustomVocabularyContext::load(write(content)); });
    if (message.empty())
      EXPECT_NE(got.find(": line 3: not valid JSON"), std::string::npos) << got;
    else
      EXPECT_EQ(got, message);
  }
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  EXPECT_EQ(failure([&] { CustomVocabularyContext::loadFromSimpleFormat(write("good\nbad \xC3\x28 bytes\n")); }),
            "Vocabulary file " + p + ": line 2: not valid UTF-8");
  // The line limit is 64 << 10 = 65536 bytes, so 70000 is over it.
  EXPECT_NE(failure([&] { CustomVocabularyContext::loadFromSimpleFormat(write("a\n" + std::string(70000, 'x'))); })
                .find(": line 2: the line is 70000 bytes long"),
            std::string::npos);
  // 2000 bytes pass the line limit but exceed the 1024 allowed for one term, so it is the term
  // check that answers.
  EXPECT_NE(failure([&] { CustomVocabularyContext::loadFromSimpleFormat(write(std::string(2000, 'y') + "\n")); })
                .find("line 1: a term or alias is 2000 bytes long"),
            std::string::npos);
  EXPECT_NE(failure([&] { CustomVocabularyContext::load(dir / "missing.json"); }).find("Cannot read vocabulary file"),
            std::string::npos);
}

TEST_F(VocabularyFileTest, JsonFormRoundTripsWithItsKeyOrder) {
  CustomVocabularyConfig config{0.5f, {CustomVocabularyTerm("A", 1.5f, std::vector<std::string>{"b"}, std::nullopt,
                                                            std::vector<int64_t>{7}, 0.25f)},
                                std::nullopt, 0.6f, std::nullopt, 3};
  // An ordered_json keeps insertion order, which lets the dump below check the key order. The long
  // decimal for minSimilarity is 0.6f widened to double.
  nlohmann::ordered_json j = config;
  EXPECT_EQ(j.dump(), R"({"alpha":0.5,"terms":[{"text":"A","weight":1.5,"aliases":["b"],"ctcTokenIds":[7],)"
                      R"("minSimilarity":0.25}],"minSimilarity":0.6000000238418579,"minTermLength":3})");
  // Parsing yields exactly the floats written, so plain equality holds. Absent keys must come back
  // as absent, not as defaults.
  EXPECT_EQ(customVocabularyConfigFromJson(nlohmann::json::parse(j.dump())), config);
}

TEST(ContextBiasingConstants, EnvironmentReadersAndSizeTable) {
  struct Case {
    const char* value;
    int64_t pivot;
    float exponent;
    bool rescue;
  };
  // Each text is given to an integer, a float and a switch reader. "4.0" is no integer, so the
  // pivot falls back to 1 while the exponent reads 4. Blanks before or after the number spoil it
  // for both, giving 1 and 2. "0x10" is accepted as a hexadecimal float, 16.
  const Case cases[] = {{"4", 4, 4.0f, true},   {"+4", 4, 4.0f, true}, {" 4", 1, 2.0f, true}, {"4.0", 1, 4.0f, true},
                        {"", 1, 2.0f, true},    {"1e0", 1, 1.0f, true}, {"1.5 ", 1, 2.0f, true}, {"OFF", 1, 2.0f, false},
                        {"No", 1, 2.0f, false}, {"TRUE", 1, 2.0f, true}, {"0x10", 1, 16.0f, true}};
  for (const auto& c : cases) {
    ::setenv("VOXL_CBW_TAPER_PIVOT", c.value, 1);
    ::setenv("VOXL_CBW_TAPER_EXP", c.value, 1);
    ::setenv("VOXL_SPOTTER_RESCUE", c.value, 1);
    EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), c.pivot) << c.value;
    EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), c.exponent) << c.value;
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), c.rescue) << c.value;
  }
  ::unsetenv("VOXL_CBW_TAPER_PIVOT");
  ::unsetenv("VOXL_CBW_TAPER_EXP");
  ::unsetenv("VOXL_SPOTTER_RESCUE");
  // A number too large for 64 bits is refused, not clamped, while the smallest 64-bit value is
  // still read.
  EXPECT_EQ(ContextBiasingConstants::parseInt("99999999999999999999"), std::nullopt);
  EXPECT_EQ(ContextBiasingConstants::parseInt("-9223372036854775808"), INT64_MIN);
  ::setenv("VOXL_SPOTTER_MIN_SIM", "1.2", 1);
  // A similarity above 1 is passed through as given, unlike a term's minSimilarity.
  EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 1.2f);
  ::unsetenv("VOXL_SPOTTER_MIN_SIM");
  EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.0f);
  // The sizes sit on both sides of each step: 10 and 11, then 100 and 101. Zero and negative sizes
  // fall into the smallest class.
  const std::pair<int64_t, float> sizes[] = {{-1, 0.5f}, {0, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}};
  for (const auto& [n, sim] : sizes)
    EXPECT_EQ(ContextBiasingConstants::rescorerConfig(n), (ContextBiasingConstants::VocabSizeConfig{sim, 4.5f})) << n;
}

}  // namespace
}  // namespace voxlet
