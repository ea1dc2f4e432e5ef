// ChatterboxNanoTokenizer: the byte-level BPE tokenizer (GPT-2 family) of
// Chatterbox Nano. It reads "vocab.json" (symbol → id), "merges.txt" (one
// "left right" rule a line, ranked in file order; "#" lines are comments;
// either line end) and "added_tokens.json" (special text → id). encode cuts
// out the added tokens (longest first), splits the rest into words with the
// GPT-2 pattern, maps each word's UTF-8 bytes to printable characters, merges
// them by rank and looks the symbols up; a symbol outside the vocabulary is
// dropped. puncNorm tidies a request's punctuation before encoding.
//
// Immutable after construction; any thread. Its own failures are
// ChatterboxError::malformedAsset; unreadable files and JSON that does not
// parse pass their own errors through.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voxlet/tts/chatterbox/chatterbox_text.h"

namespace voxlet::tts {

class IcuRegex;

class ChatterboxNanoTokenizer {
 public:
  ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                          const std::filesystem::path& addedTokensURL);
  // From the three files' contents; `labels` name them in messages.
  static ChatterboxNanoTokenizer fromContents(std::string_view vocabJson, std::string_view merges,
                                              std::string_view addedTokensJson,
                                              const std::array<std::string, 3>& labels = {"vocab.json", "merges.txt",
                                                                                          "added_tokens.json"});
  ~ChatterboxNanoTokenizer();
  ChatterboxNanoTokenizer(ChatterboxNanoTokenizer&&) noexcept;
  ChatterboxNanoTokenizer& operator=(ChatterboxNanoTokenizer&&) noexcept;

  // Every vocabulary and added-token id must lie in 0 ..< embeddingRows.
  void validate(int64_t embeddingRows) const;
  std::vector<int> encode(std::string_view text) const;
  static std::string puncNorm(std::string_view text);

  // The published GPT-2 byte-to-character table.
  static const std::array<std::string, 256>& bytesToUnicode();
  const std::vector<chatterbox_text::AddedToken>& addedTokens() const { return addedTokens_; }
  size_t vocabSize() const { return vocab_.size(); }
  size_t mergeCount() const { return mergeRank_.size(); }

 private:
  ChatterboxNanoTokenizer() = default;
  void parse(std::string_view vocabJson, std::string_view merges, std::string_view addedTokensJson,
             const std::array<std::string, 3>& labels);

  std::unordered_map<std::string, int> vocab_;
  std::vector<chatterbox_text::AddedToken> addedTokens_;
  std::unordered_map<std::string, int> mergeRank_;
  std::unique_ptr<IcuRegex> splitRegex_;
};

}  // namespace voxlet::tts
