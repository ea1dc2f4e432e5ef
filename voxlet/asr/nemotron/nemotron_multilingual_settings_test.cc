/*
 * Feeds the setting parsers tables of raw values, with nullopt standing for an unset variable, and
 * checks the result or fallback of each. Only the parsers that take a value are called, so the
 * outcome does not depend on the environment of the test run.
 */
#include "voxlet/asr/nemotron/nemotron_multilingual_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace voxlet {
namespace {

using S = NemotronMultilingualSettings;
using Value = std::optional<std::string>;

TEST(NemotronSettingsTest, GateThresholdAndHangover) {
  // Both ends of the range are excluded, and a leading space or trailing letter voids the whole
  // value. "+0.5" covers the plus sign that parseFloat strips itself.
  const std::pair<Value, float> thresholds[] = {{std::nullopt, 0}, {"0.01", 0.01f}, {"1", 0},      {"1.5", 0},
                                                {"0", 0},          {"-0.2", 0},     {" 0.01", 0},  {"0.01x", 0},
                                                {"", 0},           {"nan", 0},      {"+0.5", 0.5f}, {"1e-2", 0.01f}};
  for (const auto& [value, expected] : thresholds) EXPECT_EQ(S::parseVadRmsThreshold(value), expected) << value.value_or("absent");
  // " 3" must give the fallback 2, not 3, so spaces are not skipped; "+3" shows that a plus sign
  // is accepted.
  const std::pair<Value, int64_t> hangovers[] = {{std::nullopt, 2}, {"", 2},  {"0", 2},  {"-3", 2}, {"word", 2},
                                                 {" 3", 2},         {"2.5", 2}, {"+3", 3}, {"1", 1}};
  for (const auto& [value, expected] : hangovers) EXPECT_EQ(S::parseVadHangoverChunks(value), expected) << value.value_or("absent");
}

TEST(NemotronSettingsTest, RescueSwitchesAndBiasLog) {
  EXPECT_EQ(S::parseRescueRmsThreshold(std::nullopt), 0.0025f);
  EXPECT_EQ(S::parseRescueRmsThreshold("word"), 0.0025f);
  EXPECT_EQ(S::parseRescueRmsThreshold("-1"), -1.0f);
  EXPECT_EQ(S::parseRescueRmsThreshold("0"), 0.0f);
  EXPECT_TRUE(std::isinf(S::parseRescueRmsThreshold("inf")));
  // Expected values are for "enabled", the reverse of the variable's sense: "1" and even ""
  // disable the rescue.
  const std::pair<Value, bool> rescue[] = {{std::nullopt, true}, {"0", true},  {"FALSE", true}, {"No", true},
                                           {"1", false},         {"true", false}, {"yes", false}, {"", false}};
  for (const auto& [value, on] : rescue) EXPECT_EQ(S::parseBlankRescueEnabled(value), on) << value.value_or("absent");
  const std::pair<Value, bool> log[] = {{std::nullopt, false}, {"", false},  {"0", false}, {"FALSE", false},
                                        {"1", true},           {"yes", true}, {"no", true}};
  for (const auto& [value, on] : log) EXPECT_EQ(S::parseBiasLogEnabled(value), on) << value.value_or("absent");
  // "off" is not among the off words, so it leaves speculation on.
  const std::pair<Value, bool> speculative[] = {{std::nullopt, true}, {"", true},  {"1", true},  {"off", true},
                                                {"0", false},         {"FALSE", false}, {"No", false}};
  for (const auto& [value, on] : speculative) EXPECT_EQ(S::smartSpeculativeWanted(value), on) << value.value_or("absent");
}

}  // namespace
}  // namespace voxlet
