// Stand-in models of the streaming recognizers for tests and benchmarks:
// kernel models (no weights) with the published names, element types and
// shapes, whose answers encode the audio, so that synthetic recordings
// transcribe to a known script whatever the call sizes.
//
// End-of-utterance set: a word is a tone at the centre frequency of one mel
// band b (token id b); silence is the blank; a tone of band kEouMarkerBand is
// the end-of-utterance token. The encoder reads the log-mel frame at the
// middle of each decoded frame and answers its loudest band; it passes the
// channel and time caches through, counts chunks in the length cache and
// keeps the chunk's last mel frames as the pre-encode cache.
//
// Unified set: the encoder sees mel bins normalised over each window, which
// hides loudness and pitch, so a word is told by its length instead: a run of
// k active encoder frames (1,280 samples each) is token 100 + k, emitted on
// its first frame. Consecutive words must differ in length.
//
// Both joints emit a frame's word only when it differs from the last token
// fed to the prediction network (the decoders echo the fed token), so a word
// seen on several frames or windows is emitted once.
//
// Failures: every stand-in can be wrapped so that it throws on demand
// (FailureSwitch), to test how a recognizer recovers from a failed model call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxlet/asr/streaming/eou/streaming_chunk_size.h"
#include "voxlet/asr/streaming/streaming_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_config.h"
#include "voxlet/shared/audio_buffer.h"

namespace voxlet::testing {

inline constexpr int kEouMarkerBand = 120;
inline constexpr int kUnifiedTokenBase = 100;

// Registers the kernels (idempotent).
void registerStreamingStandIns();

// Makes the next `count` predictions of the wrapped models named `name` throw.
class FailureSwitch {
 public:
  static std::shared_ptr<FailureSwitch> named(const std::string& name);
  // The `count` predictions after the next `skip` fail.
  void arm(int count, int skip = 0) {
    skip_ = skip;
    remaining_ = count;
  }
  // True (and counts down) when this prediction must fail.
  bool trip();
  int tripped() const { return tripped_; }
  void clear() {
    remaining_ = 0;
    skip_ = 0;
    tripped_ = 0;
    release();
  }

  // The next prediction waits at its start until release(): a slow step for
  // as long as a test needs. waitUntilHeld() tells (within a generous time)
  // whether a prediction is waiting.
  void hold() {
    std::lock_guard lock(holdMutex_);
    holding_ = true;
    held_ = false;
  }
  bool waitUntilHeld() {
    std::unique_lock lock(holdMutex_);
    return holdChanged_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(holdMutex_);
    holding_ = false;
    holdChanged_.notify_all();
  }
  // Called by the wrapped model before each prediction.
  void waitIfHeld() {
    std::unique_lock lock(holdMutex_);
    if (!holding_ || held_) return;
    held_ = true;
    holdChanged_.notify_all();
    holdChanged_.wait(lock, [&] { return !holding_; });
  }

 private:
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool holding_ = false;
  bool held_ = false;
  std::atomic<int> skip_{0};
  std::atomic<int> remaining_{0};
  std::atomic<int> tripped_{0};
};

struct StandInOptions {
  bool fused = false;          // also write the fused decoder-joint model (end of utterance)
  std::string failingModel;    // file name of a model to wrap with a FailureSwitch of that name
  std::string recordingModel;  // file name of a model whose inputs an InputRecorder of that name keeps
};

// Rewrites a kernel model folder so that its predictions go through the
// FailureSwitch of `switchName`.
void wrapWithFailureSwitch(const std::filesystem::path& modelFolder, const std::string& switchName);

// "vocab.json" with "▁w<id>" for ids 0 ..< count.
void writeStandInVocabulary(const std::filesystem::path& folder, int count);

// One end-of-utterance model set into `folder`; returns the relative paths written.
std::vector<std::string> writeEouModelSet(const std::filesystem::path& folder, StreamingChunkSize size,
                                          const StandInOptions& options = {});
// A Unified model set: the streaming encoder of the configuration (both
// precisions) and the two offline encoders, the decoder, the joint, the
// vocabulary and the metadata.
std::vector<std::string> writeUnifiedModelSet(const std::filesystem::path& folder, const UnifiedConfig& config,
                                              const StandInOptions& options = {});

// The centre frequency in Hz of a mel band of the 128-band, 512-point front end.
double melBandFrequency(int band);
// A script of tones for the end-of-utterance stand-in: each word a tone of
// `wordSamples` at its band, then `gapSamples` of silence.
std::vector<float> toneSpeech(const std::vector<int>& bands, int64_t leadSamples = 2560, int64_t wordSamples = 3840,
                              int64_t gapSamples = 2560);
// A script of lengths for the Unified stand-in: `lead` silent frames, then
// each word a tone of its length in 1,280-sample frames, followed by `gap`
// silent frames.
std::vector<float> lengthSpeech(const std::vector<int>& frameLengths, int leadFrames = 4, int gapFrames = 4);
// Audio for the Parakeet TDT audio-coded stand-in: each word one frame at
// level id / 1000, six frames apart, starting at frame 12.
std::vector<float> levelSpeech(const std::vector<int64_t>& ids, int64_t totalSamples, int64_t firstFrame = 12,
                               int64_t spacing = 6);

// A 16 kHz mono float buffer holding samples [from, from + count).
AudioPCMBuffer monoBuffer(const std::vector<float>& samples, size_t from, size_t count);
// Appends the samples in pieces of `piece`, processing after each piece.
void feed(StreamingAsrManager& recognizer, const std::vector<float>& samples, size_t piece);
// "w<id>" words joined by spaces, the stand-in vocabulary's text of the ids.
std::string wordsOf(const std::vector<int>& ids);

}  // namespace voxlet::testing
