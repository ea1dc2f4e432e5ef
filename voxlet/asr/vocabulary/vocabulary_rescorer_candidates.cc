// Which vocabulary terms a transcript word might be a misrecognition of:
// a scan of the whole vocabulary, or a BK-tree lookup within a small edit
// distance.
#include <algorithm>
#include <cmath>

#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer_internal.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace rescorer_internal {

namespace {

// Compares a normalized word, alone and combined with the words after it, against vocabulary terms
// and returns the matches best first. The terms are prepared once and then either scanned in full
// or left unread, because the tree branch takes its terms from the BK-tree instead. In both
// branches the search only limits the work: a match counts when its similarity reaches the term's
// own minimum, or the caller's if the term has none. The rescorer is only read, and matches hold
// copies of their terms.
float thresholdOf(const CustomVocabularyTerm& term, float minSimilarity) {
  return term.minSimilarity ? *term.minSimilarity : minSimilarity;
}

// √(shorter ÷ longer) of two character counts.
float lengthFactor(size_t a, size_t b) {
  const size_t shorter = std::min(a, b), longer = std::max(a, b);
  // Two empty texts would divide zero by zero, so they count as equal in length.
  if (longer == 0) return 1.0f;
  return std::sqrt(static_cast<float>(shorter) / static_cast<float>(longer));
}

// A floor safely below `threshold ÷ factor`, so pruning never drops a match
// the exact product would keep.
float productFloor(float threshold, float factor, bool prune) {
  // Without pruning, or with a zero factor that cannot be divided by, the floor drops to -1.
  // Otherwise a threshold of 0.6 with a factor of 0.8 gives 0.75 less the small margin, 0.7499.
  if (!prune || !(factor > 0)) return -1.0f;
  return threshold / factor - 1e-4f;
}

}  // namespace

// Each entry keeps a pointer into `vocabulary.terms`, so the vocabulary must outlive the result
// and its term list must not change meanwhile. The word count and the lowercased text are taken
// before `normalized` is moved away.
std::vector<PreparedTerm> prepareTerms(const CustomVocabularyContext& vocabulary) {
  std::vector<PreparedTerm> out;
  out.reserve(vocabulary.terms.size());
  for (const auto& term : vocabulary.terms) {
    std::string normalized = VocabularyRescorer::normalizeForSimilarity(term.text);
    const int64_t words = wordCount(normalized);
    SimilarityText text = SimilarityText::of(vocabulary_text::lowercased(normalized));
    out.push_back(PreparedTerm{&term, std::move(normalized), std::move(text), words});
  }
  return out;
}

std::vector<VocabularyRescorer::CandidateMatch> findCandidates(const VocabularyRescorer& r,
                                                               const std::vector<PreparedTerm>& terms,
                                                               const std::string& word,
                                                               const std::vector<std::string>& adjacent,
                                                               float minSimilarity, std::optional<float> searchFloor,
                                                               bool prune) {
  using Match = VocabularyRescorer::CandidateMatch;
  std::vector<Match> matches;
  if (word.empty()) return matches;
  const bool hasNext = !adjacent.empty() && !adjacent[0].empty();
  const bool hasTwoNext = adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty();
  // Joining without a space lets a one-word term match when it was heard as several words: "vox"
  // and "let" give "voxlet".
  const std::string joined2 = hasNext ? word + adjacent[0] : std::string();
  const std::string joined3 = hasTwoNext ? word + adjacent[0] + adjacent[1] : std::string();

  if (!r.useBKTree || !r.bkTree) {
    const SimilarityText wordText = SimilarityText::of(vocabulary_text::lowercased(word));
    const SimilarityText text2 = SimilarityText::of(vocabulary_text::lowercased(joined2));
    const SimilarityText text3 = SimilarityText::of(vocabulary_text::lowercased(joined3));
    std::vector<SimilarityText> phrases;
    std::string phrase = word;
    for (size_t i = 0; i < std::min<size_t>(3, adjacent.size()); ++i) {
      phrase += " " + adjacent[i];
      // Entry i holds i + 2 words, which is how the span length is recovered below.
      phrases.push_back(SimilarityText::of(vocabulary_text::lowercased(phrase)));
    }
    for (const PreparedTerm& t : terms) {
      if (t.normalized.empty()) continue;
      const float threshold = thresholdOf(*t.term, minSimilarity);
      const float floor = prune ? threshold : -1.0f;
      if (t.wordCount <= 1) {
        if (float s = similarityAtLeast(wordText, t.text, floor); s >= threshold) matches.push_back({*t.term, s, 1});
        if (hasNext) {
          // The factor lowers the score of joined words whose length differs from the term's: 8
          // characters against 6 give √0.75, about 0.87, so a similarity of 0.8 counts as 0.69.
          // The floor is divided by the same factor because it applies before the multiplication.
          const float factor = lengthFactor(text2.size(), t.text.size());
          const float s = similarityAtLeast(text2, t.text, productFloor(threshold, factor, prune)) * factor;
          if (s >= threshold) matches.push_back({*t.term, s, 2});
        }
        if (hasTwoNext && text3.size() >= 6) {
          const float factor = lengthFactor(text3.size(), t.text.size());
          const float s = similarityAtLeast(text3, t.text, productFloor(threshold, factor, prune)) * factor;
          if (s >= threshold) matches.push_back({*t.term, s, 3});
        }
      } else {
        // A term of several words is compared with the spaced phrases only, whatever their word
        // count, and without a length factor.
        for (size_t i = 0; i < phrases.size(); ++i)
          if (float s = similarityAtLeast(phrases[i], t.text, floor); s >= threshold)
            matches.push_back({*t.term, s, static_cast<int64_t>(i + 2)});
      }
    }
  } else {
    const float floorValue = searchFloor ? *searchFloor : minSimilarity;
    // The lower of the two floors sets the search width, so a `searchFloor` above `minSimilarity`
    // changes nothing.
    const float w = std::clamp(1.0f - std::min(minSimilarity, floorValue), 0.0f, 1.0f);
    // Turns a text length into an edit distance limit. With w = 0.5, five characters allow 2.5,
    // cut to 2; two characters counted as three allow 1. The cap holds for long texts.
    auto bound = [&](size_t chars, bool atLeastThree, int64_t cap) {
      const float c = static_cast<float>(atLeastThree ? std::max<size_t>(chars, 3) : chars);
      return std::min<int64_t>(static_cast<int64_t>(w * c), cap);
    };
    const int64_t maxD = r.bkTreeMaxDistance;
    auto threshold = [&](const BKTree::SearchResult& res) { return thresholdOf(res.term, minSimilarity); };
    for (const auto& res : r.bkTree->search(word, bound(characterCount(word), true, maxD)))
      if (float s = VocabularyRescorer::stringSimilarity(word, res.normalizedText); s >= threshold(res))
        matches.push_back({res.term, s, 1});
    auto compound = [&](const std::string& joined, int64_t span, int64_t limit) {
      const size_t chars = static_cast<size_t>(characterCount(joined));
      for (const auto& res : r.bkTree->search(joined, limit)) {
        const float factor = lengthFactor(chars, static_cast<size_t>(characterCount(res.normalizedText)));
        if (float s = VocabularyRescorer::stringSimilarity(joined, res.normalizedText) * factor; s >= threshold(res))
          matches.push_back({res.term, s, span});
      }
    };
    if (hasNext) compound(joined2, 2, bound(static_cast<size_t>(characterCount(joined2)), true, maxD));
    if (hasTwoNext && characterCount(joined3) >= 6)
      compound(joined3, 3, bound(static_cast<size_t>(characterCount(joined3)), false, maxD));
    if (!adjacent.empty()) {
      std::string phrase = word;
      for (size_t n = 2; n <= 1 + std::min<size_t>(3, adjacent.size()); ++n) {
        phrase += " " + adjacent[n - 2];
        // Spaced phrases may use one edit more than the tree's usual maximum, if their length
        // allows it.
        for (const auto& res : r.bkTree->search(phrase, bound(static_cast<size_t>(characterCount(phrase)), true, maxD + 1)))
          if (float s = VocabularyRescorer::stringSimilarity(phrase, res.normalizedText); s >= threshold(res))
            matches.push_back({res.term, s, static_cast<int64_t>(n)});
      }
    }
  }
  // A term can appear several times with different spans. On equal similarity the longer span
  // comes first, and remaining ties keep the order in which they were found.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.spanLength > b.spanLength;
  });
  return matches;
}

}  // namespace rescorer_internal

// The word and its neighbours must already be normalized, since only the terms are normalized
// here. Debug mode turns pruning off.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
  const auto terms = rescorer_internal::prepareTerms(vocabulary);
  return rescorer_internal::findCandidates(*this, terms, normalizedWord, adjacentNormalized, minSimilarity, searchFloor,
                                           !debugMode);
}

}  // namespace voxlet
