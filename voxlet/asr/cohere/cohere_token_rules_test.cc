/*
 * Checks the token and logit rules of CoherePipeline through its static functions, with no model
 * loaded. The penalty and n-gram rules change a logits vector in place, while the others turn
 * pieces, ids or arrays into a returned value. Each test builds its own inputs, so they share no
 * state and need no order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/cohere/cohere_pipeline.h"

namespace voxlet {
namespace {

using P = CoherePipeline;

// Id 5 occurs twice but is divided once, 2.6 / 1.3 = 2.0; a second division would give about 1.54.
// A negative score is multiplied instead, so -1.0 falls to -1.3. Ids 20000 and -3 lie outside the
// 30 logits and must be skipped.
TEST(CohereTokenRulesTest, RepetitionPenaltyOncePerDistinctId) {
  std::vector<float> logits(30, 0.5f);
  logits[5] = 2.6f;
  logits[20] = -1.0f;
  P::applyRepetitionPenalty(logits, {5, 5, 20, 20000, -3}, 1.3f);
  EXPECT_FLOAT_EQ(logits[5], 2.0f);
  EXPECT_FLOAT_EQ(logits[20], -1.3f);
  EXPECT_FLOAT_EQ(logits[6], 0.5f);

  std::vector<float> untouched(30, 0.5f);
  P::applyRepetitionPenalty(untouched, {1, 2}, 1.0f);
  P::applyRepetitionPenalty(untouched, {}, 1.3f);
  EXPECT_EQ(untouched, std::vector<float>(30, 0.5f));
}

TEST(CohereTokenRulesTest, NoRepeatNgramBansWhatWouldRepeat) {
  struct Case {
    std::vector<int64_t> history;
    int n;
    std::vector<int64_t> banned;
  };
  // With n = 3 the key is the last two ids, 7 8, which occurred earlier followed by 9, so 9 is
  // banned. With n = 1 the key is empty and each id in the history is banned.
  const std::vector<Case> cases = {
      {{7, 8, 9, 7, 8}, 3, {9}},
      {{7, 8}, 3, {}},
      {{7}, 3, {}},
      {{1, 2, 1, 2, 1}, 2, {2}},
      {{4, 4, 6}, 1, {4, 6}},
      {{4, 4, 6}, 0, {}},
      {{20000, 8, 20000}, 2, {8}},   // an id beyond the logits still matches the key
      {{8, 20000, 8}, 2, {}},        // and is never written when it is the one banned
  };
  for (const auto& c : cases) {
    std::vector<float> logits(16384, 0.0f);
    P::applyNoRepeatNgram(logits, c.history, c.n);
    std::vector<int64_t> banned;
    for (size_t i = 0; i < logits.size(); ++i)
      if (logits[i] == P::bannedScore) banned.push_back(static_cast<int64_t>(i));
    EXPECT_EQ(banned, c.banned) << "n=" << c.n;
  }
}

TEST(CohereTokenRulesTest, ByteFallbackPieces) {
  EXPECT_EQ(P::parseByteFallback("<0xE2>"), 0xE2);
  EXPECT_EQ(P::parseByteFallback("<0xac>"), 0xAC);
  EXPECT_EQ(P::parseByteFallback("<0x0A>"), 0x0A);
  for (const char* no : {"<0xG1>", "<0xE2", "0xE2>", "<0x1>", "<0x123>", "<1xE2>", "▁a"})
    EXPECT_EQ(P::parseByteFallback(no), std::nullopt) << no;
}

TEST(CohereTokenRulesTest, TokensToTextAcrossScripts) {
  Vocabulary v{{0, "<unk>"}, {1, "<|nospeech|>"}, {3, "<|endoftext|>"}, {4, "\u2581start"},
               {5, "<|pnc|>"}, {62, "<|en|>"}, {100, "\u2581Hel"}, {101, "lo"}, {102, "\u2581world"},
               {110, "<0xE2>"}, {111, "<0x82>"}, {112, "<0xAC>"}, {113, "<0xC3>"}, {114, ""},
               {120, "\u2581こんにちは"}, {121, "\u2581مرحبا"}, {122, "\u2581Γειά"}, {123, "\u2581你好"},
               {124, "<0xE2>"}, {125, "<0x96>"}, {126, "<0x81>"}, {127, "\u2581x\t"}};
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
  };
  // The bytes E2 82 AC join into one euro sign, while C3 alone is an unfinished sequence and
  // becomes U+FFFD. Ids 2 and 999 have no vocabulary entry and add nothing.
  const std::vector<Case> cases = {
      {{100, 101, 102}, "Hello world"},
      {{102, 110, 111, 112, 102}, "world€ world"},
      {{102, 113}, "world\uFFFD"},
      {{113, 102}, "\uFFFD world"},
      {{0, 1, 2, 3, 4, 100, 101}, "Hello"},
      {{62, 5, 100, 101, 114, 999}, "Hello"},
      {{120, 121, 122, 123}, "こんにちは مرحبا Γειά 你好"},
      {{102, 124, 125, 126, 102}, "world  world"},  // a mark spelled in bytes is a space too
      {{127}, "x"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(P::convertTokensToText(c.ids, v), c.text);
}

TEST(CohereTokenRulesTest, LogitsReadInElementOrder) {
  for (auto type : {ml::MLMultiArrayDataType::float16, ml::MLMultiArrayDataType::float32,
                    ml::MLMultiArrayDataType::float64}) {
    auto a = ml::MLMultiArray::make({1, 1, 4}, type);
    // Multiples of 0.5 are exact in float16, so one expected vector serves all three types.
    for (int i = 0; i < 4; ++i) a->setNumber(i, i * 0.5);
    EXPECT_EQ(P::copyLogitsFloat32(*a), (std::vector<float>{0, 0.5f, 1, 1.5f}));
  }
}

}  // namespace
}  // namespace voxlet
