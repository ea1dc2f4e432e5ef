/*
 * Turns audio into model input, and model output into probabilities, segments and stream events.
 * Scoring of whole recordings, single chunks and streams meets in processChunkLocked, which fits
 * the samples to one window, has processUnifiedModel fill the input arrays and check the outputs,
 * and builds the state for the next window. The mutex is taken once per scoring call; the Locked
 * methods and processUnifiedModel expect it held and must not call the public scoring methods,
 * because it is not recursive. Where speech starts and ends is decided by speechSegments and
 * advanceStream, which get probabilities and sample positions, not audio.
 */
#include "voxlet/vad/vad_manager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/ml_model_configuration_utils.h"
#include "voxlet/vad/vad_segmentation.h"

namespace voxlet {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 64 samples of context plus the 4096 of the chunk make the 4160 values of one model input.
constexpr int64_t kAudioLength = VadState::contextLength + VadManager::chunkSize;

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lowerText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The chunk brought to exactly 4096 samples.
std::vector<float> fitted(std::span<const float> chunk) {
  // The whole window is filled with the last sample and the chunk is then copied over its front:
  // 100 samples ending in 0.25 are followed by 3996 values of 0.25.
  std::vector<float> out(VadManager::chunkSize, chunk.empty() ? 0.0f : chunk.back());
  std::copy_n(chunk.begin(), std::min<size_t>(chunk.size(), out.size()), out.begin());
  return out;
}

// An output by exact name, else the first whose lower-cased name contains the
// wanted one; a null array when the found value holds no array.
std::optional<ml::MLMultiArrayPtr> findOutput(const ml::MLFeatureProvider& outputs, const std::string& wanted) {
  // An exact name whose value holds no array does not end the search; the loop below can meet the
  // same name again and then returns a null array.
  if (auto exact = outputs.featureValue(wanted); exact && exact->multiArrayValue()) return exact->multiArrayValue();
  const std::string needle = lowerText(wanted);
  for (const auto& name : outputs.featureNames()) {
    if (lowerText(name).find(needle) == std::string::npos) continue;
    auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  }
  // Nothing matched. The caller treats this and a null array alike, as a missing output.
  return std::nullopt;
}

// Whatever is not int32 counts as floating point, so another integer type in the enum would have
// to be excluded here as well.
bool isFloating(ml::MLMultiArrayDataType type) { return type != ml::MLMultiArrayDataType::int32; }

// The first `count` values of a floating-point output, checked.
std::vector<float> readValues(const ml::MLMultiArray& array, const std::string& name, int64_t count) {
  // Type and length are checked before the first read, which keeps the loop inside the array.
  // Values past `count` are ignored.
  if (!isFloating(array.dataType()))
    throw VadError::modelProcessingFailed(name + " has element type " + std::string(ml::dataTypeName(array.dataType())) +
                                          ", expected floating point");
  if (array.count() < count)
    throw VadError::modelProcessingFailed(name + " holds " + std::to_string(array.count()) + " values, expected at least " +
                                          std::to_string(count));
  std::vector<float> out(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const double v = array.number(i);
    // Infinity is refused along with NaN. Let through in a state, such a value would be fed back
    // to the recurrent model with the next window.
    if (!std::isfinite(v)) throw VadError::modelProcessingFailed(name + " holds a value that is not finite");
    out[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  return out;
}

// Writes no more than fits behind `offset` and leaves the rest of the array as it was, so the
// caller zeroes the array first in case `values` is short. `offset` must not exceed the element
// count.
void copyInto(ml::MLMultiArray& array, std::span<const float> values, int64_t offset) {
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(values.size()), array.count() - offset);
  // Copying through a raw pointer needs float32 values lying without gaps; other layouts and types
  // go through setNumber one element at a time.
  if (array.isDense() && array.dataType() == ml::MLMultiArrayDataType::float32) {
    std::copy_n(values.begin(), n, array.data<float>() + offset);
    return;
  }
  for (int64_t i = 0; i < n; ++i) array.setNumber(offset + i, values[static_cast<size_t>(i)]);
}

void zero(ml::MLMultiArray& array) {
  if (array.isDense() && array.dataType() == ml::MLMultiArrayDataType::float32) {
    std::fill_n(array.data<float>(), array.count(), 0.0f);
    return;
  }
  for (int64_t i = 0; i < array.count(); ++i) array.setNumber(i, 0.0);
}

}  // namespace

VadManager::VadManager(VadConfig config, const download::ProgressHandler& progressHandler) : config_(config) {
  const auto start = Clock::now();
  // Loading runs without the lock, as no other thread can know the object yet. If it throws, no
  // VadManager comes into being.
  loadUnifiedModel(getDefaultBaseDirectory(), progressHandler);
  char line[96];
  std::snprintf(line, sizeof line, "VAD system initialized in %.2fs", secondsSince(start));
  logger_.info(line);
}

VadManager::VadManager(VadConfig config, const fs::path& modelDirectory,
                       const download::ProgressHandler& progressHandler)
    : config_(config) {
  const auto start = Clock::now();
  loadUnifiedModel(modelDirectory, progressHandler);
  char line[96];
  std::snprintf(line, sizeof line, "VAD system initialized in %.2fs", secondsSince(start));
  logger_.info(line);
}

// A null model is accepted and then acts like SkipModelLoading: isAvailable returns false and
// scoring throws notInitialized.
VadManager::VadManager(VadConfig config, ml::MLModelPtr vadModel) : config_(config), vadModel_(std::move(vadModel)) {
  logger_.info("VAD initialized with provided model");
}

VadManager::VadManager(SkipModelLoading, VadConfig config) : config_(config) {}

bool VadManager::isAvailable() const {
  // Scoring holds the same lock, so this waits until a running call has finished.
  std::lock_guard lock(mutex_);
  return vadModel_ != nullptr;
}

fs::path VadManager::getDefaultBaseDirectory() {
  // loadUnifiedModel appends "Models" itself, so it needs the folder above the default models
  // directory.
  return MLModelConfigurationUtils::defaultModelsDirectory().parent_path();
}

void VadManager::loadUnifiedModel(const fs::path& baseDirectory, const download::ProgressHandler& progressHandler) {
  const auto models = download::ModelHub::loadModels(Repo::vad, {modelFileName}, baseDirectory / "Models",
                                                     config_.computeUnits, std::nullopt, download::DownloadConfig{},
                                                     progressHandler);
  auto it = models.find(modelFileName);
  // A missing entry and an entry with a null model fail alike, so vadModel_ is non-null whenever
  // this method returns.
  if (it == models.end() || !it->second) {
    logger_.error("Failed to load VAD model from downloaded models");
    throw VadError::modelLoadingFailed();
  }
  vadModel_ = it->second;
  logger_.info("VAD model loaded successfully");
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
  std::lock_guard lock(mutex_);
  return processChunkLocked(chunk, inputState ? *inputState : VadState::initial());
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const VadState& inputState) {
  if (!vadModel_) throw VadError::notInitialized();
  // The clock starts once the lock is held, so processingTime leaves out the wait for other
  // callers.
  const auto start = Clock::now();
  const std::vector<float> samples = fitted(chunk);
  const ModelOutput out = processUnifiedModel(samples, inputState);
  VadResult result;
  result.probability = out.probability;
  result.isVoiceActive = out.probability >= config_.defaultThreshold;
  // The context is cut from the fitted samples, not from the raw chunk. A chunk shorter than 64
  // samples therefore still gives 64 values, and an overlong one gives samples 4032 to 4095, the
  // last ones the model has seen.
  result.outputState = VadState{out.hidden, out.cell,
                                std::vector<float>(samples.end() - VadState::contextLength, samples.end())};
  result.processingTime = secondsSince(start);
  return result;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& inputState) {
  try {
    using ml::MLMultiArrayDataType;
    // The arrays are requested under fixed names and may be the ones an earlier call filled, which
    // is one reason the caller must hold mutex_.
    auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, kAudioLength}, MLMultiArrayDataType::float32);
    auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength},
                                                   MLMultiArrayDataType::float32);
    auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateLength},
                                                 MLMultiArrayDataType::float32);
    // Clearing comes before copying because copyInto touches just the values it is given. A
    // context of 10 values would otherwise be followed by 54 leftovers; now it is followed by
    // zeros.
    zero(*audio);
    const auto& context = inputState.context;
    copyInto(*audio, std::span(context).first(std::min<size_t>(context.size(), VadState::contextLength)), 0);
    copyInto(*audio, chunk.first(std::min<size_t>(chunk.size(), chunkSize)), VadState::contextLength);
    zero(*hidden);
    zero(*cell);
    copyInto(*hidden, inputState.hiddenState, 0);
    copyInto(*cell, inputState.cellState, 0);

    const ml::MLDictionaryFeatureProvider inputs({{"audio_input", ml::MLFeatureValue::multiArray(audio)},
                                                  {"hidden_state", ml::MLFeatureValue::multiArray(hidden)},
                                                  {"cell_state", ml::MLFeatureValue::multiArray(cell)}});
    const auto outputs = vadModel_->prediction(inputs);

    // Checks both layers of findOutput's answer, the optional and the pointer in it, so the arrays
    // used below are non-null. The log line and the error text differ on purpose of wording, and
    // tests compare the latter.
    auto need = [&](const std::string& name, const char* log, const char* message) {
      auto found = findOutput(*outputs, name);
      if (!found || !*found) {
        logger_.error(log);
        throw VadError::modelProcessingFailed(message);
      }
      return *found;
    };
    const auto probability = need("vad_output", "No vad output found", "No VAD output");
    const auto newHidden = need("new_hidden_state", "No new hidden state output found", "No new hidden state output");
    const auto newCell = need("new_cell_state", "No new cell state output found", "No new cell state output");

    ModelOutput out;
    out.probability = readValues(*probability, "vad_output", 1)[0];
    // readValues has already thrown on NaN, which would pass both of these comparisons.
    if (out.probability < 0.0f || out.probability > 1.0f)
      throw VadError::modelProcessingFailed("vad_output is not a probability between 0 and 1");
    out.hidden = readValues(*newHidden, "new_hidden_state", VadState::stateLength);
    out.cell = readValues(*newCell, "new_cell_state", VadState::stateLength);
    return out;
  } catch (const std::exception& e) {
    logger_.error(std::string("Model processing failed: ") + e.what());
    // The errors thrown inside the try block come through here too and are wrapped again: "No VAD
    // output" reaches the caller as the message "Model processing failed: No VAD output".
    throw VadError::modelProcessingFailed(e.what());
  }
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
  // Held for the whole recording, so calls for other streams wait until its last chunk is scored.
  std::lock_guard lock(mutex_);
  return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> samples) {
  std::vector<VadResult> results;
  if (samples.empty()) return results;
  // Division rounded up: 4097 samples give (4097 + 4095) / 4096 = 2 results.
  results.reserve((samples.size() + chunkSize - 1) / chunkSize);
  VadState state = VadState::initial();
  for (size_t offset = 0; offset < samples.size(); offset += chunkSize) {
    const size_t n = std::min<size_t>(chunkSize, samples.size() - offset);
    results.push_back(processChunkLocked(samples.subspan(offset, n), state));
    // Each window starts from the state the one before it left. The chunks must therefore be
    // scored in order and cannot be spread over threads.
    state = results.back().outputState;
  }
  return results;
}

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
  // Conversion happens before processAudioSamples takes the lock, so scoring for other callers can
  // go on meanwhile.
  const auto samples = audioConverter_.resampleAudioFile(audioFile, logger_);
  return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const AudioPCMBuffer& buffer) {
  const auto samples = audioConverter_.resampleBuffer(buffer);
  return processAudioSamples(samples);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
  const auto results = processAudioSamples(samples);
  // The real sample count goes along because the results alone tell it just to the window: 4097
  // and 8192 samples both give two.
  return segmentSpeech(results, static_cast<int64_t>(samples.size()), config);
}

// Takes no lock: it reads the caller's results and config_, and never touches the model or its
// buffers.
std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  for (const auto& r : results) probabilities.push_back(r.probability);
  return speechSegments(probabilities, totalSamples, config, config_.defaultThreshold);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
  const auto segments = segmentSpeech(samples, config);
  const int64_t count = static_cast<int64_t>(samples.size());
  std::vector<std::vector<float>> out;
  out.reserve(segments.size());
  for (const auto& segment : segments) {
    // Times are turned back into sample positions, which rounding could push past the audio.
    // Clamping the start to [0, count] and the end to [start, count] keeps the range valid, at
    // worst empty.
    const int64_t start = std::clamp<int64_t>(segment.startSample(sampleRate), 0, count);
    const int64_t end = std::clamp<int64_t>(segment.endSample(sampleRate), start, count);
    out.emplace_back(samples.begin() + start, samples.begin() + end);
  }
  return out;
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
  return stream(chunk, state, config, returnSeconds, timeResolution, false);
}

VadStreamResult VadManager::finishStream(const VadStreamState& state, const VadSegmentationConfig& config,
                                         bool returnSeconds, int timeResolution) {
  return stream({}, state, config, returnSeconds, timeResolution, true);
}

VadStreamResult VadManager::stream(std::span<const float> chunk, const VadStreamState& state,
                                   const VadSegmentationConfig& config, bool returnSeconds, int timeResolution,
                                   bool finish) {
  std::lock_guard lock(mutex_);
  VadStreamResult result;
  // All work is done on this copy. When scoring throws, the copy is dropped and the caller can
  // repeat the call with the state it still has.
  result.state = state;
  VadStreamState& next = result.state;
  // Window edges are counted from the start of the stream: a call scores the
  // windows its samples complete and keeps the rest for the next call.
  std::vector<float> audio = std::move(next.pendingAudio);
  audio.insert(audio.end(), chunk.begin(), chunk.end());
  next.pendingAudio.clear();
  next.processedSamples += static_cast<int64_t>(chunk.size());
  // Position of the first waiting sample in the stream. With 5000 samples taken before, 904 of
  // them waiting, a call with 4000 gives 9000 - 4904 = 4096; one window is then scored up to 8192,
  // and 808 samples wait.
  int64_t scored = next.processedSamples - static_cast<int64_t>(audio.size());
  size_t offset = 0;
  auto score = [&](size_t length) {
    const VadResult r = processChunkLocked(std::span(audio).subspan(offset, length), next.modelState);
    next.modelState = r.outputState;
    next.lastProbability = r.probability;
    result.probabilities.push_back(r.probability);
    // Both counters move before advanceStream is called, which expects the position at the end of
    // the window just scored.
    scored += static_cast<int64_t>(length);
    offset += length;
    const auto event = advanceStream(next, r.probability, scored, static_cast<int64_t>(length), config,
                                     config_.defaultThreshold, returnSeconds, timeResolution);
    if (event) result.events.push_back(*event);
  };
  while (audio.size() - offset >= static_cast<size_t>(chunkSize)) score(chunkSize);
  // The real length is counted, not the padded 4096, so positions never pass the end of the audio.
  // Window edges are no longer multiples of 4096 after this, which is why it is left to the end of
  // the stream.
  if (finish && offset < audio.size()) score(audio.size() - offset);
  next.pendingAudio.assign(audio.begin() + static_cast<std::ptrdiff_t>(offset), audio.end());
  // A call that completes several windows can find several events; this field keeps the last, and
  // `events` has them all in order.
  if (!result.events.empty()) result.event = result.events.back();
  // When no window was completed, this is still the probability of the last window scored in an
  // earlier call.
  result.probability = next.lastProbability;
  return result;
}

}  // namespace voxlet
