// PocketTTS generation over a loaded language pack: streaming synthesis, a
// pull sequence of 80 ms audio frames produced while the flow language model
// generates, and batch synthesis, which drains that sequence into samples and
// WAV data. The caller passes the loaded models explicitly; a stream owns its
// Mimi state, noise generator and per-chunk cache and shares nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/tts/pockettts/pocket_tts_pipeline.h"
#include "voxlet/tts/pockettts/pocket_tts_text.h"

namespace voxlet::tts {

// What generation needs of a loaded language pack (the model store's fields).
struct PocketTtsModelSet {
  std::shared_ptr<const PocketTtsConstantsBundle> constants;
  ml::MLModelPtr condModel;         // the conditioning step model
  ml::MLModelPtr condPrefillModel;  // optional: up to 256 tokens a prediction
  ml::MLModelPtr stepModel;         // the flow-LM step model
  ml::MLModelPtr flowModel;         // the flow decoder
  ml::MLModelPtr mimiModel;         // the Mimi decoder
  std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
  std::optional<PocketTtsMimiKeys> mimiKeys;
  std::optional<std::filesystem::path> languageRoot;
};

namespace PocketTtsSynthesizer {

struct AudioFrame {
  std::vector<float> samples;  // 1,920 samples at 24 kHz
  int frameIndex = 0;          // step within its chunk, from 0
  int chunkIndex = 0;
  int chunkCount = 0;
  std::optional<int> utteranceIndex;  // set by sessions
};

// One text's frames, generated on demand by next(). Not thread-safe except
// cancel(), which may be called from any thread and ends the sequence at the
// next chunk or step without error.
class Stream {
 public:
  // Set-up: checks the models and keys, chunks the text and loads the Mimi
  // initial state; throws PocketTTSError (modelNotFound / processingFailed).
  static std::unique_ptr<Stream> start(const std::string& text, const PocketTtsVoiceData& voice, float temperature,
                                       std::optional<uint64_t> seed, int maxTokensPerChunk, PocketTtsLanguage language,
                                       const PocketTtsModelSet& models);
  // The next frame, or no value when the text is done (or cancelled). A
  // generation error is thrown once; the sequence is finished afterwards.
  std::optional<AudioFrame> next();
  void cancel() { cancelled_.store(true); }
  int chunkCount() const { return static_cast<int>(chunks_.size()); }

 private:
  Stream(const PocketTtsModelSet& models, PocketTtsVoiceData voice, std::vector<TextChunk> chunks,
         MimiState mimi, ml::MLMultiArrayPtr bosEmb, uint64_t seed, float temperature, PocketTtsLanguage language);
  void beginChunk();
  bool endChunk();  // false when the stream is finished

  PocketTtsModelSet models_;
  PocketTtsVoiceData voice_;
  std::vector<TextChunk> chunks_;
  MimiState mimi_;
  ml::MLMultiArrayPtr bosEmb_;
  SeededRNG rng_;
  float temperature_;
  PocketTtsLanguage language_;
  std::atomic<bool> cancelled_{false};
  bool finished_ = false;

  // The chunk being generated.
  size_t chunk_ = 0;
  bool inChunk_ = false;
  KVCacheState cache_;
  int position_ = 0, remaining_ = 0, maxFrames_ = 0, framesAfterEos_ = 0, step_ = 0;
  std::optional<int> eosStep_;
  ml::MLMultiArrayPtr sequence_;
};

struct SynthesisResult {
  std::vector<uint8_t> audio;  // WAV: 16-bit PCM, mono, 24 kHz, peak-normalised
  std::vector<float> samples;  // not normalised
  int64_t frameCount = 0;
  std::optional<int64_t> eosStep;  // always empty here
};

SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voice, float temperature,
                           std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk, PocketTtsLanguage language,
                           const PocketTtsModelSet& models);

// Writes WAV bytes beside `destination` and renames them over it only once
// they are complete, so a failure leaves an existing file untouched.
void writeFileAtomically(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes);

}  // namespace PocketTtsSynthesizer
}  // namespace voxlet::tts
