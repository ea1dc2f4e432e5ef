// Loading a multilingual model folder: the metadata, the mel extractors, the
// encoder and the step models the folder provides, the batch size of the
// speculative joint, the tokenizer, prediction options, reusable input arrays
// and the warm-up; and the bundle lookup that compiles a package once.
#include <system_error>

#include "voxlet/asr/nemotron/nemotron_model_names.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/nemotron/nemotron_text.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/array_reading.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

// A made array, or null when it cannot be made.
ml::MLMultiArrayPtr tryMake(std::vector<int64_t> shape, MLMultiArrayDataType type) {
  // Turns a failed allocation into null, so that callers can treat the array as optional and a
  // load does not fail for want of a buffer.
  try {
    return MLMultiArray::make(std::move(shape), type);
  } catch (...) {
    return nullptr;
  }
}

// Serves the warm-up: the output is dropped and a failing prediction is swallowed, because the
// first real prediction will report a lasting fault. A null array among the inputs means the model
// is not run at all.
void predictQuietly(const ml::MLModelPtr& model, const std::map<std::string, ml::MLMultiArrayPtr>& inputs,
                    const ml::MLPredictionOptions& options = {}) {
  std::map<std::string, ml::MLFeatureValue> features;
  for (const auto& [name, array] : inputs) {
    if (!array) return;
    features[name] = ml::MLFeatureValue::multiArray(array);
  }
  try {
    model->prediction(ml::MLDictionaryFeatureProvider(std::move(features)), options);
  } catch (...) {
  }
}

}  // namespace

// Lets an environment variable choose the compute units of a single model. An unset variable gives
// the base configuration, and so does an unknown value, after a warning. The comparison ignores
// case, so "cpu_and_ne" selects the CPU with the Neural Engine.
ml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(
    const std::string& name, const ml::MLModelConfiguration& base, const AppLogger& logger) {
  const std::optional<std::string> value = NemotronMultilingualSettings::environment(name.c_str());
  if (!value) return base;
  const std::string upper = vocabulary_text::uppercased(*value);
  std::optional<ml::MLComputeUnits> units;
  if (upper == "CPU" || upper == "CPU_ONLY") units = ml::MLComputeUnits::cpuOnly;
  else if (upper == "CPU_AND_NE") units = ml::MLComputeUnits::cpuAndNeuralEngine;
  else if (upper == "CPU_AND_GPU") units = ml::MLComputeUnits::cpuAndGPU;
  else if (upper == "ALL") units = ml::MLComputeUnits::all;
  // Still empty here means that none of the accepted spellings matched. A typing error in the
  // variable therefore costs a warning and not the load.
  if (!units) {
    logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
    return base;
  }
  ml::MLModelConfiguration overridden;
  overridden.computeUnits = *units;
  logger.info(name + "=" + upper + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(*units)));
  return overridden;
}

// Prepares one array for each output of fixed shape, which the model can then fill on each
// prediction instead of allocating a new one. The consequence for callers is that such an output
// holds its values just until the same model predicts again.
std::optional<ml::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const ml::MLModelPtr& model) {
  if (!model) return std::nullopt;
  // Outputs that the recognizer keeps and feeds back into a later prediction:
  // a backing would be overwritten while still in use as that input.
  static const std::set<std::string> loopbackOutputNames{"h_out",         "c_out",         "cache_channel_out",
                                                         "cache_time_out", "cache_len_out", "mel_cache_out"};
  ml::MLPredictionOptions options;
  for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
    if (loopbackOutputNames.count(name) || !description.multiArrayConstraint) continue;
    const auto& shape = description.multiArrayConstraint->shape;
    // A dimension below 1 marks a size that is not fixed, for which no array can be made ahead. A
    // shape of {1, 640, 1} gets a backing, one of {1, 640, -1} does not.
    bool fixed = true;
    for (int64_t d : shape) fixed = fixed && d >= 1;
    if (!fixed) continue;
    // An array that cannot be made is simply left out, and the model then supplies that output
    // itself.
    if (auto array = tryMake(shape, description.multiArrayConstraint->dataType)) options.outputBackings[name] = array;
  }
  // No backing at all is reported as no options, the same answer as for a missing model, so
  // callers have a single empty case to handle.
  if (options.outputBackings.empty()) return std::nullopt;
  return options;
}

// Looks for the bundle in three steps: the compiled name, the cache left by an earlier
// compilation, and last the package, which is compiled now. Throws when neither the compiled name
// nor the package exists. The returned path may lie outside the directory when the result could
// not be stored there.
fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& directory,
                                                                    const std::string& compiled,
                                                                    const std::string& uncompiled) {
  if (pathExists(directory / compiled)) return directory / compiled;
  if (!pathExists(directory / uncompiled))
    throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + directory.string());
  // The cache takes the stem of the package, so "encoder.mlpackage" is cached as
  // "encoder.mlmodelc" beside it, and later loads find it without compiling.
  const fs::path cache = directory / (fs::path(uncompiled).stem().string() + ".mlmodelc");
  if (pathExists(cache)) return cache;
  logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
  const fs::path temporary = ml::compileModel(directory / uncompiled);
  std::error_code ec;
  // Looked up a second time because the compilation lies between the two checks and the folder may
  // have appeared meanwhile. If it cannot be removed, the move below is skipped and the temporary
  // bundle is used.
  if (pathExists(cache)) fs::remove_all(cache, ec);
  if (!ec) {
    // A rename puts the whole bundle in place in one step, so no half-written cache becomes
    // visible on this road.
    fs::rename(temporary, cache, ec);
    if (!ec) {
      std::error_code ignored;
      fs::remove(temporary.parent_path(), ignored);  // the compiler's folder, empty now
    } else if (ec == std::errc::cross_device_link) {
      // The compiler's temporary folder may be on another file system.
      ec.clear();
      fs::copy(temporary, cache, fs::copy_options::recursive, ec);
      if (!ec) {
        std::error_code ignored;
        // After a copy the source bundle still exists, so the compiler's folder is removed with
        // its contents; after a rename, removing the empty folder was enough.
        fs::remove_all(temporary.parent_path(), ignored);
      } else {
        std::error_code ignored;
        // A partial copy has to go, because the next lookup checks just that the folder exists and
        // would take it for a finished cache.
        fs::remove_all(cache, ignored);
      }
    }
  }
  if (ec) {
    logger_.warning("Could not cache compiled model next to .mlpackage (" + ec.message() + "); using temp path.");
    // The load still succeeds from the temporary bundle. Nothing was cached, so the next load
    // compiles the package again.
    return temporary;
  }
  return cache;
}

// A model that is absent in both forms is no error and gives an empty result. Once either form is
// present, the errors of locateModelBundle pass through, so a package that fails to compile stops
// the load and is not treated as absent.
std::optional<fs::path> StreamingNemotronMultilingualAsrManager::locateOptionalModelBundle(
    const fs::path& directory, const std::string& compiled, const std::string& uncompiled) {
  if (!pathExists(directory / compiled) && !pathExists(directory / uncompiled)) return std::nullopt;
  return locateModelBundle(directory, compiled, uncompiled);
}

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& directory) {
  // Held over the whole load, since the configuration, the models and the states are replaced one
  // after another and do not fit together in between.
  SerialOperation op(mutex_, partials_);
  loadModelsLocked(directory);
}

// Takes the number of frames per speculative batch from the second dimension of the model's
// encoder_proj input: a shape of {1, 8, 640} gives 8. When the model, the input or a fixed second
// dimension is missing, the former value stays.
void StreamingNemotronMultilingualAsrManager::readBatchedK(bool log) {
  if (!jointNoEncProjBatched_) return;
  const auto& inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
  auto it = inputs.find("encoder_proj");
  if (it == inputs.end() || !it->second.multiArrayConstraint) return;
  const auto& shape = it->second.multiArrayConstraint->shape;
  if (shape.size() < 2 || shape[1] < 1) return;
  jointNoEncProjBatchedK_ = shape[1];
  if (log)
    logger_.info("Smart-spec K = " + std::to_string(jointNoEncProjBatchedK_) +
                 " (from joint_noencproj_batched encoder_proj input shape)");
}

// Has to run after the model slots are final, because the backings are made from the output
// descriptions of the models loaded at that moment. An empty slot gives empty options.
void StreamingNemotronMultilingualAsrManager::makePredictionOptionsForAll() {
  encoderPredictionOptions_ = makePredictionOptions(encoder_);
  decoderPredictionOptions_ = makePredictionOptions(decoder_);
  jointPredictionOptions_ = makePredictionOptions(joint_);
  decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_);
  decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_);
  decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_);
  jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_);
}

// Makes the small arrays that the decode loop refills for each step. None of them is essential:
// where one is missing or has the wrong shape, the decode helpers allocate a new array instead.
void StreamingNemotronMultilingualAsrManager::makeReusableArrays() {
  encoderStepBuf_ = tryMake({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
  // A projection of another width than 640 does not fit this array, and projectionRow then makes a
  // new row for each frame.
  encoderProjStepBuf_ = tryMake({1, 1, 640}, MLMultiArrayDataType::float32);
  if (auto t = tryMake({1, 1}, MLMultiArrayDataType::int32)) tokenInputBuf_ = t;
  if (auto l = tryMake({1}, MLMultiArrayDataType::int32)) {
    // Each step feeds exactly one token, so the length is written once here and is not touched
    // again in the decode loop.
    l->data<int32_t>()[0] = 1;
    tokenLenBuf_ = l;
  }
}

// The caller must hold the serial operation. The order matters: the metadata gives the sizes, then
// come the models, the tokenizer and the states, then the options and arrays derived from them,
// and last the warm-up that uses them. An exception on the way leaves loaded_ false.
void StreamingNemotronMultilingualAsrManager::loadModelsLocked(const fs::path& directory) {
  logger_.info("Loading Nemotron multilingual CoreML models from " + directory.string() + "...");
  modelDirectory_ = directory;
  loaded_ = false;
  const fs::path metadata = directory / names::metadata;
  if (!pathExists(metadata))
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                     ". The multilingual variant requires it for prompt_dictionary and "
                                     "lang_tag_token_ids.");
  // Read into a local and validated first, so that a faulty metadata file does not replace the
  // configuration in use.
  NemotronMultilingualStreamingConfig read = NemotronMultilingualStreamingConfig::fromFile(metadata);
  read.validate();
  config_ = read;
  // Decoding starts from the blank token, which stands for having no previous token.
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
  currentPromptId_ = static_cast<int32_t>(config_.defaultPromptId);
  logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs) + "ms chunks, vocab=" +
               std::to_string(config_.vocabSize) + ", " + std::to_string(config_.numPrompts) + " prompts, default=" +
               std::to_string(config_.defaultPromptId));
  melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
  // A second extractor for the worker that prepares the next chunk, so that it does not share one
  // with the thread handling the current chunk.
  prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures);

  const fs::path encoderPath = locateModelBundle(directory, std::string(names::encoderFile),
                                                 std::string(names::encoderPackage));
  encoder_ = ml::MLModel::load(encoderPath, computeUnitOverride("VOXLET_ENCODER_CU", mlConfiguration_, logger_));
  // A model that declares states keeps its channel and time caches in an MLState. Whether
  // encoderState_ is set is what processChunk later uses to choose between the two kinds of
  // prediction.
  if (!encoder_->modelDescription().stateDescriptionsByName.empty()) {
    encoderState_ = std::shared_ptr<ml::MLState>(encoder_->makeState());
    logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
  } else {
    // A state kept from an earlier stateful encoder would send this one down
    // the stateful road.
    encoderState_.reset();
  }

  struct Optional {
    std::string_view stem;
    ml::MLModelPtr* slot;
    const char* computeUnitsVariable;  // null: the base configuration
    const char* loadedLine;            // null: nothing logged
  };
  // The order of the entries carries meaning. The loop below skips a fused model when a preferred
  // one is already loaded, so decoderJointArgmax must come before decoderJointNoEncProj, and both
  // before decoderJoint.
  const Optional optionals[] = {
      {names::decoder, &decoder_, "VOXLET_DECODER_CU", nullptr},
      {names::joint, &joint_, "VOXLET_JOINT_CU", nullptr},
      {names::decoderJointArgmax, &decoderJointArgmax_, "VOXLET_DECODERJOINT_CU",
       "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
      {names::decoderJointNoEncProj, &decoderJointNoEncProj_, nullptr,
       "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"},
      {names::decoderJoint, &decoderJoint_, nullptr, "Loaded decoder_joint \u2014 using merged inner-loop path"},
      {names::jointNoEncProjBatched, &jointNoEncProjBatched_, "VOXLET_JOINT_BATCHED_CU",
       "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available"},
  };
  // A load replaces the whole set: a model the new folder lacks must not
  // stay behind from the folder loaded before.
  for (const auto& o : optionals) o.slot->reset();
  // The plain decoder and joint are loaded whenever they are present, also beside a fused model,
  // because the speculative path needs the decoder and the vocabulary bias may need both.
  for (const auto& o : optionals) {
    // Of the fused step models at most one is loaded, in the order B2, B3+B1, B1.
    if (o.stem == names::decoderJointNoEncProj && decoderJointArgmax_) continue;
    if (o.stem == names::decoderJoint && (decoderJointArgmax_ || decoderJointNoEncProj_)) continue;
    const std::string stem(o.stem);
    auto path = locateOptionalModelBundle(directory, stem + ".mlmodelc", stem + ".mlpackage");
    if (!path) continue;
    const ml::MLModelConfiguration configuration =
        o.computeUnitsVariable ? computeUnitOverride(o.computeUnitsVariable, mlConfiguration_, logger_)
                               : mlConfiguration_;
    *o.slot = ml::MLModel::load(*path, configuration);
    if (o.loadedLine) logger_.info(o.loadedLine);
  }
  // Must precede the smart-spec message below, which prints the batch size read here.
  readBatchedK(true);

  const std::optional<std::string> smartSwitch = NemotronMultilingualSettings::environment(
      "VOXLET_ENABLE_SMART_SPECULATIVE");
  if (!NemotronMultilingualSettings::smartSpeculativeWanted(smartSwitch)) {
    // Reading the switch here relies on an unset variable counting as wanted, in keeping with the
    // default-on in the last branch.
    logger_.info("Smart-spec: explicitly disabled via VOXLET_ENABLE_SMART_SPECULATIVE=" + *smartSwitch);
  } else if (!jointNoEncProjBatched_) {
    const std::string line =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    // Missing assets deserve a warning just when the variable was set; without it the older loop
    // is an ordinary outcome.
    if (smartSwitch) logger_.warning(line);
    else logger_.info(line);
  } else {
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) +
                 ")");
  }

  // The language tag ids are handed over as well, so that decoding can tell a tag such as a
  // language marker from spoken text.
  tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(Tokenizer(directory / names::tokenizer),
                                                                     config_.langTagTokenIds);
  rebuildVocabularyBias();
  // The warm-up feeds the caches and decoder states and returns at once when one of them is null,
  // so the states are put in order before it.
  resetStates();
  makePredictionOptionsForAll();
  makeReusableArrays();
  warmupModels();
  // Set last, so that the flag is true just for a load that passed through all steps.
  loaded_ = true;
  logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
               "ms chunks).");
}

// Runs the models once on placeholder input, so that the cost of a first prediction falls into the
// load and not into the first chunk of speech. The outputs are not stored, so the caches and
// decoder states held by the recognizer stay the ones set by the reset.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
  if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
  predictQuietly(encoder_, {{"mel", tryMake({1, config_.melFeatures, config_.totalMelFrames},
                                             MLMultiArrayDataType::float32)},
                            {"mel_length", int32Array({1}, config_.totalMelFrames)},
                            {"cache_channel", cacheChannel_},
                            {"cache_time", cacheTime_},
                            {"cache_len", cacheLen_},
                            {"prompt_id", int32Array({1}, currentPromptId_)}});
  const ml::MLMultiArrayPtr token = tryMake({1, 1}, MLMultiArrayDataType::int32);
  const ml::MLMultiArrayPtr length = tryMake({1}, MLMultiArrayDataType::int32);
  const ml::MLMultiArrayPtr step = tryMake({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
  if (!token || !length || !step) return;
  // The blank token and a length of 1 form the same input as the first real decode step after a
  // load.
  token->data<int32_t>()[0] = static_cast<int32_t>(config_.blankIdx);
  length->data<int32_t>()[0] = 1;
  const std::map<std::string, ml::MLMultiArrayPtr> fused{
      {"token", token}, {"token_length", length}, {"h_in", hState_}, {"c_in", cState_}, {"encoder", step}};
  // One road is warmed, the fused argmax model before the merged one and that before the separate
  // decoder and joint, in line with the order of preference in the load.
  if (decoderJointArgmax_) {
    predictQuietly(decoderJointArgmax_, fused);
  } else if (decoderJoint_) {
    predictQuietly(decoderJoint_, fused);
  } else if (decoder_ && joint_) {
    predictQuietly(decoder_, {{"token", token}, {"token_length", length}, {"h_in", hState_}, {"c_in", cState_}});
    predictQuietly(joint_, {{"encoder", step}, {"decoder", tryMake({1, 640, 1}, MLMultiArrayDataType::float32)}});
  }
  if (jointNoEncProjBatched_) {
    predictQuietly(jointNoEncProjBatched_,
                   {{"encoder_proj", tryMake({1, jointNoEncProjBatchedK_, 640}, MLMultiArrayDataType::float32)},
                    {"decoder", tryMake({1, 640, 1}, MLMultiArrayDataType::float32)}},
                   jointNoEncProjBatchedPredictionOptions_.value_or(ml::MLPredictionOptions{}));
  }
  logger_.info("Model warm-up complete");
}

}  // namespace voxlet
