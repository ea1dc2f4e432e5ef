// Texts prepared for many edit-distance comparisons.
//
// Vocabulary rescoring compares every transcript word with every spelling of
// every term, and the BK-tree compares a query with thousands of terms. Both
// measure the edit distance over user-perceived characters (grapheme
// clusters). A SimilarityText splits its text into characters once and keeps
// each as a 32-bit id (the scalar itself for a one-scalar character, an
// interned id above the Unicode range otherwise), plus a 64-bit signature of
// the ids it holds, so that a distance can often be bounded without being
// computed.
//
// Everything here is a pure function of its arguments except the process-wide
// table of multi-scalar characters, which is guarded by a lock and only grows.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet {

struct SimilarityText {
  std::vector<uint32_t> chars;
  uint64_t signature = 0;  // bit (id mod 64) for every id present

  // Splits `text` as it stands (callers lower-case first where they mean to).
  static SimilarityText of(std::string_view text);
  size_t size() const { return chars.size(); }
  bool empty() const { return chars.empty(); }
};

// Levenshtein distance with unit costs.
int editDistance(const SimilarityText& a, const SimilarityText& b);

// The similarity of two prepared texts: 1 - distance / longer length, as a
// single-precision number, and 1 for two empty texts.
float similarity(const SimilarityText& a, const SimilarityText& b);

// The same similarity when it is at least `floor`; any value below `floor`
// when it is not (it is then not computed exactly).
float similarityAtLeast(const SimilarityText& a, const SimilarityText& b, float floor);

// A text prepared as the pattern of a bit-parallel distance computation
// (Myers / Hyyrö), for comparing one text with many. Texts of more than 64
// characters fall back to the dynamic programme.
class DistancePattern {
 public:
  explicit DistancePattern(SimilarityText text);
  const SimilarityText& text() const { return text_; }
  int distance(const SimilarityText& other) const;
  float similarityAtLeast(const SimilarityText& other, float floor) const;
  // False only when the similarity is surely below `floor` (no distance computed).
  bool mayReach(const SimilarityText& other, float floor) const;
  // The distance to a text given as a run of character ids.
  int distance(const uint32_t* chars, size_t count) const;

 private:
  uint64_t equalityMask(uint32_t id) const;
  SimilarityText text_;
  uint64_t ascii_[128] = {};
  std::vector<std::pair<uint32_t, uint64_t>> other_;
};

// The edit distance by the textbook dynamic programme, for checks.
int referenceEditDistance(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace voxlet
