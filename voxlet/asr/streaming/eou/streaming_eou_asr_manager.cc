/*
 * Drives the recognizer from loaded models to text. Samples gather in one buffer, which
 * processBufferedAudio() and finish() drain through runChunkLoop(); processChunkAndDecode() then
 * moves the caches, token lists, counters and end-of-utterance state forward by one chunk. mutex_
 * guards that shared state, and the two chunk methods and those ending in Locked expect the caller
 * to hold it. Callbacks are queued while a chunk is decoded and delivered between chunks. Models
 * have to be loaded before a whole chunk is processed, and again after cleanup().
 */
#include "voxlet/asr/streaming/eou/streaming_eou_asr_manager.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/encoder_cache_manager.h"
#include "voxlet/asr/streaming/stream_arrays.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace {

using ml::MLFeatureValue;
namespace fs = std::filesystem;

// Used here to convert between samples and milliseconds. makeMel() passes its own literal 16000,
// so the two have to change together.
constexpr int64_t kSampleRate = 16000;
// Also the second dimension of the encoder's audio_signal and pre_cache arrays, so it is not only
// a spectrogram setting.
constexpr int64_t kMelBands = 128;

// These shapes serve all three chunk sizes and have to match the encoder's cache inputs. Only the
// pre-encode cache varies by size; resetStatesLocked() handles it.
const EncoderCacheManager::CacheConfig& cacheConfig() {
  static const EncoderCacheManager::CacheConfig config{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};
  return config;
}

// The encoder's input values depend on these settings, so a change here feeds the same models
// different features. std::ldexp(1.0f, -24) is exactly 2^-24.
std::unique_ptr<AudioMelSpectrogram> makeMel() {
  return std::make_unique<AudioMelSpectrogram>(16000, static_cast<int>(kMelBands), 512, 160, 400, 0.97f, 1,
                                               std::ldexp(1.0f, -24), AudioMelSpectrogram::LogFloorMode::additive,
                                               false);
}

// The token time unit: the chunk's shift spread over its decoded frames.
int64_t frameDurationMs(const StreamingChunkGeometry& g) {
  // ms160 gives 1280 × 1000 / (2 × 16000) = 40 ms; 5120 samples over 4 frames and 20480 over 16
  // frames both give 80 ms.
  const float ms = static_cast<float>(g.shiftSamples) * 1000.0f /
                   (static_cast<float>(g.validOutputLen) * static_cast<float>(kSampleRate));
  return static_cast<int64_t>(std::round(ms));
}

}  // namespace

// Leaves the encoder, caches and decoder null, so processing a whole chunk throws notInitialized
// until loadModels() has run. geometry_ refers to a static table and needs no ownership.
StreamingEouAsrManager::StreamingEouAsrManager(ml::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               int64_t eouDebounceMs, bool debugFeatures)
    : chunkSize_(chunkSize),
      geometry_(geometry(chunkSize)),
      debugFeatures_(debugFeatures),
      configuration_(configuration),
      eouDebounceMs_(eouDebounceMs),
      melProcessor_(makeMel()) {
  logger_.info("Initialized with chunk size: " + std::to_string(geometry_.durationMs) +
               "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

int64_t StreamingEouAsrManager::eouDebounceMs() {
  std::lock_guard lock(mutex_);
  return eouDebounceMs_;
}

// Applies from the next chunk on, even to an end already pending, because the elapsed time is
// compared with the current value. Zero or less confirms in the first token-free chunk that
// carries the marker.
void StreamingEouAsrManager::setEouDebounceMs(int64_t milliseconds) {
  std::lock_guard lock(mutex_);
  eouDebounceMs_ = milliseconds;
}

ml::MLModelConfiguration StreamingEouAsrManager::configuration() {
  std::lock_guard lock(mutex_);
  return configuration_;
}

// The value is read only while models load, so models already loaded keep the configuration they
// were loaded with.
void StreamingEouAsrManager::setConfiguration(const ml::MLModelConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  configuration_ = configuration;
}

// Once true it stays true, through finish() as well, until reset() or cleanup().
bool StreamingEouAsrManager::eouDetected() {
  std::lock_guard lock(mutex_);
  return eouDetected_;
}

// Takes no lock because geometry_ never changes after construction.
std::string StreamingEouAsrManager::displayName() const {
  return "Parakeet EOU 120M (" + std::to_string(geometry_.durationMs) + "ms)";
}

fs::path StreamingEouAsrManager::defaultCacheDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, nullptr); }

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& base,
                                        const std::optional<ml::MLModelConfiguration>& configuration,
                                        const download::ProgressHandler& progressHandler) {
  // Stored first because the load step reads configuration_; it stays stored even if that step
  // fails.
  if (configuration) setConfiguration(*configuration);
  const fs::path directory = base.value_or(defaultCacheDirectory());
  const Repo r = repo(chunkSize_);
  // The hub runs the load step once more after a fresh download when the
  // first load fails; the lock is taken by the load step, not across downloads.
  download::ModelHub::loadWithRecovery<bool>(r, directory, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                                             download::DownloadConfig::defaultConfig(), progressHandler, [&] {
                                               // Calls the single-path overload, which locks mutex_
                                               // itself; the mutex is not recursive, so it must not
                                               // be held at this point.
                                               loadModels(directory / r.folderName());
                                               return true;
                                             });
}

// Loading gives fresh caches, a new decoder and an empty audio buffer. Token lists, counters and
// the confirmed end are left alone; reset() clears those.
void StreamingEouAsrManager::loadModels(const fs::path& folder) {
  SerialOperation op(mutex_, callbacks_);
  logger_.info("Loading CoreML models from " + folder.string() + "...");
  streamingEncoder_ = ml::MLModel::load(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
  decoder_ = ml::MLModel::load(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
  joint_ = ml::MLModel::load(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
  tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);
  ml::MLModelPtr fused;
  const char* fusedSwitch = std::getenv("VOXL_EOU_FUSED");
  // The variable is read on each load. Values such as "true" or "01" leave fused null, and
  // decoding then uses the separate decoder and joint models.
  if (fusedSwitch && std::string(fusedSwitch) == "1") {
    std::error_code ec;
    // With the error_code overload a failed lookup counts as an absent file instead of throwing.
    if (fs::exists(folder / fusedModelFile, ec)) {
      fused = ml::MLModel::load(folder / fusedModelFile, configuration_);
      logger_.info("VOXL_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
    } else {
      logger_.warning(std::string("VOXL_EOU_FUSED=1 set but ") + fusedModelFile + " not found in " + folder.string() +
                      "; using reference decoder+joint path");
    }
  }
  rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, fused);
  resetStatesLocked();
  audioBuffer_.clear();
  logger_.info("Models loaded successfully.");
}

// Builds every new array in a local before assigning the members, so an exception while creating
// them leaves the previous set of caches whole.
void StreamingEouAsrManager::resetStatesLocked() {
  // The same sizes as preCacheSize in the geometry table: 9 frames for ms320, 16 for the other
  // two.
  const int64_t preCache = chunkSize_ == StreamingChunkSize::ms320 ? 9 : 16;
  auto pre = EncoderCacheManager::createZeroArray({1, kMelBands, preCache}, ml::MLMultiArrayDataType::float32);
  auto caches = EncoderCacheManager::createInitialCaches(cacheConfig());
  preCache_ = std::move(pre);
  cacheLastChannel_ = std::move(caches.channel);
  cacheLastTime_ = std::move(caches.time);
  cacheLastChannelLen_ = std::move(caches.len);
}

void StreamingEouAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  // Resampling happens before the lock is taken, so only the insertion has to wait for a running
  // chunk.
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  std::lock_guard lock(mutex_);
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void StreamingEouAsrManager::injectSilence(double seconds) {
  // NaN, infinite, zero and negative durations add nothing. The check also keeps the cast below
  // within defined behaviour.
  if (!std::isfinite(seconds) || seconds <= 0) return;
  const auto count = static_cast<size_t>(std::trunc(seconds * static_cast<double>(kSampleRate)));
  std::lock_guard lock(mutex_);
  audioBuffer_.insert(audioBuffer_.end(), count, 0.0f);
}

// Decodes while a full chunk is buffered and leaves the rest for later. With ms160 and 4000
// samples, the first chunk leaves 2720, the second leaves 1440, and the loop stops below 2560.
// Consecutive chunks overlap by chunkSamples - shiftSamples, which is zero for ms1280.
void StreamingEouAsrManager::runChunkLoop() {
  const auto chunk = static_cast<size_t>(geometry_.chunkSamples);
  while (audioBuffer_.size() >= chunk) {
    const std::vector<float> samples(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
    // An exception leaves here before the erase below, so the same samples are still at the front
    // for the next attempt.
    processChunkAndDecode(samples);
    const auto drop = std::min(audioBuffer_.size(), static_cast<size_t>(geometry_.shiftSamples));
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    // Delivered after the erase, so a callback that queries the recognizer finds this chunk fully
    // applied. The loop condition then reads the buffer size afresh.
    callbacks_.deliverPending();
  }
}

void StreamingEouAsrManager::processBufferedAudio() {
  SerialOperation op(mutex_, callbacks_);
  runChunkLoop();
}

std::string StreamingEouAsrManager::process(const AudioPCMBuffer& buffer) {
  appendAudio(buffer);
  processBufferedAudio();
  return "";
}

void StreamingEouAsrManager::processChunkAndDecode(const std::vector<float>& chunk) {
  // These are null before the first load and after cleanup(). Checking here, ahead of any change,
  // keeps the buffered audio intact.
  if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
      !rnntDecoder_)
    throw ASRError::notInitialized();
  const auto mel = melProcessor_->computeFlat(chunk, 0);
  auto signal = ml::MLMultiArray::make({1, kMelBands, mel.numFrames}, ml::MLMultiArrayDataType::float32);
  std::copy(mel.mel.begin(), mel.mel.end(), signal->data<float>());
  if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
  ml::MLDictionaryFeatureProvider input(
      {{"audio_signal", MLFeatureValue::multiArray(signal)},
       {"audio_length", MLFeatureValue::multiArray(stream_arrays::int32Array({1}, mel.melLength))},
       {"pre_cache", MLFeatureValue::multiArray(preCache_)},
       {"cache_last_channel", MLFeatureValue::multiArray(cacheLastChannel_)},
       {"cache_last_time", MLFeatureValue::multiArray(cacheLastTime_)},
       {"cache_last_channel_len", MLFeatureValue::multiArray(cacheLastChannelLen_)}});
  auto output = streamingEncoder_->prediction(input);
  // These stay local until decoding has succeeded; writing them to the members here would make a
  // retry start from caches that are one chunk ahead.
  auto next = EncoderCacheManager::extractCachesFromOutput(*output, "new_cache_last_channel", "new_cache_last_time",
                                                           "new_cache_last_channel_len");
  auto nextPreCache = stream_arrays::arrayOutput(*output, "new_pre_cache");
  auto encoded = stream_arrays::arrayOutput(*output, "encoded_output");
  if (!encoded) throw ASRError::processingFailed("Missing encoder output");
  // The decoder keeps its state when it fails; the caches and the lists move
  // only once it has succeeded, so the chunk can be decoded again.
  const auto result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, geometry_.validOutputLen);
  // An output the encoder did not give is null here, and the previous cache stays in use.
  if (nextPreCache) preCache_ = std::move(nextPreCache);
  if (next.channel) cacheLastChannel_ = std::move(next.channel);
  if (next.time) cacheLastTime_ = std::move(next.time);
  if (next.len) cacheLastChannelLen_ = std::move(next.len);

  const bool emitted = !result.tokenIds.empty();
  accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
  if (tokenizer_ && emitted)
    for (int64_t id : result.tokenIds) {
      const std::string* piece = tokenizer_->piece(id);
      // A placeholder for an id without a piece keeps this list aligned, entry by entry, with the
      // token ids and times.
      accumulatedRawTokenStrings_.push_back(piece ? *piece : "<id:" + std::to_string(id) + ">");
    }
  if (emitted) {
    // processedChunks_ still counts only earlier chunks here, so the product is this chunk's first
    // frame on the stream's time line. It must not be incremented before this point.
    const auto times = computeTokenTimestampsMs(processedChunks_ * geometry_.validOutputLen, result.tokenFrames,
                                                frameDurationMs(geometry_));
    accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
  }
  // Sends the whole text since the last finish() or reset(), not just the new tokens. It is queued
  // because mutex_ is held and callbacks may call methods that lock it.
  if (partialCallback_ && tokenizer_ && emitted) callbacks_.push(partialCallback_, tokenizer_->decode(accumulatedTokenIds_));
  // Counts the shift, not the chunk length, so overlapping samples are not counted twice.
  totalSamplesProcessed_ += geometry_.shiftSamples;

  const int64_t now = totalSamplesProcessed_;
  // Tokens outrank the marker: a chunk that yields both cancels a pending end and does not start a
  // new one.
  if (emitted) {
    eouFirstDetectedAt_.reset();
  } else if (!eouDetected_ && (result.eouDetected || eouFirstDetectedAt_)) {
    // The first chunk with the marker fixes the start; later token-free chunks only let time pass
    // and need not repeat the marker.
    const int64_t start = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = start;
    // At 1280 ms, ms320 needs four more token-free chunks after the marker's, since each adds 5120
    // samples or 320 ms, while ms1280 needs one.
    if ((now - start) * 1000 / kSampleRate >= eouDebounceMs_) {
      eouDetected_ = true;
      // The time recorded is that of the confirmation, debounce included, not that of the marker.
      const int64_t ms = now * 1000 / kSampleRate;
      logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(ms) + "ms)");
      accumulatedEouTimestampsMs_.push_back(ms);
      if (eouCallback_ && tokenizer_) callbacks_.push(eouCallback_, tokenizer_->decode(accumulatedTokenIds_));
    }
  } else if (eouDetected_ && result.eouDetected && !eouFirstDetectedAt_) {
    eouFirstDetectedAt_ = now;
  }
  ++processedChunks_;
}

// With ms320, a token at frame 2 of the fourth chunk has base frame 3 × 4 = 12 and time (12 + 2) ×
// 80 = 1120 ms.
std::vector<int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(int64_t baseFrame,
                                                                      const std::vector<int64_t>& tokenFrames,
                                                                      int64_t frameDurationMs) {
  std::vector<int64_t> out;
  out.reserve(tokenFrames.size());
  for (int64_t frame : tokenFrames) out.push_back((baseFrame + frame) * frameDurationMs);
  return out;
}

// Ends one text but not the stream: caches, decoder state, chunk count and the confirmed end carry
// on, so later token times continue from here. Call reset() to start again at zero. Without models
// it returns "" if nothing is buffered and throws otherwise.
std::string StreamingEouAsrManager::finish() {
  SerialOperation op(mutex_, callbacks_);
  // Every whole chunk first, so that nothing fed is dropped, then the rest
  // padded with zeros to one chunk.
  runChunkLoop();
  if (!audioBuffer_.empty()) {
    const auto chunk = static_cast<size_t>(geometry_.chunkSamples);
    if (audioBuffer_.size() < chunk) audioBuffer_.resize(chunk, 0.0f);
    processChunkAndDecode(
        std::vector<float>(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk)));
    // Clears the whole buffer instead of one shift, as the padded chunk already covered all that
    // was left.
    audioBuffer_.clear();
  }
  if (!tokenizer_) return "";
  std::string text = tokenizer_->decode(accumulatedTokenIds_);
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  return text;
}

// Returns the stream to time zero but keeps the models, configuration, debounce and callbacks.
void StreamingEouAsrManager::resetLocked() {
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  debugFeatureBuffer_.clear();
  processedChunks_ = 0;
  totalSamplesProcessed_ = 0;
  eouDetected_ = false;
  eouFirstDetectedAt_.reset();
  try {
    resetStatesLocked();
  } catch (const std::exception&) {
  }
  // The decoder carries state from chunk to chunk, so it has to be reset together with the encoder
  // caches; it is null before a load.
  if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::reset() {
  SerialOperation op(mutex_, callbacks_);
  resetLocked();
}

void StreamingEouAsrManager::cleanup() {
  SerialOperation op(mutex_, callbacks_);
  // Must come before the releases below, because it allocates new caches that would otherwise
  // outlive the cleanup.
  resetLocked();
  streamingEncoder_.reset();
  decoder_.reset();
  joint_.reset();
  rnntDecoder_.reset();
  tokenizer_.reset();
  preCache_.reset();
  cacheLastChannel_.reset();
  cacheLastTime_.reset();
  cacheLastChannelLen_.reset();
  logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::setEouCallback(PartialTranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// Decodes the full id list on each call; empty without a vocabulary and right after finish().
std::string StreamingEouAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
}

// One time for each entry of getTokenIds(), in the same order.
std::vector<int64_t> StreamingEouAsrManager::getTokenTimestampsMs() {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() {
  std::lock_guard lock(mutex_);
  return accumulatedRawTokenStrings_;
}

std::vector<int64_t> StreamingEouAsrManager::getEouTimestampsMs() {
  std::lock_guard lock(mutex_);
  return accumulatedEouTimestampsMs_;
}

std::vector<int64_t> StreamingEouAsrManager::getTokenIds() {
  std::lock_guard lock(mutex_);
  return accumulatedTokenIds_;
}

// Includes the padded chunk of finish(), which does not restart the count.
int64_t StreamingEouAsrManager::processedChunks() {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

// Writes an empty list and a count of 0 when debug features are off. The features stay in memory
// until reset() or cleanup(), so a later call writes them again.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) {
  std::lock_guard lock(mutex_);
  nlohmann::json document{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << document.dump(2);
  // Flushing before the check brings out write errors still hidden in the stream's buffer; a file
  // that could not be opened fails the same check.
  out.flush();
  if (!out) throw std::runtime_error("Cannot write debug features to " + file.string());
  logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

}  // namespace voxlet
