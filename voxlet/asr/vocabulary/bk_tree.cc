#include "voxlet/asr/vocabulary/bk_tree.h"

#include <algorithm>

#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms)
    : terms_(terms), termCount_(static_cast<int64_t>(terms.size())) {
  nodes_.reserve(terms_.size());
  for (uint32_t i = 0; i < terms_.size(); ++i) {
    Node node{i, SimilarityText::of(terms_[i].textLowercased), {}};
    if (nodes_.empty()) {
      nodes_.push_back(std::move(node));
      continue;
    }
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    uint32_t at = 0;
    while (true) {
      const int d = editDistance(nodes_[at].text, node.text);
      auto& children = nodes_[at].children;
      auto it = std::lower_bound(children.begin(), children.end(), d,
                                 [](const std::pair<int, uint32_t>& c, int key) { return c.first < key; });
      if (it != children.end() && it->first == d) {
        at = it->second;
        continue;
      }
      children.insert(it, {d, index});
      break;
    }
    nodes_.push_back(std::move(node));
  }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (nodes_.empty()) return results;
  const DistancePattern pattern(SimilarityText::of(vocabulary_text::lowercased(query)));
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const Node& node = nodes_[stack.back()];
    stack.pop_back();
    const int64_t d = pattern.distance(node.text);
    if (d <= maxDistance) results.push_back(SearchResult{terms_[node.term], terms_[node.term].textLowercased, d});
    const int64_t low = std::max<int64_t>(0, d - maxDistance), high = d + maxDistance;
    for (const auto& [key, child] : node.children) {
      if (key < low) continue;
      if (key > high) break;
      stack.push_back(child);
    }
  }
  return results;
}

}  // namespace voxlet
