// PocketTTS generation over a loaded language pack: streaming synthesis, a
// pull sequence of 80 ms audio frames produced while the flow language model
// generates, and batch synthesis, which drains that sequence into samples and
// WAV data. The caller passes the loaded models explicitly; a stream owns its
// Mimi state, noise generator and per-chunk cache and shares nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "voxlet/tts/pockettts/pocket_tts_pipeline.h"
#include "voxlet/tts/pockettts/pocket_tts_state_engine.h"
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
  // The stateful placement: the two functions of the stateful model take the
  // place of the conditioning, step and flow models.
  std::optional<PocketTtsStateModels> stateModels;
};

class PocketTtsSession;

namespace PocketTtsSynthesizer {
// Throws modelNotFound for the first model, key map or folder that the
// cache-model generation needs and the set lacks (constants excepted).
void requireCacheModels(const PocketTtsModelSet& models);
// The caller's seed, or 64 random bits.
uint64_t seedOrRandom(std::optional<uint64_t> seed);
}  // namespace PocketTtsSynthesizer

namespace PocketTtsSynthesizer {

// Frames a stream or a session makes ahead of its reader before it waits for
// the reader to take one: 4 s of audio, 375 KiB, whatever the text's length.
// That is many times what a chunk's prefill or a slow step costs a player
// reading at real time, and a reader that stops reading stops generation.
inline constexpr int framesAheadOfReader = 50;

struct AudioFrame {
  std::vector<float> samples;  // 1,920 samples at 24 kHz
  int frameIndex = 0;          // step within its chunk, from 0
  int chunkIndex = 0;
  int chunkCount = 0;
  std::optional<int> utteranceIndex;  // set by sessions
};

// The frame loop of one conditioned chunk: flow-LM steps until the end of
// speech plus its tail frames, each decoded to samples. The Mimi state and
// the noise generator belong to the caller and run on across chunks.
class ChunkRun {
 public:
  ChunkRun(const PocketTtsModelSet& models, KVCacheState cache, const std::string& chunkText, int framesAfterEos,
           MimiState& mimi, SeededRNG& rng, ml::MLMultiArrayPtr bosEmb, float temperature,
           const std::atomic<bool>& cancelled, std::string logLabel);
  // The next frame's step and samples; no value when the chunk is done (or
  // cancelled). Throws when the cache fills before the chunk completes.
  std::optional<std::pair<int, std::vector<float>>> next();

 private:
  bool finish();

  const PocketTtsModelSet& models_;
  KVCacheState cache_;
  MimiState& mimi_;
  SeededRNG& rng_;
  ml::MLMultiArrayPtr bosEmb_;
  float temperature_;
  const std::atomic<bool>& cancelled_;
  std::string logLabel_;
  int position_ = 0, remaining_ = 0, maxFrames_ = 0, framesAfterEos_ = 0, step_ = 0;
  std::optional<int> eosStep_;
  ml::MLMultiArrayPtr sequence_;
  bool done_ = false;
};

// The text part of the prefill: the chunk's embeddings conditioned into a
// cache that already holds the voice.
void conditionText(KVCacheState& cache, const std::vector<std::vector<float>>& embeddings,
                   const PocketTtsModelSet& models);

// The frames one generation thread makes for one reader, in order. At most
// framesAheadOfReader of them wait to be read: push() then waits for the
// reader to take one. Any thread may close or discard it.
class FrameQueue {
 public:
  // Waits for room; false, and the frame dropped, once closed.
  bool push(AudioFrame frame);
  // The next frame, waiting for it. No value once generation has ended and
  // every frame was read (its error thrown once before that), or at once
  // after discard().
  std::optional<AudioFrame> pop();
  // Generation is over (`error` when it failed).
  void end(std::exception_ptr error);
  // Generation is to stop: push() takes nothing more and returns at once;
  // frames made stay readable.
  void close();
  // The reader wants nothing more: close(), and drop what was not read.
  void discard();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AudioFrame> frames_;
  bool closed_ = false;
  bool discarded_ = false;
  bool ended_ = false;
  std::exception_ptr error_;
};

// One text's frames. A thread of the stream's own generates them up to
// framesAheadOfReader frames ahead of the reader, so a reader that plays
// frames as they come never waits on a step it did not need to, and one that
// stops reading holds generation back. next() is for one reader; cancel() may
// be called from any thread: it ends the sequence at once without error
// (frames not yet read are dropped) and the generation at the next chunk or
// step. Dropping the stream cancels it and waits for its thread.
class Stream {
 public:
  // Set-up: checks the models and keys, chunks the text and loads the Mimi
  // initial state; throws PocketTTSError (modelNotFound / processingFailed).
  static std::unique_ptr<Stream> start(const std::string& text, const PocketTtsVoiceData& voice, float temperature,
                                       std::optional<uint64_t> seed, int maxTokensPerChunk, PocketTtsLanguage language,
                                       const PocketTtsModelSet& models);
  // The next frame, waiting for it; no value when the text is done (or
  // cancelled). A generation error is thrown once, after the frames made
  // before it; the sequence is finished afterwards.
  std::optional<AudioFrame> next();
  void cancel();
  ~Stream();
  int chunkCount() const { return static_cast<int>(chunks_.size()); }

 private:
  Stream(const PocketTtsModelSet& models, PocketTtsVoiceData voice, std::vector<TextChunk> chunks,
         MimiState mimi, ml::MLMultiArrayPtr bosEmb, uint64_t seed, float temperature, PocketTtsLanguage language);
  void beginChunk();
  void generate();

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

  size_t chunk_ = 0;  // the chunk being generated
  std::unique_ptr<ChunkRun> run_;
  // With the stateful placement the text is spoken by a session instead.
  std::unique_ptr<PocketTtsSession> session_;

  FrameQueue frames_;
  std::thread worker_;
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
