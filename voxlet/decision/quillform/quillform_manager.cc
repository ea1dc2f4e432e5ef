/*
 * Scores a context against a list of options with one model prediction. Both loaders end in the
 * constructor, which checks the model's tensors, so score() can rely on their names, types and
 * shapes. score() encodes the texts with QuillformInput, copies them into int32 arrays, runs the
 * model and decodes the two float outputs with QuillformOutput. The sizes 224, 32 and 96 appear in
 * the tensor tables, in score() and in readOutput(), and have to change together.
 */
#include "voxlet/decision/quillform/quillform_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "voxlet/decision/quillform/quillform_package.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace {

namespace fs = std::filesystem;
using ml::MLMultiArrayDataType;

struct Tensor {
  const char* name;
  MLMultiArrayDataType type;
  std::vector<int64_t> shape;
};

// option_ids holds 32 slots of 96 values in a row, so option n starts at flat index n * 96.
const Tensor kInputs[] = {{"context_ids", MLMultiArrayDataType::int32, {1, 224}},
                          {"option_ids", MLMultiArrayDataType::int32, {1, 32, 96}},
                          {"option_mask", MLMultiArrayDataType::int32, {1, 32}}};
const Tensor kOutputs[] = {{"logits", MLMultiArrayDataType::float32, {1, 32}},
                           {"probabilities", MLMultiArrayDataType::float32, {1, 32}}};

// The shape must be equal in each dimension: {32} does not pass for {1, 32} although it holds as
// many values. A feature without an array constraint fails as well.
bool matches(const std::map<std::string, ml::MLFeatureDescription>& features, const Tensor& t) {
  auto it = features.find(t.name);
  if (it == features.end() || it->second.type != ml::MLFeatureType::multiArray) return false;
  const auto& c = it->second.multiArrayConstraint;
  return c && c->dataType == t.type && c->shape == t.shape;
}

// The copy length comes from values, not from the shape, so the caller must pass as many values as
// the shape holds, such as 1 * 32 * 96 = 3072 for the options.
ml::MLMultiArrayPtr makeArray(const std::vector<int32_t>& values, std::vector<int64_t> shape) {
  auto array = ml::MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(int32_t));
  return array;
}

std::vector<float> readOutput(const ml::MLFeatureProvider& outputs, const std::string& name) {
  auto value = outputs.featureValue(name);
  const ml::MLMultiArrayPtr array = value ? value->multiArrayValue() : nullptr;
  // Checked for each prediction even though the constructor checked the description, because the
  // arrays a model returns can still be absent or differ. The null test has to come before the
  // array is used.
  if (!array || array->shape() != std::vector<int64_t>{1, 32} || array->dataType() != MLMultiArrayDataType::float32)
    throw QuillformError::invalidOutput(name + " must be float32 [1, 32]");
  std::vector<float> out(32);
  for (int64_t i = 0; i < 32; ++i) out[static_cast<size_t>(i)] = static_cast<float>(array->number(i));
  return out;
}

// The path of a local file URL or plain path; none for another scheme.
std::optional<fs::path> localPath(const std::string& url) {
  if (url.rfind("file://", 0) == 0) return fs::path(url.substr(7));
  const size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0 &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }) &&
      std::isalpha(static_cast<unsigned char>(url[0])))
    return std::nullopt;
  return fs::path(url);
}

}  // namespace

QuillformManager::QuillformManager(ml::MLModelPtr model) : model_(std::move(model)) {
  // Must come before the next line, which dereferences the model.
  if (!model_) throw QuillformError::invalidModel("No model");
  validateModel(model_->modelDescription());
}

void QuillformManager::validateModel(const ml::MLModelDescription& description) {
  const auto& inputs = description.inputDescriptionsByName;
  // An equal count together with each name being found means exactly these inputs. An extra one
  // has to be refused because score() would give it no value. Outputs are looked up by name alone,
  // so extra ones pass.
  if (inputs.size() != std::size(kInputs) ||
      !std::all_of(std::begin(kInputs), std::end(kInputs), [&](const Tensor& t) { return inputs.count(t.name); }))
    throw QuillformError::invalidModel("Unexpected input names");
  for (const auto& t : kInputs)
    if (!matches(inputs, t)) throw QuillformError::invalidModel(std::string("Unexpected shape or type for ") + t.name);
  for (const auto& t : kOutputs)
    if (!matches(description.outputDescriptionsByName, t))
      throw QuillformError::invalidModel(std::string("Unexpected shape or type for ") + t.name);
}

std::unique_ptr<QuillformManager> QuillformManager::load(const std::optional<fs::path>& cacheDirectory,
                                                         ml::MLComputeUnits computeUnits,
                                                         const download::ProgressHandler& progressHandler) {
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const auto models = download::ModelHub::loadModels(Repo::quillform, {modelFileName}, directory, computeUnits,
                                                     std::nullopt, download::DownloadConfig{}, progressHandler);
  // The file name that was requested is also the key of the returned map. A null entry is treated
  // like a missing one.
  auto it = models.find(modelFileName);
  if (it == models.end() || !it->second)
    throw QuillformError::invalidModel(std::string("Downloaded model is missing ") + modelFileName);
  return std::make_unique<QuillformManager>(it->second);
}

std::unique_ptr<QuillformManager> QuillformManager::loadFrom(const std::string& url, ml::MLComputeUnits computeUnits) {
  const auto path = localPath(url);
  if (!path) throw QuillformError::invalidModel("A local file URL is required");
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  // The extension is compared exactly, so ".MLPACKAGE" is refused.
  if (path->extension() == ".mlpackage") {
    const auto package = QuillformPackage::prepare(*path);
    ml::MLModelPtr model;
    // cleanup() has to run whether loading succeeds or throws. It runs before the manager is
    // built, so a model that then fails the tensor check leaves nothing behind.
    try {
      model = ml::loadModelPackage(package.url, configuration);
    } catch (...) {
      package.cleanup();
      throw;
    }
    package.cleanup();
    return std::make_unique<QuillformManager>(std::move(model));
  }
  if (path->extension() == ".mlmodelc") {
    return std::make_unique<QuillformManager>(ml::MLModel::load(*path, configuration));
  }
  throw QuillformError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

QuillformResult QuillformManager::score(const std::string& context, const std::vector<std::string>& options,
                                        const download::CancellationToken& cancel) {
  // Held through the prediction, so calls queue here. The token is read once, after the wait: a
  // call cancelled while queued stops before any work, but a running one goes on to its end.
  std::lock_guard lock(mutex_);
  cancel.throwIfCancelled();
  // Throws for a bad option count before the model is run.
  const QuillformInput input(context, options);
  const ml::MLDictionaryFeatureProvider features(
      {{"context_ids", ml::MLFeatureValue::multiArray(makeArray(input.contextIds, {1, 224}))},
       {"option_ids", ml::MLFeatureValue::multiArray(makeArray(input.optionIds, {1, 32, 96}))},
       {"option_mask", ml::MLFeatureValue::multiArray(makeArray(input.optionMask, {1, 32}))}});
  const auto prediction = model_->prediction(features);
  const auto logits = readOutput(*prediction, "logits");
  const auto probabilities = readOutput(*prediction, "probabilities");
  // The option count tells the decoder which of the 32 slots are real; the rest are padding.
  const QuillformOutput output(logits, probabilities, static_cast<int64_t>(options.size()));
  QuillformResult result;
  result.selectedIndex = output.selectedIndex;
  // Taken from the caller's list, so the whole text comes back even if the model saw a shortened
  // one.
  result.selectedOption = options[static_cast<size_t>(output.selectedIndex)];
  result.probabilities = output.probabilities;
  result.rawProbabilities = output.rawProbabilities;
  result.logits = output.logits;
  result.contextWasTruncated = input.contextWasTruncated;
  result.truncatedOptionIndices = input.truncatedOptionIndices;
  return result;
}

}  // namespace voxlet
