// Every tuning value of custom vocabulary boosting in one namespace: token ids
// of the CTC search, score and similarity thresholds, the vocabulary-size
// table, and the rescorer's configuration defaults that the environment can
// override ("VOXL_CBW_TAPER_PIVOT", "VOXL_CBW_TAPER_EXP", "VOXL_SPOTTER_MIN_SIM",
// "VOXL_SPOTTER_MIN_SIM_MULTI", "VOXL_SPOTTER_RESCUE").
//
// No state: the fixed values are constants, and each environment-backed value
// reads the environment afresh every time it is asked (nothing is cached, no
// clamping is applied). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace voxlet {

struct ContextBiasingConstants {
  static constexpr int64_t wildcardTokenId = -1;
  static constexpr int64_t defaultBlankId = 1024;
  static constexpr float defaultMinSpotterScore = -15.0f;
  static constexpr float defaultMinVocabCtcScore = -12.0f;
  static constexpr float ctcTemperature = 1.0f;
  static constexpr float blankBias = 0.0f;
  static constexpr float minSimilarityFloor = 0.5f;
  static constexpr float defaultMinSimilarity = 0.52f;
  static constexpr float defaultMinCombinedConfidence = 0.54f;
  static constexpr float lengthRatioThreshold = 0.75f;
  static constexpr float shortWordSimilarity = 0.8f;
  static constexpr int64_t shortWordMaxLength = 4;
  static constexpr float stopwordSpanSimilarity = 0.85f;
  static constexpr float defaultCbw = 3.0f;
  static constexpr float defaultAlpha = 0.5f;
  static constexpr double defaultMarginSeconds = 0.1;
  static constexpr int64_t largeVocabThreshold = 10;
  static constexpr int64_t extraLargeVocabThreshold = 100;
  static constexpr int64_t baselineTokenCountForThreshold = 3;
  static constexpr float thresholdRelaxationPerToken = 1.0f;
  static constexpr int64_t defaultReferenceTokenCount = 3;
  static constexpr bool defaultUseAdaptiveThresholds = true;
  static constexpr bool useBkTree = false;
  static constexpr int64_t bkTreeMaxDistance = 3;

  // Read from the environment at each call; the fallback when unset or unreadable.
  static int64_t defaultShortTermCbwTaperPivot();          // 1
  static float defaultShortTermCbwTaperExponent();         // 2.0
  static float defaultSpotterRescueMinSimilarity();        // 0.0
  static float defaultSpotterRescueMultiWordMinSimilarity();  // 0.0
  static bool defaultSpotterRescueEnabled();               // true

  struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;
    bool operator==(const VocabSizeConfig&) const = default;
  };
  // 0.5 up to 10 terms, 0.55 up to 100, 0.6 beyond; cbw 4.5 for every size.
  static VocabSizeConfig rescorerConfig(int64_t forVocabSize);

  // The environment readers. An integer is an optional sign and decimal digits
  // that fit in 64 bits; a float is a whole C-locale number that does not start
  // with white space; a flag is 1/true/yes/on or 0/false/no/off in any case.
  static std::optional<int64_t> envInt(const std::string& name);
  static std::optional<float> envFloat(const std::string& name);
  static std::optional<bool> envBool(const std::string& name);

  // The same parsing on a value, for callers that hold one.
  static std::optional<int64_t> parseInt(const std::string& value);
  static std::optional<float> parseFloat(const std::string& value);
  static std::optional<bool> parseBool(const std::string& value);
};

}  // namespace voxlet
