// StreamingModelVariant: every streaming recognizer configuration a caller
// can choose by name (three end-of-utterance Parakeet chunk sizes, three
// English Nemotron chunk sizes, four streaming Unified latencies and the
// Unified batch mode), with a display name, a stable identifier, the engine
// family, the model repository, the engine's settings, and a factory that
// builds the recognizer behind StreamingAsrManager without loading anything.
//
// The Nemotron recognizer lives in its own folder; the factory builds it
// unless another maker was registered (registerNemotronMaker), which lets a
// caller or a test put its own recognizer behind the Nemotron variants.
//
// Pure values and functions; the maker registry is process-wide and guarded.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/asr/nemotron/nemotron_chunk_size.h"
#include "voxlet/asr/streaming/eou/streaming_chunk_size.h"
#include "voxlet/asr/streaming/streaming_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_config.h"
#include "voxlet/ml/ml_model_configuration.h"
#include "voxlet/repo.h"

namespace voxlet {

enum class StreamingModelVariant {
  parakeetEou160ms,
  parakeetEou320ms,
  parakeetEou1280ms,
  nemotron2240ms,
  nemotron1120ms,
  nemotron560ms,
  parakeetUnified2080ms,
  parakeetUnified1120ms,
  parakeetUnified320ms,
  parakeetUnified640ms,
  parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

struct StreamingModelVariants {
  // All eleven, in declaration order.
  static const std::vector<StreamingModelVariant>& allCases();
  // "parakeet-eou-160ms" … "parakeet-unified-offline-15s".
  static std::string rawValue(StreamingModelVariant variant);
  static std::optional<StreamingModelVariant> fromRawValue(std::string_view text);

  static std::string displayName(StreamingModelVariant variant);
  static StreamingEngineFamily engineFamily(StreamingModelVariant variant);
  static Repo repo(StreamingModelVariant variant);
  static std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
  static std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
  // The four streaming Unified variants only; the batch variant gives none.
  static std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

  // A new recognizer with no models; the caller runs its loadModels().
  // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed.
  static std::unique_ptr<StreamingAsrManager> createManager(
      StreamingModelVariant variant, const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt);

  // How the Nemotron recognizer is built; replaces an earlier maker (an empty
  // function restores StreamingNemotronAsrManager).
  using NemotronMaker =
      std::function<std::unique_ptr<StreamingAsrManager>(const ml::MLModelConfiguration&, NemotronChunkSize)>;
  static void registerNemotronMaker(NemotronMaker maker);
};

// "parakeet-eou", "nemotron", "parakeet-unified".
std::string rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text);

}  // namespace voxlet
