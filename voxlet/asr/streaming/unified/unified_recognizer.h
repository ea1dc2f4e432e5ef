// UnifiedRecognizer: what the streaming and the batch Unified recognizers
// share: their configuration, the model set with its loading (from a folder
// or through the model hub), the audio converter, the partial-transcript
// callback and the one lock their operations run under.
//
// Not used on its own: each recognizer says which encoder it loads (its
// UnifiedLoadPlan) and how it transcribes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "voxlet/asr/streaming/partial_transcript_queue.h"
#include "voxlet/asr/streaming/streaming_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_model_loader.h"
#include "voxlet/asr/vocabulary/vocabulary_boosting_session.h"
#include "voxlet/download/download_types.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

class UnifiedRecognizer : public StreamingAsrManager {
 public:
  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
  // The encoder's model configuration; the decoder and joint always run on the CPU.
  ml::MLModelConfiguration mlConfiguration();
  void setMLConfiguration(const ml::MLModelConfiguration& configuration);

  // Fetches the files into the cache when missing and loads them.
  void loadModels() override;
  // The same under `base` (default: the package's models folder); a given
  // configuration replaces the encoder's.
  void loadModels(const std::optional<std::filesystem::path>& base,
                  const std::optional<ml::MLModelConfiguration>& configuration,
                  const download::ProgressHandler& progressHandler);
  // Loads from a folder that holds the files, without downloading.
  void loadModels(const std::filesystem::path& folder);

  void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
  // reset() (its failure ignored), then the models and the tokenizer are
  // dropped; the vocabulary session stays.
  void cleanup() override;

 protected:
  UnifiedRecognizer(const char* typeName, const char* logCategory,
                    std::optional<ml::MLModelConfiguration> configuration,
                    UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision, UnifiedLoadPlan plan);

  // The vocabulary session of a configuration call, made before anything
  // changes so that a failure leaves the recognizer as it was.
  static std::shared_ptr<const VocabularyBoostingSession> makeBoostingSession(
      const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
      const std::optional<VocabularyRescorer::Config>& config);

  const char* typeName_;
  AppLogger logger_;
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const UnifiedLoadPlan plan_;
  AudioConverter audioConverter_;

  std::mutex mutex_;
  PartialTranscriptQueue callbacks_;
  ml::MLModelConfiguration mlConfiguration_;
  UnifiedModelSet models_;
  PartialTranscriptCallback partialCallback_;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
};

}  // namespace voxlet
