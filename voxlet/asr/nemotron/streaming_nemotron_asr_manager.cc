/*
 * Runs the recognizer's life around the chunk decoder: loading a model set, buffering samples,
 * cutting them into chunks and handing out text and timings. Samples wait in audioBuffer_ until
 * runChunkLoop() passes whole chunks to processChunk(), which adds to the accumulated tokens that
 * finish and the partial transcript turn into text. Operations that change the stream hold a
 * SerialOperation over mutex_ and the partial queue, while plain getters and setters take the
 * mutex alone. Audio may be appended at any time, but decoding needs a completed load first.
 */
#include "voxlet/asr/nemotron/streaming_nemotron_asr_manager.h"

#include "voxlet/asr/nemotron/nemotron_model_names.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/asr/streaming/encoder_cache_manager.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronStreaming;

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<ml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(
          ml::MLComputeUnits::cpuAndNeuralEngine))) {}

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  setPartialCallback(std::move(callback));
}

void StreamingNemotronAsrManager::loadModels(const fs::path& directory) {
  SerialOperation op(mutex_, partials_);
  loadModelsLocked(directory);
}

// The caller holds mutex_. The hub overload calls this from inside its own SerialOperation, where
// taking the same std::mutex again would deadlock.
void StreamingNemotronAsrManager::loadModelsLocked(const fs::path& directory) {
  logger_.info("Loading Nemotron CoreML models from " + directory.string() + "...");
  // Stays false until the last step, so a load that throws halfway leaves requireModels() refusing
  // to decode with a mixed set.
  loaded_ = false;
  const fs::path metadata = directory / names::metadata;
  if (pathExists(metadata)) {
    // Read into a local and checked first, so bad geometry never reaches config_. This must come
    // before the steps below, which size the mel extractor, the states and the probe from config_.
    NemotronStreamingConfig read = NemotronStreamingConfig::fromFile(metadata);
    read.validateGeometry();
    config_ = read;
    logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                 std::to_string(config_.chunkMelFrames) + " mel frames");
  }
  melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
  encoder_ = ml::MLModel::load(directory / names::encoderInt8File, mlConfiguration_);
  decoder_ = ml::MLModel::load(directory / names::decoderFile, mlConfiguration_);
  joint_ = ml::MLModel::load(directory / names::jointFile, mlConfiguration_);
  // A load replaces the whole set: a fused model kept from another folder
  // would decode with this folder's decoder and joint.
  decoderJoint_.reset();
  if (pathExists(directory / names::decoderJointFile)) {
    decoderJoint_ = ml::MLModel::load(directory / names::decoderJointFile, mlConfiguration_);
    logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
  }
  tokenizer_.emplace(directory / names::tokenizer);
  // The probe feeds the encoder the cache members, so they have to exist in this model set's
  // shapes before it runs.
  resetStates();
  // An encoder that did not instantiate can answer with zeros instead of an error. Without this
  // check the load would pass and the stream would decode from empty features.
  if (!encoderProducesNonZeroOutput()) {
    throw ASRError::encoderInstantiationFailed(
        std::string("Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did "
                    "not instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS "
                    "cold-start failure") +
        "; re-download or update the encoder model.");
  }
  resetStates();
  loaded_ = true;
  logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& baseDirectory,
                                             const std::optional<ml::MLModelConfiguration>& configuration,
                                             const download::ProgressHandler& progressHandler) {
  SerialOperation op(mutex_, partials_);
  // Kept in the member, so later loads use it too unless they bring their own.
  if (configuration) mlConfiguration_ = *configuration;
  const Repo repo = requestedChunkSize_ ? NemotronChunkSizes::repo(*requestedChunkSize_) : Repo(Repo::nemotronStreaming2240);
  const fs::path base = baseDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const fs::path folder = base / repo.folderName();
  // The models land in members as a side effect of the callback; the bool only gives the template
  // a value to return. An exception from the load, including the failed probe, is what tells the
  // hub to recover.
  download::ModelHub::loadWithRecovery<bool>(repo, base, names::loadRequiredFiles(), std::nullopt,
                                             download::DownloadConfig{}, progressHandler,
                                             std::function<bool()>([&] {
                                               loadModelsLocked(folder);
                                               return true;
                                             }));
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, nullptr); }

// Renews only what the models carry from chunk to chunk. Buffered audio and accumulated tokens are
// left alone, so samples appended before a load are still there after it.
void StreamingNemotronAsrManager::resetStates() {
  auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
  cacheChannel_ = caches.channel;
  cacheTime_ = caches.time;
  cacheLen_ = caches.len;
  cacheLen_->setNumber(0, 1);
  // With no cached mel frames, the next chunk is treated as the first of a stream.
  melCache_.reset();
  const std::vector<int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
  hState_ = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
  cState_ = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
  // No token has been emitted yet, so the prediction network starts from the blank.
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::reset() {
  SerialOperation op(mutex_, partials_);
  resetLocked();
}

// Shared by reset() and cleanup(), which already hold the lock. Zeroing absoluteFrameBase_ makes
// the next token timings count from 0 s again.
void StreamingNemotronAsrManager::resetLocked() {
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  lastFinishTokenTimings_.clear();
  processedChunks_ = 0;
  absoluteFrameBase_ = 0;
  // A failure to rebuild the states is logged and not passed on; the buffers and counters above
  // are cleared by then.
  try {
    resetStates();
  } catch (const std::exception& e) {
    logger_.error(std::string("Failed to reset states: ") + e.what());
  }
}

// Drops the models and states but keeps config_, the callback and the requested chunk size, so a
// later load can bring the same object back into use.
void StreamingNemotronAsrManager::cleanup() {
  SerialOperation op(mutex_, partials_);
  resetLocked();
  melExtractor_.reset();
  encoder_.reset();
  decoder_.reset();
  joint_.reset();
  decoderJoint_.reset();
  tokenizer_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  melCache_.reset();
  hState_.reset();
  cState_.reset();
  loaded_ = false;
  logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

// Decodes nothing and needs no models: the samples wait for process(), processBufferedAudio() or a
// finish.
void StreamingNemotronAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  SerialOperation op(mutex_, partials_);
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// The fused model is not required, since decoding falls back to the separate decoder and joint.
// The tokenizer is checked by finishWithTokenTimings(), which needs it for the text.
void StreamingNemotronAsrManager::requireModels() const {
  if (!loaded_ || !melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

std::string StreamingNemotronAsrManager::process(const AudioPCMBuffer& buffer) {
  {
    std::lock_guard lock(mutex_);
    requireModels();
  }
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  SerialOperation op(mutex_, partials_);
  // Checked again because the lock was free during resampling, and a cleanup() or a failed load
  // may have run in between.
  requireModels();
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  runChunkLoop();
  return "";
}

void StreamingNemotronAsrManager::processBufferedAudio() {
  SerialOperation op(mutex_, partials_);
  requireModels();
  runChunkLoop();
}

void StreamingNemotronAsrManager::runChunkLoop() {
  const int64_t chunkSamples = config_.chunkSamples();
  // A chunk of zero samples would keep the loop condition true forever.
  if (chunkSamples <= 0) throw ASRError::processingFailed("The model set's chunk holds no samples");
  // With chunks of 8960 samples, a buffer of 20000 gives two chunks and leaves 2080 samples for
  // the next call.
  while (static_cast<int64_t>(audioBuffer_.size()) >= chunkSamples) {
    std::vector<float> chunk(audioBuffer_.begin(), audioBuffer_.begin() + chunkSamples);
    processChunk(chunk);
    // Removed only after the chunk succeeded; if processChunk() throws, its samples are still at
    // the front for the retry.
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + chunkSamples);
    partials_.deliverPending();
  }
}

std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().first; }

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
  SerialOperation op(mutex_, partials_);
  if (!tokenizer_) throw ASRError::notInitialized();
  requireModels();
  // Every complete chunk first, then the remainder padded to one chunk, so no
  // sample the caller gave goes untranscribed.
  runChunkLoop();
  if (!audioBuffer_.empty()) {
    // The loop above left less than one chunk, so this only ever grows the buffer. If the padded
    // chunk then fails, it stays buffered as a full chunk and the next call's loop decodes it.
    audioBuffer_.resize(static_cast<size_t>(config_.chunkSamples()), 0.0f);
    processChunk(audioBuffer_);
    audioBuffer_.clear();
  }
  std::string text = tokenizer_->decode(accumulatedTokenIds_);
  lastFinishTokenTimings_ = accumulatedTokenTimings_;
  // Only the text and timings start over. Encoder caches, decoder state and the frame base carry
  // on, so audio fed after a finish without a reset continues the same time line.
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  return {text, lastFinishTokenTimings_};
}

// Takes no lock because processChunk() also calls it while the lock is held. The result is empty
// until a tokenizer is loaded.
std::string StreamingNemotronAsrManager::decodedText() const {
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  return decodedText();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

std::string StreamingNemotronAsrManager::displayName() const {
  std::lock_guard lock(mutex_);
  return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

ml::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

bool StreamingNemotronAsrManager::isReady() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

// Counts chunks decoded since the last reset, the padded one included; a chunk that failed is not
// counted, and a finish does not clear it.
int64_t StreamingNemotronAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

}  // namespace voxlet
