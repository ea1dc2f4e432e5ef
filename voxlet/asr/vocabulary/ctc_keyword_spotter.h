// CtcKeywordSpotter: finds the terms of a custom vocabulary in 16 kHz mono
// speech with the Parakeet CTC model pair.
//
// Inference turns samples into per-frame CTC log-probabilities: one fixed
// 240,000-sample (15 s) window padded with zeros, its zero-fill frames cut
// off by proportion; longer audio in windows overlapping by 2 s, the overlap
// averaged in the probability domain. Spotting runs the word-spotting
// programme (ctc_dp_algorithm.h) once per term over that matrix; the matrix is
// handed back with the detections so the rescorer need not run the model
// again.
//
// A value without mutable state: copies share the loaded models, and every
// operation may run on any thread. `spotKeywordsWithLogProbs` blocks while the
// models run and throws what they throw (ASRError.processingFailed for
// outputs it cannot use); everything else is pure and never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voxlet/asr/vocabulary/ctc_dp_algorithm.h"
#include "voxlet/asr/vocabulary/ctc_models.h"
#include "voxlet/asr/vocabulary/custom_vocabulary.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class CtcKeywordSpotter {
 public:
  struct CtcLogProbResult {
    CtcLogProbs logProbs;
    double frameDuration = 0;  // seconds of audio per row
    int totalFrames = 0;
    int audioSamplesUsed = 0;
    bool operator==(const CtcLogProbResult&) const = default;
  };

  struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;  // best alignment's log-probability per non-wildcard token
    int totalFrames = 0;
    int startFrame = 0;
    int endFrame = 0;  // exclusive
    double startTime = 0;
    double endTime = 0;
    bool operator==(const KeywordDetection&) const = default;
  };

  struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    CtcLogProbs logProbs;
    double frameDuration = 0;
    int totalFrames = 0;
  };

  static constexpr int sampleRate = 16000;
  static constexpr int maxModelSamples = 240000;
  static constexpr int chunkOverlapSamples = 32000;

  CtcKeywordSpotter(CtcModels models, int64_t blankId);

  int64_t blankId() const { return blankId_; }
  const CtcModels& models() const { return models_; }

  // Runs the models once (chunked beyond one window) and spots every usable
  // term; `minScore` absent holds every term to -15.
  SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore) const;
  // The same spotting on a matrix the caller already holds.
  SpotKeywordsResult spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore) const;
  // The best single placement of `keywordTokens` inside frames [start, end),
  // clipped to the matrix: (−∞, start, start) when it cannot fit.
  CtcHit ctcWordSpotConstrained(const CtcLogProbs& logProbs, const std::vector<int64_t>& keywordTokens,
                                int searchStartFrame, int searchEndFrame) const;

  // Log-softmax of every row (divided by the temperature first), the blank
  // lowered by `blankBias`; empty rows stay empty.
  static CtcLogProbs applyLogSoftmax(const CtcLogProbs& rawLogits, int64_t blankId, float temperature,
                                     float blankBias);

  // Inference, exposed for tests: one window or chunked by sample count.
  CtcLogProbResult computeLogProbs(const std::vector<float>& audioSamples) const;
  CtcLogProbResult computeWithStagedModels(const float* samples, size_t count) const;
  CtcLogProbResult computeLogProbsChunked(const std::vector<float>& audioSamples) const;
  // Keeps the rows that cover `audioSampleCount` samples of a full window.
  static CtcLogProbs trimLogProbs(CtcLogProbs logProbs, int audioSampleCount);
  static std::vector<float> logSoftmax(const std::vector<float>& row, float temperature);

 private:
  std::vector<KeywordDetection> spot(const CtcLogProbs& logProbs, double frameDuration,
                                     const CustomVocabularyContext& vocabulary, std::optional<float> minScore) const;

  AppLogger logger_{"CtcKeywordSpotter"};
  CtcModels models_;
  int64_t blankId_;
  bool debugMode_ = false;
  float temperature_;
  float blankBias_;
};

}  // namespace voxlet
