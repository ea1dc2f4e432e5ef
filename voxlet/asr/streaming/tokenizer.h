// Tokenizer: a model's vocabulary file read into a map from token id to
// SentencePiece piece, and the decoding of id lists into text.
//
// The file is one JSON object whose names are token ids in decimal (an
// optional sign, then digits) and whose values are the pieces; names of any
// other form are skipped. A tokenizer is immutable once made, so one instance
// may be shared by several recognizers and read from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace voxlet {

class Tokenizer {
 public:
  // Reads the whole file. Throws std::system_error when it cannot be read,
  // nlohmann's parse_error when it is not JSON, and ASRError(processingFailed)
  // when it is not one object whose values are all strings.
  explicit Tokenizer(const std::filesystem::path& vocabPath);
  // The same from the file's text (for vocabularies that travel in memory).
  static Tokenizer fromJsonText(std::string_view text);

  // Token id to piece, as stored.
  const std::unordered_map<int64_t, std::string>& vocabulary() const { return idToToken_; }
  // The piece of an id exactly as stored (word-start marks kept), or null.
  const std::string* piece(int64_t id) const;
  std::optional<std::string> rawToken(int64_t id) const;

  // The pieces of the ids joined (ids without a piece give nothing), every
  // U+2581 turned into a space, Unicode space separators and tabs (not line
  // breaks) trimmed from both ends.
  std::string decode(std::span<const int64_t> ids) const;

 private:
  Tokenizer() = default;
  std::unordered_map<int64_t, std::string> idToToken_;
};

// Text helpers shared by the package's token decoders.
namespace TokenText {
// Every U+2581 replaced by one space.
std::string replaceWordMarks(std::string_view text);
// Unicode space separators (category Zs) and tabs trimmed from both ends.
std::string trimSpaces(std::string_view text);
// A decimal integer: optional '+' or '-', then one or more digits, nothing
// else, within the signed 64-bit range.
std::optional<int64_t> parseDecimalId(std::string_view text);
}  // namespace TokenText

}  // namespace voxlet
