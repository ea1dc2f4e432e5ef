// LuxTtsTokenizer: phoneme text to the token ids of the LuxTts text encoder.
//
// The table comes from the model repository's "tokens.txt" (lines of token
// text, a TAB and a decimal id). A phoneme string is tokenized one Unicode
// scalar at a time, so every phoneme symbol, stress mark, length mark, space
// and punctuation mark is one token; scalars outside the table are dropped
// with one warning per call. Immutable once loaded; usable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voxlet::tts {

class LuxTtsTokenizer {
 public:
  // Throws LuxTtsError (tokenizerFailed) for an unreadable or malformed file.
  explicit LuxTtsTokenizer(const std::filesystem::path& tokensFileURL);

  std::vector<int> tokenIds(std::string_view phonemes) const;
  std::vector<int> tokenIds(const std::vector<std::string>& tokens) const;

  const std::unordered_map<std::string, int>& tokenToId() const { return tokenToId_; }
  int padId() const { return padId_; }
  int vocabSize() const { return static_cast<int>(tokenToId_.size()); }

 private:
  std::unordered_map<std::string, int> tokenToId_;
  int padId_ = 0;
};

}  // namespace voxlet::tts
