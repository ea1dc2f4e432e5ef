/*
 * Picks the strongest decoder candidate whose text fits a wanted script. Both public overloads
 * pass their map to one template, which strips word marks from each token, tests the rest with
 * matches and keeps the highest logit. A second pass works out that candidate's softmax share over
 * the considered candidates, including the rejected ones. Nothing is kept between calls.
 */
#include "voxlet/shared/token_language_filter.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "voxlet/shared/asr_constants.h"

namespace voxlet {
namespace {

// Cyrillic and Greek take ASCII space, digits and punctuation but leave out the gaps 0x41–0x5A and
// 0x61–0x7A, the Latin letters. So "12" fits all three scripts, while "A" fits only Latin. Control
// characters below 0x20, such as a newline, fit none.
bool inRanges(uint32_t c, Script script) {
  auto between = [c](uint32_t lo, uint32_t hi) { return c >= lo && c <= hi; };
  switch (script) {
    case Script::latin:
      return between(0x20, 0x7F) || between(0xA0, 0x24F) || between(0x300, 0x36F) || between(0x1E00, 0x1EFF);
    case Script::cyrillic:
      return between(0x20, 0x40) || between(0x5B, 0x60) || between(0x7B, 0x7F) || between(0x400, 0x4FF);
    case Script::greek:
      return between(0x20, 0x40) || between(0x5B, 0x60) || between(0x7B, 0x7F) || between(0x300, 0x3FF) ||
             between(0x1F00, 0x1FFF);
  }
  return false;
}

std::string withoutWordMarks(std::string text) {
  const std::string mark(ASRConstants::sentencePieceWordBoundary);
  // Erases the mark wherever it occurs, not just at the front. A token made only of marks ends up
  // empty.
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, mark.size());
  return text;
}

template <class Vocabulary>
std::optional<TokenLanguageFilter::Choice> filter(const std::vector<int>& ids, const std::vector<float>& logits,
                                                  const Vocabulary& vocabulary, Script preferred) {
  size_t n = std::min(ids.size(), logits.size());
  if (n == 0) return std::nullopt;
  // Holds a position in the two lists, not a token id.
  std::optional<size_t> best;
  for (size_t j = 0; j < n; ++j) {
    auto it = vocabulary.find(ids[j]);
    // An id without vocabulary text cannot be chosen, yet its logit still counts in the softmax
    // below.
    if (it == vocabulary.end()) continue;
    std::string text = withoutWordMarks(it->second);
    if (!text.empty() && !TokenLanguageFilter::matches(text, preferred)) continue;
    // The strict comparison keeps the earlier candidate on a tie.
    if (!best || logits[j] > logits[*best]) best = j;
  }
  if (!best) return std::nullopt;
  // Subtracting the largest logit keeps the exponents at or below zero, so exp cannot overflow.
  // With logits 2 and 1 and the first rejected, the sum is 1 + 0.368 and the second gets 0.368 /
  // 1.368, about 0.27.
  float m = *std::max_element(logits.begin(), logits.begin() + static_cast<long>(n));
  float probability = 0;
  // With an infinite or NaN maximum the share has no meaning; the choice is still returned, with
  // probability 0.
  if (std::isfinite(m)) {
    float s = 0;
    for (size_t j = 0; j < n; ++j) s += std::exp(logits[j] - m);
    if (s > 0) {
      probability = std::min(1.0f, std::exp(logits[*best] - m) / s);
      if (std::isnan(probability)) probability = 0;
    }
  }
  return TokenLanguageFilter::Choice{ids[*best], probability};
}

}  // namespace

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
  int32_t i = 0;
  int32_t length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // The sign is tested before the cast, since a negative error value would turn into a large
    // unsigned number.
    if (c < 0 || !inRanges(static_cast<uint32_t>(c), script)) return false;
  }
  return true;
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<int, std::string>& vocabulary, Script preferredScript) {
  return filter(topKIds, topKLogits, vocabulary, preferredScript);
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(const std::vector<int>& topKIds,
                                                                           const std::vector<float>& topKLogits,
                                                                           const std::map<int, std::string>& vocabulary,
                                                                           Script preferredScript) {
  return filter(topKIds, topKLogits, vocabulary, preferredScript);
}

}  // namespace voxlet
