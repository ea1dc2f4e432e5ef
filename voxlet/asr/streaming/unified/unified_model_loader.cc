/*
 * Builds a recognizer's model set from files on disk, steered by a load plan that names the
 * encoder, the download variant and the mel window. streaming() or offline() makes the plan;
 * loadThroughHub() uses it to say which files are required and then hands the repository folder to
 * a callback, which is expected to load from it. loadFromFolder() does that loading and fills the
 * set part by part, the encoder first and the mel front end last. Errors travel as exceptions
 * through these steps.
 */
#include "voxlet/asr/streaming/unified/unified_model_loader.h"

#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;

// rnntDecoder holds its own copies of the decoder and joint pointers, so it has to be dropped as
// well before those models can be released.
void UnifiedModelSet::clear() {
  encoder.reset();
  decoder.reset();
  jointDecision.reset();
  tokenizer.reset();
  rnntDecoder.reset();
  swiftMel.reset();
}

UnifiedLoadPlan UnifiedLoadPlan::streaming(const UnifiedConfig& config, UnifiedEncoderPrecision precision) {
  UnifiedLoadPlan p;
  p.encoderFile = ModelNames::ParakeetUnified::streamingEncoderFile(precision, config.contextSuffix());
  // Other precisions leave the variant empty here, whereas offline() names one in either case.
  if (precision == UnifiedEncoderPrecision::fp16) p.variant = "fp16";
  p.melWindowSamples = config.windowSamples();
  p.firstLogLine = "Loading Parakeet Unified CoreML models from ";
  p.lastLogLine = "Parakeet Unified models loaded (latency " + std::to_string(config.latencyMs()) + "ms).";
  return p;
}

UnifiedLoadPlan UnifiedLoadPlan::offline(const UnifiedConfig& config, UnifiedEncoderPrecision precision) {
  UnifiedLoadPlan p;
  p.encoderFile = ModelNames::ParakeetUnified::offlineEncoderFile(precision);
  p.variant = precision == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
  // Fifteen seconds of audio: at a sampleRate of 16000 this is 240000 samples, which the mel
  // extractor turns into 1501 frames.
  p.melWindowSamples = config.sampleRate * 15;
  p.firstLogLine = "Loading Parakeet Unified offline CoreML models from ";
  p.lastLogLine = "Parakeet Unified offline models loaded (15 s window, 2 s overlap).";
  return p;
}

ml::MLModelConfiguration UnifiedModelLoader::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine);
}

ml::MLModelConfiguration UnifiedModelLoader::encoderConfiguration(UnifiedEncoderPrecision precision,
                                                                  const ml::MLModelConfiguration& configuration) {
  // The replacement starts from a fresh configuration, so just the compute units are chosen here
  // and other settings take their defaults, not the caller's values. Both conditions must hold; an
  // int8 encoder with a narrower choice of units keeps the given configuration.
  if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == ml::MLComputeUnits::all) {
    ml::MLModelConfiguration c;
    c.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
    return c;
  }
  return configuration;
}

void UnifiedModelLoader::loadFromFolder(const fs::path& folder, const UnifiedConfig& config,
                                        UnifiedEncoderPrecision precision,
                                        const ml::MLModelConfiguration& configuration, const UnifiedLoadPlan& plan,
                                        const AppLogger& logger, UnifiedModelSet& into) {
  logger.info(plan.firstLogLine + folder.string() + "...");
  ml::MLModelConfiguration cpuOnly;
  cpuOnly.computeUnits = ml::MLComputeUnits::cpuOnly;
  try {
    into.encoder = ml::MLModel::load(folder / plan.encoderFile, encoderConfiguration(precision, configuration));
  } catch (const std::exception& error) {
    // The hint is logged for int8 alone, as it advises changing to fp16. The rethrow below passes
    // the original exception on, so loadThroughHub() can still react to the failed load.
    if (precision == UnifiedEncoderPrecision::int8)
      logger.error(
          "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an execution "
          "plan on any compute unit even from an intact download \u2014 retry with encoderPrecision: .fp16 (issue "
          "#828). Underlying error: " +
          std::string(error.what()));
    throw;
  }
  into.decoder = ml::MLModel::load(folder / ModelNames::ParakeetUnified::decoderFile, cpuOnly);
  into.jointDecision = ml::MLModel::load(folder / ModelNames::ParakeetUnified::jointDecisionFile, cpuOnly);
  into.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetUnified::vocab);
  // Needs both networks loaded above. Its constructor also allocates the initial LSTM state, so
  // this step can throw too.
  into.rnntDecoder = std::make_unique<UnifiedRnntDecoder>(into.decoder, into.jointDecision, config);
  // readyToStream() tests swiftMel along with the three models, so during a first load it turns
  // true only once this last part is in place.
  into.swiftMel = UnifiedMelExtractor::make(config.melFeatures, plan.melWindowSamples);
  logger.info(plan.lastLogLine);
}

// Must build the same path as loadThroughHub(), or callers would look in a different folder from
// the one the hub fills.
fs::path UnifiedModelLoader::repositoryFolder(const std::optional<fs::path>& base) {
  return base.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / Repo(Repo::parakeetUnified).folderName();
}

void UnifiedModelLoader::loadThroughHub(const std::optional<fs::path>& base, const UnifiedLoadPlan& plan,
                                        const download::ProgressHandler& progressHandler,
                                        const std::function<void(const fs::path&)>& load) {
  const fs::path directory = base.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const fs::path folder = directory / Repo(Repo::parakeetUnified).folderName();
  // The encoder name comes from the plan, so the other encoder files of the repository are not
  // required; the remaining three files are the same for both recognizers.
  const NameSet required{plan.encoderFile, std::string(ModelNames::ParakeetUnified::decoderFile),
                         std::string(ModelNames::ParakeetUnified::jointDecisionFile),
                         std::string(ModelNames::ParakeetUnified::vocab)};
  // The hub takes the models root, while `load` gets the repository folder below it. `load`
  // returns nothing and reports failure by throwing, so the true only satisfies the result type.
  // Since it may run twice, `load` must be repeatable; loadFromFolder() is, because it assigns
  // each part anew.
  download::ModelHub::loadWithRecovery<bool>(Repo::parakeetUnified, directory, required, plan.variant,
                                             download::DownloadConfig::defaultConfig(), progressHandler, [&] {
                                               load(folder);
                                               return true;
                                             });
}

}  // namespace voxlet
