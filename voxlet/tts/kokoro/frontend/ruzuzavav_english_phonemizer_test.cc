#include "voxlet/tts/kokoro/frontend/ruzuzavav_english_phonemizer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace ruzuzavav_english_phonemizer_test {

using Tokens = std::vector<std::string>;
using Phonemizer = RuzuzaVavEnglishPhonemizer;

Phonemizer small() {
  Phonemizer p;
  p.wordToPhonemes = {{"hello", {"h", "ə", "l", "ˈO"}}, {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
                      {"cat", {"k", "ˈæ", "t"}},           {"dog", {"d", "ˈɔ", "ɡ"}},
                      {"boss", {"b", "ˈɔ", "s"}},          {"don't", {"d", "ˈO", "n", "t"}},
                      {"'twas", {"t", "w", "ə", "z"}},      {"well", {"w", "ˈɛ", "l"}},
                      {"known", {"n", "ˈO", "n"}},          {"ai", {"ˈI"}},
                      {"mother-in-law", {"m", "ˈʌ", "ð", "ə", "ɹ", "ɪ", "n", "l", "ˌɔ"}},
                      {"silent", {}}};
  p.caseSensitiveWordToPhonemes = {{"A", {"ˈA"}}, {"I", {"ˈI"}}, {"X", {"ˈɛ", "k", "s"}}, {"Q", {"k", "j", "ˈu"}},
                                   {"Z", {"z", "ˈi"}}};
  p.allowedPunctuation = {",", ".", "(", ")"};
  return p;
}

std::string failure(const Phonemizer& p, const std::string& text, const Phonemizer::Fallback& fallback) {
  try {
    p.phonemize(text, fallback);
  } catch (const RuzuzaVavError& e) {
    return e.payload();
  }
  return "";
}

TEST(RuzuzaVavEnglishPhonemizerTest, WordsPunctuationAndApostrophes) {
  auto p = small();
  std::vector<std::string> asked;
  Phonemizer::Fallback fallback = [&](const std::string& key) -> std::optional<Tokens> {
    asked.push_back(key);
    if (key == "3d") return Tokens{"θ", "ɹ", "ˈi", "d", "ˈi"};
    if (key == "cat's") return Tokens{"k", "æ", "t", "s"};
    return std::nullopt;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"Hello, world.", "həlˈO, wˈɜɹld."},
      {"(hello)", "( həlˈO)"},
      {"hello; world!", "həlˈO wˈɜɹld"},
      {"don\u2019t", "dˈOnt"},
      {"'twas", "twəz"},
      {"'hello", "həlˈO"},
      {"dogs'", ""},
      {"AI", "ˈA ˈI"},
      {"XQZ", "ˈɛks kjˈu zˈi"},
      {"XQZXQZ", ""},
      {"cat's dog's boss's", "kˈæts dˈɔɡz bˈɔsᵻz"},
      {"CAT'S", "kˈæts"},
      {"mother-in-law's", "mˈʌðəɹɪnlˌɔz"},
      {"well-known", "wˈɛl nˈOn"},
      {"-- -", ""},
      {"3D", "θɹˈidˈi"},
  };
  for (const auto& [in, out] : cases) {
    if (std::string(out).empty()) {
      EXPECT_TRUE(failure(p, in, fallback).starts_with("produced no phonemes for input '")) << in;
    } else {
      EXPECT_EQ(p.phonemize(in, fallback), out) << in;
    }
  }
  EXPECT_EQ(failure(p, " \n\t", fallback), "(empty input)");
  EXPECT_EQ(failure(p, "silent", fallback), "produced no phonemes for input 'silent'");
  p.allowedPunctuation.clear();
  EXPECT_EQ(p.phonemize("Hello, world.", fallback), "həlˈO wˈɜɹld");
}

TEST(RuzuzaVavEnglishPhonemizerTest, FallbackOrderAndErrors) {
  auto p = small();
  std::vector<std::string> asked;
  Phonemizer::Fallback fallback = [&](const std::string& key) -> std::optional<Tokens> {
    asked.push_back(key);
    if (key == "kitten") return Tokens{"k", "ˈɪ", "t", "ə", "n"};
    return std::nullopt;
  };
  voxlet::testing::CategoryLog log("RuzuzaVavEnglishPhonemizer");
  // The stem of a possessive never reaches the fallback; the whole word does.
  EXPECT_EQ(failure(p, "kitten's well-xyzzy", fallback), "produced no phonemes for input 'kitten's well-xyzzy'");
  EXPECT_EQ(asked, (std::vector<std::string>{"kitten's", "xyzzy", "wellxyzzy"}));
  EXPECT_TRUE(log.contains("G2P returned nil for word 'xyzzy' \u2014 skipping"));

  Phonemizer::Fallback throwing = [](const std::string&) -> std::optional<Tokens> {
    throw std::runtime_error("model failed");
  };
  EXPECT_THROW(p.phonemize("hello kitten", throwing), std::runtime_error);
  EXPECT_TRUE(log.contains("G2P failed on word 'kitten': model failed"));

  p.customLexicon = {{"hello", "hˈɛloʊ"}, {"us", "ˈʌs"}};
  EXPECT_EQ(p.phonemize("Hello US", fallback), "hˈɛloʊ ˈʌs");
  auto noLetters = small();
  noLetters.caseSensitiveWordToPhonemes.erase("I");
  EXPECT_EQ(noLetters.phonemize("AI", fallback), "ˈI");
  EXPECT_TRUE(log.contains("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back "
                           "to the bundled pronunciation"));
}

TEST(RuzuzaVavEnglishPhonemizerTest, SplitsWordsAndKeys) {
  EXPECT_EQ(Phonemizer::splitWords("dogs' 'em ''x a-b"),
            (std::vector<std::string>{"dogs", "'", "'em", "'", "'", "x", "a-b"}));
  EXPECT_EQ(Phonemizer::normalizeKey("Don't-Stop3!"), "don'tstop3");
  EXPECT_EQ(Phonemizer::normalizeApostrophes("a\u2018b\u02BCc"), "a'b'c");
}

// The CMU dictionary in the Kokoro symbols: every word of the paragraph
// resolves without the fallback.
TEST(RuzuzaVavEnglishPhonemizerTest, ParagraphWithTheCmuLexicon) {
  auto doc = nlohmann::json::parse(testing::readText(testing::lexiconAssets() / "us_lexicon_cache.json"));
  Phonemizer p;
  for (const auto& [w, t] : doc["lower"].items()) p.wordToPhonemes[w] = t.get<Tokens>();
  for (const auto& [w, t] : doc["caseSensitive"].items()) p.caseSensitiveWordToPhonemes[w] = t.get<Tokens>();
  p.allowedPunctuation = {",", ".", "!", "?"};
  int calls = 0;
  std::string out = p.phonemize(testing::readText(testing::testdata("en_text.txt")), [&](const std::string&) {
    ++calls;
    return std::optional<Tokens>();
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(out.starts_with("wˈɛlkəm bˈæk tˈu ðə ʃˈO.")) << out;
  EXPECT_EQ(p.phonemize("NASA's AI", [&](const std::string&) { return std::optional<Tokens>(); }), "nˈæsəz ˈA ˈI");
}

}  // namespace ruzuzavav_english_phonemizer_test
}  // namespace voxlet::tts::kokoro
