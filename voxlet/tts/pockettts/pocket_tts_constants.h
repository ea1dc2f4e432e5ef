// The fixed vocabulary of the PocketTTS synthesis engine: its numeric
// constants, the ten language packs, the weight precisions, the three model
// placements, the per-model compute units and the error type. Constants and
// pure lookups; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/tts/shared/tts_error.h"

namespace voxlet::ml {
// Declared here so that the engine's vocabulary does not pull in the model
// runtime's arrays (ml_model_configuration.h defines it).
enum class MLComputeUnits;
}  // namespace voxlet::ml

namespace voxlet::tts {

namespace PocketTtsConstants {
inline constexpr int audioSampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;  // 80 ms: 12.5 frames a second
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int embeddingDim = 1024;
inline constexpr int numLsdSteps = 8;
inline constexpr int condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int preferredTokensPerChunk = 50;
inline constexpr int maxTokensPerChunk = 512;
inline constexpr int kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr int voicePromptLength = 125;  // frames of a voice prompt: 10 s
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

enum class PocketTtsLanguage {
  english,
  french24L,
  german,
  german24L,
  italian,
  italian24L,
  portuguese,
  portuguese24L,
  spanish,
  spanish24L,
};

// The ten packs in declaration order.
const std::vector<PocketTtsLanguage>& allPocketTtsLanguages();
// "english", "french_24l", ...: exact, case-sensitive.
std::string_view rawValue(PocketTtsLanguage language);
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view text);
// "v2.1/" + the raw value: the pack's folder in the model repository.
std::string repoSubdirectory(PocketTtsLanguage language);
// Layers of the pack's flow language model (and of its key/value cache): 6 or 24.
int transformerLayers(PocketTtsLanguage language);

enum class PocketTtsPrecision { fp16, int8 };

enum class PocketTtsModelPlacement { gpu, ane, aneState };
// "gpu", "ane", "ane-state".
std::string_view rawValue(PocketTtsModelPlacement placement);
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view text);

// Per-model compute units; an absent field takes the engine's default for the
// placement in use.
struct PocketTtsComputeUnits {
  std::optional<ml::MLComputeUnits> conditioner;
  std::optional<ml::MLComputeUnits> flowLM;
  std::optional<ml::MLComputeUnits> flowDecoder;
  std::optional<ml::MLComputeUnits> mimiDecoder;
  std::optional<ml::MLComputeUnits> mimiEncoder;

  struct Resolved {
    ml::MLComputeUnits conditioner;
    ml::MLComputeUnits flowLM;
    ml::MLComputeUnits flowDecoder;
    ml::MLComputeUnits mimiDecoder;
    bool operator==(const Resolved&) const = default;
  };

  static PocketTtsComputeUnits defaults() { return {}; }
  // Keeps everything off the Neural Engine; the Mimi decoder runs on the CPU alone.
  static PocketTtsComputeUnits avoidNeuralEngine();
  static PocketTtsComputeUnits uniform(ml::MLComputeUnits units);

  Resolved resolved(PocketTtsModelPlacement placement) const;
  // The units of the stateful model's functions and of the voice-cloning encoder.
  ml::MLComputeUnits stateModelUnits() const;
  ml::MLComputeUnits mimiEncoderUnits() const;
  bool operator==(const PocketTtsComputeUnits&) const = default;
};

// The text of a compute unit in log lines; a raw value outside the known four
// gives "unknown(<value>)".
std::string pocketTtsLabel(ml::MLComputeUnits units);
std::string pocketTtsLabel(int rawValue);

// The engine's error: the shared synthesis error with its four cases.
using PocketTTSError = TTSError;

}  // namespace voxlet::tts
