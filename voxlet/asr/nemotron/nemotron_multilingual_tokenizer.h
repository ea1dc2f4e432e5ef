// NemotronMultilingualTokenizer: token ids of the multilingual Nemotron models
// to text with the language-tag tokens removed, the language named by the
// first tag, the raw piece of an id, and the tag token of a language.
//
// Which ids are tags comes only from the set given (the model set's metadata),
// never from the look of the pieces. Immutable after creation; one instance is
// shared by every recognizer of a shared model set and read from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "voxlet/asr/streaming/tokenizer.h"

namespace voxlet {

struct NemotronMultilingualDecoded {
  std::string text;
  std::optional<std::string> detectedLanguage;
  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
 public:
  // Throws what Tokenizer's constructor throws.
  NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<int64_t> langTagTokenIds);
  NemotronMultilingualTokenizer(Tokenizer base, std::set<int64_t> langTagTokenIds);

  const Tokenizer& base() const { return base_; }
  const std::set<int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

  // Tag ids dropped (the first tag with a piece names the language), pieces
  // joined, U+2581 made a space, spaces and tabs trimmed at both ends, runs of
  // spaces collapsed to one.
  NemotronMultilingualDecoded decode(std::span<const int64_t> ids) const;
  std::optional<std::string> rawToken(int64_t id) const { return base_.rawToken(id); }
  const std::string* piece(int64_t id) const { return base_.piece(id); }
  // The tag id whose piece is "<" + code + ">" (exact, case-sensitive).
  std::optional<int64_t> langTagTokenId(const std::string& language) const;
  // "<xx>" gives "xx", "<>" gives ""; anything else unchanged.
  static std::string stripAngleBrackets(const std::string& s);

 private:
  Tokenizer base_;
  std::set<int64_t> langTagTokenIds_;
};

}  // namespace voxlet
