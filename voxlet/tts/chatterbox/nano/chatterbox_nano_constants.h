// Chatterbox Nano's fixed numbers and its two output capacities. A capacity
// picks the size of the flow and vocoder models and with it the longest
// speech one call can produce: `standard` takes 500 flow tokens (1,000 mel
// frames), `extended` 1,000 (2,000). Immutable; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace voxlet::tts {

struct ChatterboxNanoConstants {
  static constexpr int sampleRate = 24000;
  static constexpr int samplesPerMelFrame = 480;
  static constexpr int prefillLength = 512;
  static constexpr int maxContext = 1536;
  static constexpr int hiddenSize = 768;
  static constexpr int layerCount = 12;
  static constexpr int kvHeads = 12;
  static constexpr int headDim = 64;
  static constexpr int textVocabSize = 50276;
  static constexpr int startSpeechToken = 6561;
  static constexpr int stopSpeechToken = 6562;
  static constexpr int speechVocabSize = 6561;
  static constexpr int outputVocabSize = 6563;
  static constexpr int silenceToken = 4299;
  static constexpr int silenceTokenCount = 3;
  static constexpr int flowTokenBucket = 500;
  static constexpr int melFrameBucket = 1000;
  static constexpr int hiftHarmonics = 9;
  static constexpr float temperature = 0.8f;
  static constexpr int topK = 1000;
  static constexpr float topP = 0.95f;
  static constexpr float repetitionPenalty = 1.2f;
  static constexpr int maxNewTokens = 1000;
  static constexpr const char* defaultVoice = "default";
  // One layer's key (or value) cache: one sequence, no guidance batch.
  static constexpr int64_t layerElements = int64_t{kvHeads} * maxContext * headDim;
};

enum class ChatterboxNanoOutputCapacity { standard, extended };

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allChatterboxNanoOutputCapacities{
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

// "standard" or "extended"; anything else (compared exactly) gives nothing.
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text);
std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
int flowTokenBucket(ChatterboxNanoOutputCapacity capacity);
int melFrameBucket(ChatterboxNanoOutputCapacity capacity);
// The most speech tokens one call may keep: the flow bucket less the voice's
// prompt tokens and the three silence tokens, never below 0.
int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens);

}  // namespace voxlet::tts
