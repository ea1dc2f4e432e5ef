// Tokenizer: a model's vocabulary file ("vocab.json": one JSON object mapping
// decimal token ids to text pieces) read into an id-to-piece map, with the
// SentencePiece decoding the recognizers share.
//
// Immutable once made; share it (std::shared_ptr<const Tokenizer>) between
// recognizers and threads freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/parakeet/vocabulary.h"

namespace voxlet {

class Tokenizer {
 public:
  // Reads the file whole. A read error (std::filesystem::filesystem_error)
  // and a JSON syntax error (nlohmann::json::parse_error) pass through; valid
  // JSON that is not one object of string pieces gives
  // ASRError::processingFailed naming the file. Member names that are not
  // decimal ids are left out.
  explicit Tokenizer(const std::filesystem::path& vocabPath);
  explicit Tokenizer(Vocabulary idToToken) : idToToken_(std::move(idToToken)) {}

  // The pieces of the ids joined, U+2581 read as a space, space separators
  // and tabs trimmed at both ends; unknown ids add nothing.
  std::string decode(const std::vector<int64_t>& ids) const;
  // The piece of an id as stored (with its U+2581), or nothing.
  std::optional<std::string> rawToken(int64_t id) const;
  std::optional<std::string> piece(int64_t id) const { return rawToken(id); }
  const Vocabulary& vocabulary() const { return idToToken_; }

 private:
  Vocabulary idToToken_;
};

}  // namespace voxlet
