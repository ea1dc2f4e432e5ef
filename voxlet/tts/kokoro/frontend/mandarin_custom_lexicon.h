// MandarinCustomLexicon: the user's Mandarin pronunciations, word to tokens
// (pinyin syllables with a tone digit, or "@" runs of raw zh phoneme symbols),
// consulted first by the Mandarin front-end, longest word first.
//
// An immutable value; build it from a file, a text or a map. Every failure is
// RuzuzaVavError (inputProcessingFailed) with a message naming the line, word
// or token; file read errors pass through unchanged. Nothing is partly built.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "voxlet/tts/kokoro/frontend/mandarin_syllables.h"

namespace voxlet::tts::kokoro {

class MandarinCustomLexicon {
 public:
  struct Token {
    // A syllable joins the pipeline's runs; a bopomofo text is copied verbatim.
    std::variant<MandarinSyllable, std::string> value;
    static Token syllable(MandarinSyllable s) { return {std::move(s)}; }
    static Token bopomofo(std::string s) { return {std::move(s)}; }
    bool isSyllable() const { return std::holds_alternative<MandarinSyllable>(value); }
    const MandarinSyllable& asSyllable() const { return std::get<MandarinSyllable>(value); }
    const std::string& asBopomofo() const { return std::get<std::string>(value); }
    bool operator==(const Token&) const = default;
  };
  using Entries = std::unordered_map<std::string, std::vector<Token>>;

  MandarinCustomLexicon() = default;
  explicit MandarinCustomLexicon(Entries entries);
  // Parses every token text; throws on the first invalid one.
  static MandarinCustomLexicon fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries);
  static MandarinCustomLexicon parse(std::string_view text);
  static MandarinCustomLexicon load(const std::filesystem::path& url);
  static const MandarinCustomLexicon& empty();

  size_t count() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }
  int maxKeyCharCount() const { return maxKeyCharCount_; }
  const Entries& entries() const { return entries_; }

  // The longest word starting at `start` of the characters, with its tokens.
  std::optional<std::pair<int, const std::vector<Token>*>> longestMatch(const std::vector<std::string>& chars,
                                                                        size_t start) const;
  // This lexicon with `other`'s entries added; other's win for the same word.
  MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

  bool operator==(const MandarinCustomLexicon&) const = default;

 private:
  Entries entries_;
  int maxKeyCharCount_ = 0;
};

}  // namespace voxlet::tts::kokoro
