/*
 * Stores the rules in a vector and finds them through a hash index from lower-cased key to vector
 * position. Changes update both under the exclusive lock, so a reader never sees the two disagree.
 */
#include "voxlet/itn/custom_rules/custom_rules.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voxlet/itn/text.h"

namespace voxlet::itn::custom_rules {
namespace {

// Keys are unique, so the index gives the same answer as a scan in order.
struct RuleList {
  std::shared_mutex mutex;
  std::vector<std::pair<std::string, std::string>> rules;
  std::unordered_map<std::string, std::size_t> index;

  void reindex() {
    index.clear();
    for (std::size_t i = 0; i < rules.size(); ++i) index.emplace(rules[i].first, i);
  }
};

RuleList& list() {
  static RuleList* l = new RuleList;  // lives until the process ends
  return *l;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
  std::string key = text::to_lower(spoken);
  std::string value(written);
  RuleList& l = list();
  std::unique_lock lock(l.mutex);
  auto it = l.index.find(key);
  if (it != l.index.end()) {
    l.rules[it->second].second = std::move(value);
    return;
  }
  // The index takes its copy of the key before the next line moves it away, and size() is the new
  // rule's position only until the append.
  l.index.emplace(key, l.rules.size());
  l.rules.emplace_back(std::move(key), std::move(value));
}

bool remove_rule(std::string_view spoken) {
  std::string key = text::to_lower(spoken);
  RuleList& l = list();
  std::unique_lock lock(l.mutex);
  std::size_t before = l.rules.size();
  l.rules.erase(std::remove_if(l.rules.begin(), l.rules.end(),
                               [&](const auto& r) { return r.first == key; }),
                l.rules.end());
  if (l.rules.size() == before) return false;
  // Erasing shifts later rules down by one, so their indexed positions are wrong until rebuilt.
  l.reindex();
  return true;
}

void clear_rules() {
  RuleList& l = list();
  std::unique_lock lock(l.mutex);
  l.rules.clear();
  l.index.clear();
}

std::size_t rule_count() {
  RuleList& l = list();
  std::shared_lock lock(l.mutex);
  return l.rules.size();
}

std::optional<std::string> parse(std::string_view span) {
  RuleList& l = list();
  {
    std::shared_lock lock(l.mutex);
    if (l.rules.empty()) return std::nullopt;
  }
  // Lower-casing runs with no lock held, so the list may change after the emptiness check; the
  // lookup under the second lock decides. The result is copied out before that lock is released.
  std::string lowered = text::to_lower(span);
  std::string key(text::trim(lowered));
  std::shared_lock lock(l.mutex);
  auto it = l.index.find(key);
  if (it == l.index.end()) return std::nullopt;
  return l.rules[it->second].second;
}

}  // namespace voxlet::itn::custom_rules
