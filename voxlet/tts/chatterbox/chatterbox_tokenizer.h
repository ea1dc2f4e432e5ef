// ChatterboxTokenizer: the grapheme BPE tokenizer of multilingual Chatterbox,
// read from a tokenizer file in the published tokenizer.json layout
// ("model"."vocab", "model"."merges", "added_tokens"). encode lower-cases and
// compatibility-decomposes the text, puts the language tag "[xx]" before it,
// writes spaces as "[SPACE]", cuts out added tokens (tried only at "["), splits
// the rest into word and punctuation runs and merges each run's scalars by
// rank; a symbol outside the vocabulary becomes the "[UNK]" id.
//
// Immutable after construction; any thread. Its own failures are
// ChatterboxError::malformedAsset; an unreadable file and JSON that does not
// parse pass their own errors through.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voxlet/tts/chatterbox/chatterbox_text.h"

namespace voxlet::tts {

class IcuRegex;

class ChatterboxTokenizer {
 public:
  explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);
  // From the file's contents.
  static ChatterboxTokenizer fromJson(std::string_view json);
  ~ChatterboxTokenizer();
  ChatterboxTokenizer(ChatterboxTokenizer&&) noexcept;
  ChatterboxTokenizer& operator=(ChatterboxTokenizer&&) noexcept;

  // Every vocabulary id, added-token id and the [UNK] id in 0 ..< embeddingRows.
  void validate(int64_t embeddingRows) const;
  static std::string puncNorm(std::string_view text);
  std::vector<int> encode(std::string_view text, std::string_view languageId) const;

  int unkId() const { return unkId_; }
  const std::vector<chatterbox_text::AddedToken>& addedTokens() const { return addedTokens_; }
  size_t mergeCount() const { return mergeRank_.size(); }

 private:
  ChatterboxTokenizer() = default;
  void parse(std::string_view json);

  std::unordered_map<std::string, int> vocab_;
  std::vector<chatterbox_text::AddedToken> addedTokens_;
  std::unordered_map<std::string, int> mergeRank_;
  int unkId_ = 1;
  std::unique_ptr<IcuRegex> splitRegex_;
};

}  // namespace voxlet::tts
