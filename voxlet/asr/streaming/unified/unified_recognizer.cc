/*
 * Carries the loading, configuration and clean-up that the concrete recognizers share. A load
 * through the hub goes from loadModels() to the overload with a base, then through the model
 * loader and back into the folder overload, which fills models_. Shared state is guarded by
 * mutex_, which is not recursive, so a method must not hold it while calling another that takes
 * it.
 */
#include "voxlet/asr/streaming/unified/unified_recognizer.h"

namespace voxlet {

namespace fs = std::filesystem;

UnifiedRecognizer::UnifiedRecognizer(const char* typeName, const char* logCategory,
                                     std::optional<ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision, UnifiedLoadPlan plan)
    : typeName_(typeName),
      logger_(logCategory),
      config_(config),
      encoderPrecision_(encoderPrecision),
      plan_(std::move(plan)),
      mlConfiguration_(configuration.value_or(UnifiedModelLoader::defaultConfiguration())) {}

ml::MLModelConfiguration UnifiedRecognizer::mlConfiguration() {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

void UnifiedRecognizer::setMLConfiguration(const ml::MLModelConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  mlConfiguration_ = configuration;
}

void UnifiedRecognizer::loadModels() { loadModels(std::nullopt, std::nullopt, nullptr); }

void UnifiedRecognizer::loadModels(const std::optional<fs::path>& base,
                                   const std::optional<ml::MLModelConfiguration>& configuration,
                                   const download::ProgressHandler& progressHandler) {
  // The given configuration is stored before the download starts, so it stays in force for later
  // loads even if this one fails. No lock is held across the hub call, because its callback enters
  // the folder overload, which needs mutex_.
  if (configuration) setMLConfiguration(*configuration);
  UnifiedModelLoader::loadThroughHub(base, plan_, progressHandler, [this](const fs::path& folder) { loadModels(folder); });
}

void UnifiedRecognizer::loadModels(const fs::path& folder) {
  SerialOperation op(mutex_, callbacks_);
  UnifiedModelLoader::loadFromFolder(folder, config_, encoderPrecision_, mlConfiguration_, plan_, logger_, models_);
}

void UnifiedRecognizer::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

void UnifiedRecognizer::cleanup() {
  // A failing reset() must not keep the models from being dropped, so a std::exception from it
  // ends here.
  try {
    reset();
  } catch (const std::exception&) {
  }
  // The configuration and the plan are kept, so the models can be loaded again afterwards.
  SerialOperation op(mutex_, callbacks_);
  models_.clear();
  logger_.info(std::string(typeName_) + " resources cleaned up");
}

// Static and free of member access, so it needs no lock; the caller stores the result.
std::shared_ptr<const VocabularyBoostingSession> UnifiedRecognizer::makeBoostingSession(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config) {
  return std::make_shared<const VocabularyBoostingSession>(
      vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
}

}  // namespace voxlet
