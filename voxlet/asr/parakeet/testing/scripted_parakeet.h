// Stand-in Parakeet models for tests and benchmarks.
//
// ScriptedTdt: an in-memory decoder and joint pair driven by a script of
// frames. The encoder output carries the frame index in channel 0; the joint
// emits, at each frame, the scripted tokens in order (it tells how far it got
// from the last token the decoder was fed) and then the blank. The decoder
// echoes the fed token in its output and counts its runs in h_out[0].
//
// Audio-coded kernels: a model set whose preprocessor turns each 1,280-sample
// frame into its mean level and whose joint reads a word's token id from that
// level (id / 1000), so a synthetic recording spells a known script whatever
// the chunking. Scripts use increasing ids: the joint takes a word as new only
// when its id is above the last token fed to the prediction network.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet::testing {

struct ScriptedToken {
  int64_t token;
  int64_t durationClass;
  float probability = 0.9f;
};

struct TdtScript {
  int64_t blankId = 1024;
  int64_t blankDurationClass = 1;
  std::map<int64_t, std::vector<ScriptedToken>> frames;
  // Frames that offer the same token whatever was fed before.
  std::map<int64_t, ScriptedToken> always;
  // Top-K candidates offered with every decision, when set.
  std::optional<std::vector<std::pair<int, float>>> topK;
  bool topKIdsOnly = false;
};

struct ScriptedTdt {
  std::shared_ptr<TdtScript> script = std::make_shared<TdtScript>();
  std::shared_ptr<std::atomic<int>> decoderRuns = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> jointRuns = std::make_shared<std::atomic<int>>(0);
  ml::MLModelPtr decoder;
  ml::MLModelPtr joint;

  ScriptedTdt();
  // An encoder output [1, hidden, frames] whose channel 0 is the frame index.
  static ml::MLMultiArrayPtr encoderOutput(int64_t frames, int64_t hidden = 4);
};

// Registers the audio-coded kernels (idempotent) and writes a model folder
// set for a version into `folder` ("Preprocessor.mlmodelc" and so on, plus the
// vocabulary file). Returns the relative file paths written.
inline constexpr int kAudioCodedSleepMs = 40;
// A frame at the level of this id makes the joint fail, for failure paths.
inline constexpr int64_t kAudioCodedFailingToken = 999;
void registerAudioCodedKernels();
int audioCodedMaxConcurrentPreprocessors();
// The preprocessor runs that start next wait (up to 30 s) until `count` of
// them run at once, then every run goes freely: a test that checks chunks
// run side by side then holds however slowly the scheduler starts workers.
void awaitConcurrentPreprocessors(int count);
// Preprocessor runs, and the distinct threads they ran on, since the reset.
int audioCodedPreprocessorRuns();
int audioCodedPreprocessorThreads();
void resetAudioCodedCounters();
std::vector<std::string> writeAudioCodedModelSet(const std::filesystem::path& folder, const std::string& version);
// "▁w<id>" for every id below the blank.
Vocabulary audioCodedVocabulary(int64_t blankId);

}  // namespace voxlet::testing
