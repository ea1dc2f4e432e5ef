#include "voxlet/asr/vocabulary/bk_tree.h"

#include <algorithm>
#include <bit>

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
  if (terms_.empty()) return;
  // Renumbered breadth first, so that a node's children are neighbours in
  // memory: a search reads a run of keys and texts instead of hopping across
  // the arrays.
  std::vector<uint32_t> order{0};
  order.reserve(terms_.size());
  for (size_t k = 0; k < order.size(); ++k)
    for (const auto& [key, child] : children[order[k]]) order.push_back(child);
  std::vector<uint32_t> newId(terms_.size());
  for (uint32_t k = 0; k < order.size(); ++k) newId[order[k]] = k;
  std::vector<CustomVocabularyTerm> ordered;
  ordered.reserve(terms_.size());
  key_.assign(terms_.size(), 0);
  firstChild_.assign(terms_.size() + 1, 0);
  childCount_.assign(terms_.size(), 0);
  for (uint32_t k = 0; k < order.size(); ++k) {
    const uint32_t old = order[k];
    ordered.push_back(std::move(terms_[old]));
    chars_.insert(chars_.end(), texts[old].chars.begin(), texts[old].chars.end());
    charStart_.push_back(static_cast<uint32_t>(chars_.size()));
    childCount_[k] = static_cast<uint32_t>(children[old].size());
    if (!children[old].empty()) firstChild_[k] = newId[children[old].front().second];
    for (const auto& [key, child] : children[old]) key_[newId[child]] = key;
  }
  terms_ = std::move(ordered);
  // The shortest and longest text under each node, and the characters held
  // anywhere below it: a subtree whose texts are all too short or too long
  // for the query, or that lacks too many of its characters, is skipped
  // whatever its key.
  // Children always come after their parent in this numbering.
  minLength_.assign(terms_.size(), 0);
  maxLength_.assign(terms_.size(), 0);
  held_.assign(terms_.size(), 0);
  for (uint32_t n = static_cast<uint32_t>(terms_.size()); n-- > 0;) {
    uint32_t low = charStart_[n + 1] - charStart_[n], high = low;
    uint64_t held = texts[order[n]].signature;
    for (uint32_t c = firstChild_[n]; c < firstChild_[n] + childCount_[n]; ++c) {
      low = std::min(low, minLength_[c]);
      high = std::max(high, maxLength_[c]);
      held |= held_[c];
    }
    held_[n] = held;
    minLength_[n] = low;
    maxLength_[n] = high;
  }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (terms_.empty()) return results;
  const DistancePattern pattern(SimilarityText::of(vocabulary_text::lowercased(query)));
  const int64_t length = static_cast<int64_t>(pattern.text().size());
  const uint64_t signature = pattern.text().signature;
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const uint32_t node = stack.back();
    stack.pop_back();
    const int64_t d = pattern.distance(chars_.data() + charStart_[node], charStart_[node + 1] - charStart_[node]);
    if (d <= maxDistance) results.push_back(SearchResult{terms_[node], terms_[node].textLowercased, d});
    const int64_t low = std::max<int64_t>(0, d - maxDistance), high = d + maxDistance;
    const uint32_t end = firstChild_[node] + childCount_[node];
    for (uint32_t child = firstChild_[node]; child < end; ++child) {
      const int64_t key = key_[child];
      if (key < low) continue;
      if (key > high) break;
      if (maxLength_[child] + maxDistance < length || minLength_[child] > length + maxDistance) continue;
      // Every character of the query that no text below holds costs an edit.
      if (std::popcount(signature & ~held_[child]) > maxDistance) continue;
      stack.push_back(child);
    }
  }
  return results;
}

}  // namespace voxlet
