// VocabularyBoostingSession: the entry point of custom vocabulary boosting for
// a streaming recognizer.
//
// A recognizer that has a user's vocabulary and a loaded CTC model set makes
// one session (terms without CTC token ids are tokenized here; terms that
// encode to nothing are dropped with a warning). After each window or segment
// it calls `rescore` with the recognized text, its token timings and the
// 16 kHz mono audio the text covers: the session runs the CTC model once,
// spots the terms in it, and lets the rescorer rewrite the words where the
// CTC evidence favours a term. It hands back the text to show, the detected
// terms and the replacements applied; nil keeps the recognizer's own text.
//
// An immutable value owned by its recognizer; `rescore` blocks while the CTC
// model runs, never throws, and independent calls may run concurrently.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/asr/vocabulary/ctc_keyword_spotter.h"
#include "voxlet/asr/vocabulary/ctc_models.h"
#include "voxlet/asr/vocabulary/custom_vocabulary.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class VocabularyBoostingSession {
 public:
  // Throws CtcTokenizer::Error when the CTC tokenizer is needed and cannot be
  // loaded from the variant's model folder.
  VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                            const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

  // The vocabulary with CTC token ids on every term.
  const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
  const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }
  const VocabularyRescorer& rescorer() const { return rescorer_; }

  // The unified recognizers' configuration: the environment's defaults with
  // the spotter-rescue similarities fixed at 0.3 and 0.5. Read once.
  static const VocabularyRescorer::Config& itnDefaultConfig();

  std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                           const std::vector<TokenTiming>& tokenTimings,
                                                           const std::vector<float>& audioSamples) const;

  // Term texts of the detections, earliest first, one per lower-cased spelling.
  static std::vector<std::string> detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections);

 private:
  AppLogger logger_{"VocabBoosting"};
  CustomVocabularyContext vocabulary_;
  CtcKeywordSpotter spotter_;
  ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
  VocabularyRescorer rescorer_;
};

}  // namespace voxlet
