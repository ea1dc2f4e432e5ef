// PocketTtsSession: a long-lived speaker. Text is fed piece by piece with
// enqueue() from any thread; one generation thread speaks every piece (an
// utterance) in order and queues its frames for the reader of nextFrame(), up
// to framesAheadOfReader of them: then it waits for the reader. The voice is
// prefilled once; each chunk starts from a copy of that cache, while the Mimi
// state and the noise generator run on across chunks and utterances.
//
// finish() lets queued text be spoken and then ends the frames; cancel()
// stops at the next chunk or step. Dropping the session without either
// cancels it too and waits for the thread, so its models, caches and queued
// frames are released with it.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "voxlet/tts/pockettts/pocket_tts_synthesis.h"

namespace voxlet::tts {

class PocketTtsSession {
 public:
  // Prefills the voice and starts the generation thread; throws set-up errors
  // (missing models or keys, a cloned voice without bos_before_voice, a voice
  // that leaves no room in the cache).
  static std::unique_ptr<PocketTtsSession> make(const PocketTtsVoiceData& voice, float temperature,
                                                std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                const PocketTtsModelSet& models);
  // The session of the stateful placement: the voice becomes a state
  // snapshot on the first chunk, and every chunk restores it.
  static std::unique_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voice, float temperature,
                                                            std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                            int maxTokensPerChunk, const PocketTtsModelSet& models);
  ~PocketTtsSession();
  PocketTtsSession(const PocketTtsSession&) = delete;
  PocketTtsSession& operator=(const PocketTtsSession&) = delete;

  // Dropped without notice once the input is closed.
  void enqueue(const std::string& text);
  void finish();
  // Stops generation and returns once the thread has ended; frames already
  // made stay readable.
  void cancel();
  // The next frame, waiting for it; no value once the session has ended. A
  // generation error is thrown once, after the frames made before it.
  std::optional<PocketTtsSynthesizer::AudioFrame> nextFrame();

  int voiceCachePosition() const { return voiceCachePosition_; }

 private:
  PocketTtsSession(const PocketTtsModelSet& models, PocketTtsSynthesizer::KVCacheState voiceState,
                   PocketTtsSynthesizer::MimiState mimi, ml::MLMultiArrayPtr bosEmb, uint64_t seed, float temperature,
                   PocketTtsLanguage language, int maxTokensPerChunk, int voiceCachePosition);
  void generateLoop();
  void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount, int utterance);
  void generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                             int utterance);
  const PocketTtsStateEngine::Fp16Snapshot& stateVoiceSnapshot();
  void start();

  PocketTtsModelSet models_;
  PocketTtsSynthesizer::KVCacheState voiceState_;  // never changed; copied for every chunk
  PocketTtsSynthesizer::MimiState mimi_;
  ml::MLMultiArrayPtr bosEmb_;
  SeededRNG rng_;
  float temperature_;
  PocketTtsLanguage language_;
  int maxTokensPerChunk_;
  int voiceCachePosition_;
  std::optional<PocketTtsVoiceData> stateVoice_;
  std::unique_ptr<PocketTtsStateEngine> engine_;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;

  std::mutex mutex_;  // the text queue
  std::condition_variable changed_;
  std::deque<std::string> texts_;
  bool inputClosed_ = false;
  PocketTtsSynthesizer::FrameQueue frames_;
  std::atomic<bool> cancelled_{false};
  std::thread worker_;
};

}  // namespace voxlet::tts
