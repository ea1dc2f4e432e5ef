// Keeps a decoder from emitting tokens of the wrong writing system.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voxlet/shared/language.h"

namespace voxlet {

struct TokenLanguageFilter {
  struct Choice {
    int tokenId;
    float probability;
    bool operator==(const Choice&) const = default;
  };

  // True when every Unicode scalar of the UTF-8 text lies in the script's
  // ranges; the empty text matches and malformed UTF-8 does not.
  static bool matches(std::string_view text, Script script);

  // The best of the first min(ids, logits) candidates whose token (word marks
  // removed) is empty or of the preferred script, with its softmax share among
  // all those candidates.
  static std::optional<Choice> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                          const std::unordered_map<int, std::string>& vocabulary,
                                          Script preferredScript);
  static std::optional<Choice> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                          const std::map<int, std::string>& vocabulary, Script preferredScript);
};

}  // namespace voxlet
