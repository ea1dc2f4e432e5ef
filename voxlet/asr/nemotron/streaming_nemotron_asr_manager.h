// StreamingNemotronAsrManager: the English Nemotron streaming recognizer.
//
// It loads one model set (560, 1120 or 2240 ms chunks: a cache-aware streaming
// encoder, an LSTM prediction network and a joint network, optionally fused),
// takes audio of any format, cuts the 16 kHz mono samples into fixed chunks and
// decodes each greedily, carrying the encoder caches, the mel context and the
// decoder state from chunk to chunk. It gives the running text through the
// partial callback after each chunk that emitted tokens, the final text at
// finish(), and token timings (80 ms encoder frames counted from the last reset).
//
// One owner; operations run one at a time under the recognizer's own lock and
// block while models load or predict, so callers keep them off the main
// thread. The partial callback is called on the calling thread after the lock
// is released. A failed chunk leaves the stream as it was before the chunk, so
// calling again retries it; finish() transcribes every sample fed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/nemotron/nemotron_chunk_size.h"
#include "voxlet/asr/nemotron/nemotron_mel_extractor.h"
#include "voxlet/asr/nemotron/nemotron_streaming_config.h"
#include "voxlet/asr/streaming/partial_transcript_queue.h"
#include "voxlet/asr/streaming/reusable_feature_provider.h"
#include "voxlet/asr/streaming/streaming_asr_manager.h"
#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

class StreamingNemotronAsrManager final : public StreamingAsrManager {
 public:
  // Without a configuration: CPU and Neural Engine with low-precision GPU
  // accumulation allowed. Without a chunk size, loadModels() fetches the
  // 2240 ms set. Loads nothing.
  explicit StreamingNemotronAsrManager(std::optional<ml::MLModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

  void setPartialCallback(PartialTranscriptCallback callback);

  // Loads one model set's folder: "metadata.json" (optional), the encoder at
  // "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
  // "decoder_joint.mlmodelc" (optional) and "tokenizer.json", then probes the
  // encoder. Throws the file, parser and model errors, ASRError for bad
  // geometry, and encoderInstantiationFailed when the encoder gives only zeros.
  void loadModels(const std::filesystem::path& directory);
  // Fetches the requested set through the model hub when files are missing
  // (into `baseDirectory`, default the package's models folder) and loads it,
  // retrying once after a fresh download when the load fails.
  void loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                  const std::optional<ml::MLModelConfiguration>& configuration,
                  const download::ProgressHandler& progressHandler);

  void reset() override;
  void cleanup() override;
  void appendAudio(const AudioPCMBuffer& buffer) override;
  // Appends the buffer, runs every complete chunk and returns "" (the text
  // arrives through the callback and getPartialTranscript()).
  std::string process(const AudioPCMBuffer& buffer);
  void processBufferedAudio() override;
  // Runs every buffered chunk, then the remainder padded with zeros to one
  // chunk, and returns the text of the tokens since the last finish or reset.
  std::string finish() override;
  std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
  std::string getPartialTranscript() override;
  std::vector<TokenTiming> getTokenTimings();

  // "Nemotron 0.6B (" + chunkMs + "ms)".
  std::string displayName() const override;
  void loadModels() override;
  void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

  NemotronStreamingConfig config() const;
  ml::MLModelConfiguration mlConfiguration() const;
  // Whether a whole model set is loaded (a failed load leaves it false).
  bool isReady() const;
  int64_t processedChunks() const;

 private:
  friend class StreamingNemotronAsrManagerTestPeer;

  void loadModelsLocked(const std::filesystem::path& directory);
  void resetStates();
  void resetLocked();
  void runChunkLoop();
  void requireModels() const;
  void processChunk(const std::vector<float>& samples);
  void decodeFrames(const ml::MLMultiArray& encoded, std::vector<int64_t>& chunkTokens, int32_t& token,
                    ml::MLMultiArrayPtr& h, ml::MLMultiArrayPtr& c);
  ml::MLMultiArrayPtr prependMelCache(const ml::MLMultiArray& fresh) const;
  ml::MLMultiArrayPtr extractMelCache(const ml::MLMultiArray& fresh) const;
  bool encoderProducesNonZeroOutput();
  std::string decodedText() const;

  mutable std::mutex mutex_;
  PartialTranscriptQueue partials_;
  AppLogger logger_{"NemotronStreaming"};
  std::optional<NemotronMelExtractor> melExtractor_;
  ml::MLModelPtr encoder_, decoder_, joint_, decoderJoint_;
  AudioConverter audioConverter_;
  std::optional<Tokenizer> tokenizer_;
  NemotronStreamingConfig config_;
  std::vector<float> audioBuffer_;
  std::vector<int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  ml::MLMultiArrayPtr cacheChannel_, cacheTime_, cacheLen_, melCache_, hState_, cState_;
  int32_t lastToken_ = 1024;
  PartialTranscriptCallback partialCallback_;
  std::optional<NemotronChunkSize> requestedChunkSize_;
  int64_t processedChunks_ = 0;
  ml::MLModelConfiguration mlConfiguration_;
  bool loaded_ = false;

  // Step inputs reused across decode steps.
  ReusableFeatureProvider fusedInputs_{"token", "token_length", "h_in", "c_in", "encoder"};
  ReusableFeatureProvider decoderInputs_{"token", "token_length", "h_in", "c_in"};
  ReusableFeatureProvider jointInputs_{"encoder", "decoder"};
  ml::MLMultiArrayPtr tokenInput_, tokenLength_, encoderStep_, decoderStep_;
};

}  // namespace voxlet
