/*
 * Covers word grouping, the JSON form and rescoring of results, the limits that ASRConfig puts on
 * its arguments, and the message texts of ASRError. Grouping runs from a table whose case name is
 * printed on failure; the other tests build a value and check its fields or text directly.
 */
#include "voxlet/asr/asr_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_config.h"
#include "voxlet/asr/parakeet/asr_error.h"

namespace voxlet {
namespace {

// Token id and confidence are fixed because grouping reads only the text and the two times.
TokenTiming tok(std::string t, double s, double e) { return {std::move(t), 0, s, e, 1.0f}; }

TEST(BuildWordTimingsTest, GroupsPiecesIntoWords) {
  struct Case {
    const char* name;
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"punctuation glues to the word before",
       {tok(" The", 0, 0.1), tok(" cat", 0.2, 0.3), tok("s", 0.3, 0.4), tok(".", 0.4, 0.45)},
       {{"The", 0, 0.1}, {"cats.", 0.2, 0.45}}},
      {"blank and pad pieces are skipped",
       {tok("\u2581he", 0, 0.1), tok("<blank>", 0.1, 0.2), tok("<pad>", 0.2, 0.3), tok("llo", 0.3, 0.4)},
       {{"hello", 0, 0.4}}},
      {"an unmarked first piece starts a word", {tok("llo", 1, 2)}, {{"llo", 1, 2}}},
      {"a lone mark is replaced by the next word", {tok("\u2581", 0, 0.1), tok("\u2581x", 0.5, 0.6)}, {{"x", 0.5, 0.6}}},
      {"a word of spaces is dropped", {tok("\u2581", 0, 0.1), tok(" ", 0.1, 0.2)}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ASRResultTest, JsonKeepsOptionalFieldsOutAndRoundTrips) {
  ASRResult r;
  r.text = "hi";
  r.confidence = 0.5f;
  r.duration = 30;
  r.processingTime = 1.5;
  EXPECT_FLOAT_EQ(r.rtfx(), 20.0f);
  nlohmann::json j = r;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The default nlohmann::json object keeps its keys sorted, so they are listed alphabetically and
  // not in the order they were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"confidence", "duration", "processingTime", "text"}));
  EXPECT_EQ(j.get<ASRResult>(), r);

  r.tokenTimings = std::vector<TokenTiming>{{"\u2581a", 5, 0.0, 0.08, 0.9f}};
  r.ctcAppliedTerms = std::vector<std::string>{"x"};
  EXPECT_EQ(nlohmann::json(r).get<ASRResult>(), r);
  // Only "confidence" is missing, which is enough to make the read throw.
  nlohmann::json missing = {{"text", "a"}, {"duration", 1}, {"processingTime", 1}};
  EXPECT_THROW(missing.get<ASRResult>(), nlohmann::json::exception);

  ASRResult rescored = r.withRescoring("new", std::vector<std::string>{"d"}, std::nullopt);
  EXPECT_EQ(rescored.text, "new");
  EXPECT_EQ(rescored.tokenTimings, r.tokenTimings);
  // `r` held an applied term, so this shows that nullopt erases it and does not mean "leave
  // unchanged".
  EXPECT_FALSE(rescored.ctcAppliedTerms.has_value());
}

TEST(ASRConfigTest, ClampsConcurrencyAndMinimumGap) {
  // Varies only the two clamped arguments and holds the rest constant.
  auto make = [](int64_t concurrency, double gap) {
    return ASRConfig(16000, TdtConfig{}, 1024, concurrency, true, 480000, std::nullopt, false, true, gap);
  };
  EXPECT_EQ(make(0, 1).parallelChunkConcurrency, 1);
  EXPECT_EQ(make(-3, 1).parallelChunkConcurrency, 1);
  EXPECT_EQ(make(3, 0.2).seamGapRepairMinGapSeconds, 0.5);
  // NaN compares false with everything, so a limit written as a simple comparison could let it
  // through; it must end at 0.5 like any gap that is too small.
  EXPECT_EQ(make(3, NAN).seamGapRepairMinGapSeconds, 0.5);
  EXPECT_EQ(make(3, 2.0).seamGapRepairMinGapSeconds, 2.0);
  EXPECT_TRUE(ASRConfig::defaultConfig().melChunkContext());
  ASRConfig off = ASRConfig::defaultConfig();
  // An explicit override wins over the default, which is true as checked above.
  off.melChunkContextOverride = false;
  EXPECT_FALSE(off.melChunkContext());
}

TEST(ASRErrorTest, Descriptions) {
  EXPECT_STREQ(ASRError::processingFailed("Invalid encoder output").what(),
               "ASR processing failed: Invalid encoder output");
  // The text of the wrapped exception is appended after the path.
  EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", std::runtime_error("gone")).what(),
               "Failed to access audio file at /tmp/a.wav: gone");
  EXPECT_STREQ(ASRError::invalidAudioData().what(),
               "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  EXPECT_STREQ(ASRError::unsupportedPlatform("no").what(), "no");
}

}  // namespace
}  // namespace voxlet
