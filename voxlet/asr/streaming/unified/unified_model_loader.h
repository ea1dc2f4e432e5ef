// The loading both Unified recognizers share: the encoder (streaming or
// offline, by file name), the prediction and joint networks on the CPU, the
// vocabulary, the greedy decoder and the mel front end, from a folder or
// through the model hub's cache with one recovery.
//
// Pure procedures over the recognizer's own model set; the recognizer
// serialises them with its other operations.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/asr/streaming/unified/unified_config.h"
#include "voxlet/asr/streaming/unified/unified_mel_extractor.h"
#include "voxlet/asr/streaming/unified/unified_rnnt_decoder.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

// What a recognizer holds once loaded. Parts loaded before a failure stay.
struct UnifiedModelSet {
  ml::MLModelPtr encoder, decoder, jointDecision;
  std::shared_ptr<const Tokenizer> tokenizer;
  std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
  std::optional<UnifiedMelExtractor> swiftMel;

  bool readyToStream() const { return swiftMel && encoder && decoder && jointDecision; }
  void clear();
};

// How one recognizer differs: its encoder file, download variant, mel window
// and log lines.
struct UnifiedLoadPlan {
  std::string encoderFile;
  std::optional<std::string> variant;
  int64_t melWindowSamples = 0;
  std::string firstLogLine;  // the folder's path follows it, then "..."
  std::string lastLogLine;

  static UnifiedLoadPlan streaming(const UnifiedConfig& config, UnifiedEncoderPrecision precision);
  static UnifiedLoadPlan offline(const UnifiedConfig& config, UnifiedEncoderPrecision precision);
};

struct UnifiedModelLoader {
  // The recognizers' default: CPU and Neural Engine, low-precision accumulation allowed.
  static ml::MLModelConfiguration defaultConfiguration();
  // The given configuration, except that an int8 encoder asked to run on
  // every unit gets CPU and Neural Engine.
  static ml::MLModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                       const ml::MLModelConfiguration& configuration);

  // Loads the set from a folder holding its files. Throws what loading throws.
  static void loadFromFolder(const std::filesystem::path& folder, const UnifiedConfig& config,
                             UnifiedEncoderPrecision precision, const ml::MLModelConfiguration& configuration,
                             const UnifiedLoadPlan& plan, const AppLogger& logger, UnifiedModelSet& into);

  // The repository folder under a base (default: the package's models folder).
  static std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path>& base);
  // Fetches the files the plan needs into the cache when missing and runs
  // `load` on the repository folder, once more after a fresh download when
  // the first load fails.
  static void loadThroughHub(const std::optional<std::filesystem::path>& base, const UnifiedLoadPlan& plan,
                             const download::ProgressHandler& progressHandler,
                             const std::function<void(const std::filesystem::path&)>& load);
};

}  // namespace voxlet
