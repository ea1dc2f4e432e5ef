// One loaded multilingual model set shared by several recognizers: the preload
// and the attach of a recognizer, which makes everything that changes while a
// stream runs anew for that recognizer alone.
#include <system_error>

#include "voxlet/asr/nemotron/nemotron_model_names.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;

namespace {

// The compiled bundle when present, else the package compiled anew (the
// compiled copy is not kept: a folder of packages compiles at every preload).
ml::MLModelPtr loadShared(const fs::path& directory, const std::string& compiledName, const std::string& packageName,
                          const ml::MLModelConfiguration& configuration) {
  // The compiled bundle wins when both forms exist, so a package lying beside it is neither
  // compiled nor read.
  if (pathExists(directory / compiledName)) return ml::MLModel::load(directory / compiledName, configuration);
  if (pathExists(directory / packageName))
    return ml::loadModelPackage(directory / packageName, configuration);
  // A model loaded through here is mandatory: its absence ends the preload, while
  // loadOptionalShared answers null for the same case and leaves the decision to its caller.
  throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " +
                                   directory.string());
}

// Looks for stem.mlmodelc first and stem.mlpackage second, and returns null when neither exists.
// Only absence gives null: an exception thrown while loading a model that is there passes through
// to the caller, so a damaged optional model is not mistaken for one left out.
ml::MLModelPtr loadOptionalShared(const fs::path& directory, std::string_view stem,
                                  const ml::MLModelConfiguration& configuration, const AppLogger& logger) {
  const std::string compiled = std::string(stem) + ".mlmodelc";
  const std::string package = std::string(stem) + ".mlpackage";
  if (pathExists(directory / compiled)) {
    auto model = ml::MLModel::load(directory / compiled, configuration);
    logger.info("Loaded shared " + compiled);
    return model;
  }
  if (pathExists(directory / package)) {
    auto model = ml::loadModelPackage(directory / package, configuration);
    logger.info("Compiled + loaded shared " + package);
    return model;
  }
  return nullptr;
}

}  // namespace

// Builds the set in a local value and returns it only after every check has passed, so a throw
// hands the caller no half-filled set. Metadata comes first because the tokenizer needs its
// language tag ids; the optional models are gathered next, and only then is it judged whether
// together they can decode.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& directory, std::optional<ml::MLModelConfiguration> configuration) {
  const AppLogger logger("NemotronMultilingualStreaming");
  const ml::MLModelConfiguration base =
      configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine));
  logger.info("Preloading shared Nemotron multilingual models from " + directory.string() + "...");
  const fs::path metadata = directory / names::metadata;
  // Checked before any model is touched, so a wrong folder fails without the cost of loading an
  // encoder.
  if (!pathExists(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
  SharedNemotronMultilingualModels set;
  set.config_ = NemotronMultilingualStreamingConfig::fromFile(metadata);
  set.config_.validate();
  logger.info("Loaded multilingual config: " + std::to_string(set.config_.chunkMs) +
              "ms chunks, vocab=" + std::to_string(set.config_.vocabSize) + ", " +
              std::to_string(set.config_.numPrompts) + " prompts");
  set.encoder_ = loadShared(directory, std::string(names::encoderFile), std::string(names::encoderPackage), base);
  // The model's own description decides whether the encoder is stateful, not the metadata.
  // loadFromShared reads the flag to drop a state left from an earlier encoder.
  if (!set.encoder_->modelDescription().stateDescriptionsByName.empty()) {
    logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    set.encoderIsStateful_ = true;
  }
  set.decoder_ = loadOptionalShared(directory, names::decoder, base, logger);
  set.joint_ = loadOptionalShared(directory, names::joint, base, logger);
  set.decoderJointArgmax_ = loadOptionalShared(directory, names::decoderJointArgmax, base, logger);
  // At most one of the three fused models is loaded, in the order argmax, no-projection, plain. A
  // folder holding all three therefore yields only decoderJointArgmax_, and the other two pointers
  // stay null.
  if (!set.decoderJointArgmax_) {
    set.decoderJointNoEncProj_ = loadOptionalShared(directory, names::decoderJointNoEncProj, base, logger);
    if (!set.decoderJointNoEncProj_) set.decoderJoint_ = loadOptionalShared(directory, names::decoderJoint, base, logger);
  }
  // The override reaches the batched joint alone; every other model is loaded with base.
  const ml::MLModelConfiguration batched = computeUnitOverride("VOXLET_JOINT_BATCHED_CU", base, logger);
  set.jointNoEncProjBatched_ = loadOptionalShared(directory, names::jointNoEncProjBatched, batched, logger);

  const bool fused = set.decoderJoint_ || set.decoderJointArgmax_ || set.decoderJointNoEncProj_;
  // One fused model is enough, but the bare models count only as a pair: a folder with a decoder,
  // no joint and nothing fused is refused here.
  if (!fused && !(set.decoder_ && set.joint_))
    throw ASRError::processingFailed("No decode path in " + directory.string() +
                                     ": provide a fused decoder_joint (B1/B3) " +
                                     "or both bare decoder.mlmodelc + joint.mlmodelc.");
  // A fused model does not satisfy this check. Speculative decoding runs decoder_ by itself for
  // each window, so a set with decoderJointArgmax_ and the batched joint but no bare pair passes
  // the check above and fails here.
  if (set.jointNoEncProjBatched_ && !(set.decoder_ && set.joint_))
    throw ASRError::processingFailed(
        "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
        "Either add them or remove the smart-spec asset.");
  if (!set.jointNoEncProjBatched_ && !set.decoder_ && !set.joint_)
    logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
  set.tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(Tokenizer(directory / names::tokenizer),
                                                                         set.config_.langTagTokenIds);
  logger.info("Shared models preload complete \u2014 ready for N consumers");
  // Keeps the configuration without the batched joint's override; attaching recognizers copy this
  // one.
  set.mlConfiguration_ = base;
  return set;
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& models) {
  SerialOperation op(mutex_, partials_);
  // Cleared first and set again only at the end, so an exception in any step between leaves the
  // recognizer marked as not loaded rather than ready with a mix of two sets.
  loaded_ = false;
  mlConfiguration_ = models.mlConfiguration_;
  config_ = models.config_;
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
  // A prompt chosen before the attach is overwritten by the set's default, so a caller wanting
  // another one has to choose it afterwards.
  currentPromptId_ = static_cast<int32_t>(config_.defaultPromptId);
  melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
  prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
  encoder_ = models.encoder_;
  // Null pointers are copied as well. Decode paths are chosen by testing these members, so a model
  // kept from an earlier set would otherwise be picked alongside the new ones.
  decoder_ = models.decoder_;
  joint_ = models.joint_;
  decoderJoint_ = models.decoderJoint_;
  decoderJointArgmax_ = models.decoderJointArgmax_;
  decoderJointNoEncProj_ = models.decoderJointNoEncProj_;
  jointNoEncProjBatched_ = models.jointNoEncProjBatched_;
  tokenizer_ = models.tokenizer_;
  readBatchedK(false);
  // A state of an earlier stateful encoder must not send this one down the
  // stateful road.
  if (!models.encoderIsStateful_) encoderState_.reset();
  // Has to follow the assignments above, so that whatever these steps read from the members
  // belongs to the new set.
  resetStates();
  makePredictionOptionsForAll();
  makeReusableArrays();
  loaded_ = true;
  logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
               "ms chunks).");
}

}  // namespace voxlet
