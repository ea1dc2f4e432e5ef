// CanaryKeywordBooster: corrects a finished transcript (such as Canary's)
// with a custom vocabulary. The CTC keyword spotter listens to the same audio
// for the vocabulary's terms; every term heard with enough confidence is
// either found in the transcript already, written over the most similar run
// of words, or (when enabled) inserted where the time it was heard falls in
// the text.
//
// The booster works on plain text and samples and never calls a recognizer.
// It is an immutable value: `boost` blocks while the spotter runs and may run
// on several threads at once, each call with its own data. The transcript's
// own spacing is not kept once a term was detected: words are joined with
// single spaces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "voxlet/asr/vocabulary/bpe_tokenizer.h"
#include "voxlet/asr/vocabulary/ctc_keyword_spotter.h"
#include "voxlet/asr/vocabulary/custom_vocabulary.h"

namespace voxlet {

class CanaryKeywordBooster {
 public:
  struct Result {
    std::string text;
    std::vector<std::string> detected;  // every distinct term heard well enough, sorted
    std::vector<std::string> applied;   // terms that replaced words or were inserted, in order
    bool operator==(const Result&) const = default;
  };

  // The 110M CTC models and tokenizer (downloaded when missing), a spotter
  // with blank id 1024, and a ceiling of 0.97 on replaceable similarity.
  // Download, load and tokenizer errors pass through.
  static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

  CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer, float minScore,
                       float minSimilarity, float maxSimilarity, bool insertOnMiss, float insertScoreFloor);

  // Spots the vocabulary's terms in the 16 kHz samples and corrects the
  // transcript with them. Spotter errors pass through.
  Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
               const CustomVocabularyContext& vocabulary) const;

  // The correction alone, from detections already made: the pure half of
  // `boost`, for callers that spot themselves.
  Result apply(const std::string& transcript, size_t sampleCount,
               const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const;

  // Every term with CTC token ids: its own when it has some, else the
  // tokenizer's ids of its text after a leading word-boundary mark.
  CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;

  // Lower-cased, every punctuation character dropped.
  static std::string normalize(const std::string& text);

  float minScore() const { return minScore_; }
  float minSimilarity() const { return minSimilarity_; }
  float maxSimilarity() const { return maxSimilarity_; }

 private:
  CtcKeywordSpotter spotter_;
  std::shared_ptr<const CtcTokenizer> tokenizer_;
  float minScore_;
  float minSimilarity_;
  float maxSimilarity_;
  bool insertOnMiss_;
  float insertScoreFloor_;
};

}  // namespace voxlet
