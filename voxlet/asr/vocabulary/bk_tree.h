// BKTree: a Burkhard–Keller tree of vocabulary terms under the edit distance
// of their lower-cased texts (grapheme clusters, unit costs), answering "which
// terms lie within d edits of this word" without comparing against them all.
//
// Every term in the subtree under a child key k lies at distance k from its
// parent, so a search at distance d from a node only descends into keys
// within [d − max, d + max]. Terms are inserted in the given order (the same
// tree the recursive grouping by distance builds); duplicates sit under key 0.
//
// Immutable after construction; searches may run from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/asr/vocabulary/custom_vocabulary.h"
#include "voxlet/asr/vocabulary/similarity_text.h"

namespace voxlet {

class BKTree {
 public:
  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;  // the term's lower-cased text
    int64_t distance = 0;        // from the lower-cased query
    bool operator==(const SearchResult&) const = default;
  };

  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  bool isEmpty() const { return terms_.empty(); }
  int64_t count() const { return termCount_; }

  // Every term within `maxDistance` edits of the lower-cased query, in the
  // order the search visits them (not sorted).
  std::vector<SearchResult> search(std::string_view query, int64_t maxDistance) const;

 private:
  // Nodes are numbered breadth first: node i is terms_[i], its characters are
  // chars_[charStart_[i] .. charStart_[i + 1]), its children are the nodes
  // firstChild_[i] .. firstChild_[i] + childCount_[i] (by key), and key_[i] is
  // its distance from its parent. Flat arrays keep a search in cache.
  std::vector<CustomVocabularyTerm> terms_;
  std::vector<uint32_t> chars_;
  std::vector<uint32_t> charStart_;
  std::vector<uint32_t> firstChild_;
  std::vector<uint32_t> childCount_;
  std::vector<uint32_t> key_;
  std::vector<uint32_t> minLength_, maxLength_;  // over each subtree
  std::vector<uint64_t> held_;                   // signatures over each subtree
  int64_t termCount_ = 0;
};

}  // namespace voxlet
