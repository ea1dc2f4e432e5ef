// Stand-in CTC world for tests and benchmarks.
//
// A character-level CTC vocabulary ("<unk>" 0, "▁" 1, "a"…"z" 2…27, "'" 28;
// blank 29) with its "tokenizer.json" (a few merges that never fire on the
// fixtures' words, so a word encodes letter by letter), log-probability
// matrices that "speak" a token sequence with known best paths (each token
// two peaked frames, then a blank frame; the spoken index at ≈0, every other
// index at ≈−50), and the model pair of the CTC contract as kernel models:
// the mel model turns each 1,600-sample frame into its mean level, the
// encoder reads a token id back from the level ((id + 1) / 1000; silence is
// the blank), so a synthetic recording speaks a known sequence whatever the
// windowing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/vocabulary/ctc_dp_algorithm.h"
#include "voxlet/asr/vocabulary/ctc_models.h"

namespace voxlet::testing {

inline constexpr int64_t kCtcBlank = 29;
inline constexpr int64_t kCtcOutputs = 30;
inline constexpr int kCtcFrameSamples = 1600;
inline constexpr double kCtcFrameSeconds = 0.1;

CtcVocabulary ctcVocabulary();
void writeCtcTokenizer(const std::filesystem::path& folder);
void writeCtcVocabulary(const std::filesystem::path& folder);

// Ids of a text, "▁" before every word (the same as the tokenizer gives).
std::vector<int64_t> ctcIds(const std::string& text);

// One row with `index` at ≈0 and every other output at ≈−50.
std::vector<float> peakedRow(int64_t index, int64_t outputs = kCtcOutputs);
// The frames that speak `ids`: two frames per token, then one blank frame.
CtcLogProbs speak(const std::vector<int64_t>& ids, int leadingBlanks = 2);

// A transcript over spoken audio: each pair is (what was said, what the
// recognizer wrote). Builds the log-probabilities of what was said and token
// timings of what was written at the same times, one piece per character.
struct SpokenScene {
  CtcLogProbs logProbs;
  std::vector<TokenTiming> tokens;
  std::string transcript;
};
SpokenScene spokenScene(const std::vector<std::pair<std::string, std::string>>& words);

// Registers the kernels "test-ctc-mel" and "test-ctc-encoder" (idempotent).
void registerCtcKernels();
struct CtcModelOptions {
  bool melLengthOutput = true;
  bool rank4Mel = false;
  bool rank4Logits = false;
  bool halfPrecisionAudio = false;
  std::string logitsName = "ctc_head_raw_output";
};
// Writes "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "vocab.json" and
// "tokenizer.json" into `folder`; returns the relative paths of the files.
std::vector<std::string> writeCtcModelFolder(const std::filesystem::path& folder, const CtcModelOptions& options = {});
// Audio that speaks the frames' tokens (kCtcBlank for silence), 1,600 samples a frame.
std::vector<float> ctcAudio(const std::vector<int64_t>& frameTokens);

}  // namespace voxlet::testing
