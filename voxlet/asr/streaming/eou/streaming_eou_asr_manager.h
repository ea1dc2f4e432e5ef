// StreamingEouAsrManager: live transcription with the cache-aware streaming
// Parakeet EOU 120M model, which also tells when a speaker has finished an
// utterance.
//
// Audio of any format is converted to 16 kHz mono and cut into fixed chunks
// (160, 630 or 1280 ms of audio advancing by 80, 320 or 1280 ms). Each chunk
// becomes a log-mel spectrogram, runs once through the streaming encoder with
// the caches carried from the previous chunk, and is decoded by RnntDecoder.
// Tokens, their times (ms from the stream's start) and raw pieces accumulate;
// when the model has emitted its end-of-utterance token and no new words
// follow for the debounce time, the end of the utterance is confirmed once
// (until reset), its time recorded and the end-of-utterance callback called.
//
// A chunk is applied whole or not at all: new caches, decoder state, tokens
// and counters are stored only after the encoder and the decoder succeeded,
// so a failed chunk stays buffered and decoding it again gives what it would
// have given. finish() decodes every buffered chunk and then the zero-padded
// remainder, so no audio fed is dropped.
//
// Model contract (one set per chunk size, "streaming_encoder.mlmodelc",
// "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json" and optionally
// "decoder_joint_decision_fused.mlmodelc"): the encoder takes "audio_signal"
// float32 [1, 128, n], "audio_length" int32 [1], "pre_cache" float32
// [1, 128, preCacheSize], "cache_last_channel" float32 [17, 1, 70, 512],
// "cache_last_time" float32 [17, 1, 512, 8] and "cache_last_channel_len"
// int32 [1]; it gives "encoded_output" [1, H, T] and the next caches as
// "new_pre_cache", "new_cache_last_channel", "new_cache_last_time" and
// "new_cache_last_channel_len" (an absent one keeps the previous cache). The
// decoder models are RnntDecoder's. The fused model is used when the
// environment variable VOXL_EOU_FUSED is exactly "1" and the file exists.
//
// Operations run one at a time under the recognizer's own lock and block
// while models load or predict; keep them off the main thread. Callbacks are
// called on the calling thread once the operation has released the lock, in
// the order they arose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/streaming/eou/rnnt_decoder.h"
#include "voxlet/asr/streaming/eou/streaming_chunk_size.h"
#include "voxlet/asr/streaming/partial_transcript_queue.h"
#include "voxlet/asr/streaming/streaming_asr_manager.h"
#include "voxlet/asr/streaming/streaming_asr_providers.h"
#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet {

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
 public:
  static constexpr const char* fusedModelFile = "decoder_joint_decision_fused.mlmodelc";

  // Loads nothing. The factory passes a debounce of 1280 ms and no debug features.
  StreamingEouAsrManager(ml::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                         int64_t eouDebounceMs = 1280, bool debugFeatures = false);
  ~StreamingEouAsrManager() override;

  StreamingChunkSize chunkSize() const { return chunkSize_; }
  bool debugFeatures() const { return debugFeatures_; }
  int64_t eouDebounceMs();
  void setEouDebounceMs(int64_t milliseconds);
  ml::MLModelConfiguration configuration();
  void setConfiguration(const ml::MLModelConfiguration& configuration);
  bool eouDetected();

  // "Parakeet EOU 120M (" + the chunk's audio window in ms + "ms)".
  std::string displayName() const override;

  // Fetches the chunk size's files into `base` (default: the models folder's
  // "parakeet-eou-streaming") when missing and loads them from
  // base/<repository folder>, with one recovery through the model hub.
  void loadModels() override;
  void loadModels(const std::optional<std::filesystem::path>& base,
                  const std::optional<ml::MLModelConfiguration>& configuration,
                  const download::ProgressHandler& progressHandler);
  // Loads the models and the vocabulary from a model folder, no download.
  void loadModels(const std::filesystem::path& folder);
  // The default base folder of the model sets.
  static std::filesystem::path defaultCacheDirectory();

  void appendAudio(const AudioPCMBuffer& buffer) override;
  void processBufferedAudio() override;
  // appendAudio followed by processing; always returns "".
  std::string process(const AudioPCMBuffer& buffer);
  // Appends trunc(seconds × 16000) zero samples; nothing is decoded yet.
  void injectSilence(double seconds);
  // Decodes what is buffered and returns the text since the last finish or
  // reset, then empties the token, time, piece and end-of-utterance lists.
  std::string finish() override;
  void reset() override;
  void cleanup() override;

  void setEouCallback(PartialTranscriptCallback callback);
  void setPartialCallback(PartialTranscriptCallback callback);
  void setPartialTranscriptCallback(PartialTranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
  std::string getPartialTranscript() override;
  std::vector<int64_t> getTokenTimestampsMs() override;
  std::vector<std::string> getRawTokenStrings() override;
  std::vector<int64_t> getEouTimestampsMs() override;
  std::vector<int64_t> getTokenIds();
  int64_t processedChunks();

  // Writes {"mel_features": [...], "count": n} (pretty-printed) to a file.
  void saveDebugFeatures(const std::filesystem::path& file);

  // Token times in ms: (baseFrame + frame) × frameDurationMs.
  static std::vector<int64_t> computeTokenTimestampsMs(int64_t baseFrame, const std::vector<int64_t>& tokenFrames,
                                                       int64_t frameDurationMs);

 private:
  void processChunkAndDecode(const std::vector<float>& chunk);
  void runChunkLoop();
  void resetStatesLocked();
  void resetLocked();

  AppLogger logger_{"StreamingEOU"};
  const StreamingChunkSize chunkSize_;
  const StreamingChunkGeometry& geometry_;
  const bool debugFeatures_;
  AudioConverter audioConverter_;

  std::mutex mutex_;
  PartialTranscriptQueue callbacks_;
  ml::MLModelConfiguration configuration_;
  int64_t eouDebounceMs_;
  std::unique_ptr<AudioMelSpectrogram> melProcessor_;
  ml::MLModelPtr streamingEncoder_, decoder_, joint_;
  std::unique_ptr<RnntDecoder> rnntDecoder_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  ml::MLMultiArrayPtr preCache_, cacheLastChannel_, cacheLastTime_, cacheLastChannelLen_;

  std::vector<float> audioBuffer_;
  std::vector<int64_t> accumulatedTokenIds_;
  std::vector<int64_t> accumulatedTokenTimestampsMs_;
  std::vector<std::string> accumulatedRawTokenStrings_;
  std::vector<int64_t> accumulatedEouTimestampsMs_;
  int64_t processedChunks_ = 0;
  int64_t totalSamplesProcessed_ = 0;
  bool eouDetected_ = false;
  std::optional<int64_t> eouFirstDetectedAt_;
  PartialTranscriptCallback eouCallback_;
  PartialTranscriptCallback partialCallback_;
  std::vector<float> debugFeatureBuffer_;
};

}  // namespace voxlet
