#include "voxlet/asr/vocabulary/bk_tree.h"

#include <algorithm>

#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms)
    : terms_(terms), termCount_(static_cast<int64_t>(terms.size())) {
  // Inserted one by one (the same tree the recursive grouping by distance
  // builds); children are flattened afterwards.
  std::vector<SimilarityText> texts;
  texts.reserve(terms_.size());
  std::vector<std::vector<std::pair<int, uint32_t>>> children(terms_.size());
  for (uint32_t i = 0; i < terms_.size(); ++i) {
    texts.push_back(SimilarityText::of(terms_[i].textLowercased));
    if (i == 0) continue;
    uint32_t at = 0;
    while (true) {
      const int d = editDistance(texts[at], texts[i]);
      auto& list = children[at];
      auto it = std::lower_bound(list.begin(), list.end(), d,
                                 [](const std::pair<int, uint32_t>& c, int key) { return c.first < key; });
      if (it != list.end() && it->first == d) {
        at = it->second;
        continue;
      }
      list.insert(it, {d, i});
      break;
    }
  }
  charStart_.push_back(0);
  childStart_.push_back(0);
  for (uint32_t i = 0; i < terms_.size(); ++i) {
    chars_.insert(chars_.end(), texts[i].chars.begin(), texts[i].chars.end());
    charStart_.push_back(static_cast<uint32_t>(chars_.size()));
    children_.insert(children_.end(), children[i].begin(), children[i].end());
    childStart_.push_back(static_cast<uint32_t>(children_.size()));
  }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (terms_.empty()) return results;
  const DistancePattern pattern(SimilarityText::of(vocabulary_text::lowercased(query)));
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const uint32_t node = stack.back();
    stack.pop_back();
    const int64_t d = pattern.distance(chars_.data() + charStart_[node], charStart_[node + 1] - charStart_[node]);
    if (d <= maxDistance) results.push_back(SearchResult{terms_[node], terms_[node].textLowercased, d});
    const int64_t low = std::max<int64_t>(0, d - maxDistance), high = d + maxDistance;
    for (uint32_t c = childStart_[node]; c < childStart_[node + 1]; ++c) {
      const auto& [key, child] = children_[c];
      if (key < low) continue;
      if (key > high) break;
      stack.push_back(child);
    }
  }
  return results;
}

}  // namespace voxlet
