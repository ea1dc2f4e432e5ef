// Pieces the rescorer's source files share; not part of its public face.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "voxlet/asr/vocabulary/similarity_text.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"

namespace voxlet::rescorer_internal {

// "%.2f" and friends.
std::string format(const char* pattern, double value);

// Words of a normalized text (pieces between single spaces).
int64_t wordCount(const std::string& normalized);

// Characters (grapheme clusters) of a text.
int64_t characterCount(std::string_view text);

std::string joinWords(const std::vector<VocabularyRescorer::WordTiming>& words, int64_t first, int64_t count);

// A vocabulary term with what the candidate search compares it by.
struct PreparedTerm {
  const CustomVocabularyTerm* term;
  std::string normalized;  // normalizeForSimilarity of its text
  SimilarityText text;
  int64_t wordCount;
};
std::vector<PreparedTerm> prepareTerms(const CustomVocabularyContext& vocabulary);

// findCandidateTermsForWord over terms prepared once.
std::vector<VocabularyRescorer::CandidateMatch> findCandidates(const VocabularyRescorer& rescorer,
                                                               const std::vector<PreparedTerm>& terms,
                                                               const std::string& normalizedWord,
                                                               const std::vector<std::string>& adjacentNormalized,
                                                               float minSimilarity, std::optional<float> searchFloor,
                                                               bool prune);

// The length-ratio rule on character counts already known.
float lengthRatioThreshold(const VocabularyRescorer& rescorer, const std::string& normalizedWord, int64_t wordChars,
                           const std::string& vocabTerm, int64_t termChars, float currentSimilarity,
                           float minSimilarity);

}  // namespace voxlet::rescorer_internal
