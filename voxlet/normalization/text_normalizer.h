// The speech package's wrapper of the text normalization library's English
// rules: inverse normalization of strings and recognition results, English
// normalization, the user rules and the library version.
//
// Stateless apart from the tagger it holds: every call converts its arguments
// to C strings, calls the library, copies and releases the result, and gives
// back its input unchanged when the library answers NULL. Before sentence
// inverse normalization nine ambiguous words ("period", "dot", "plus", ...)
// that the tagger classes as noun, verb, adjective or adverb are hidden behind
// private-use characters and put back afterwards, so that "the trial period
// ended" keeps its word. Callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "voxlet/asr/asr_result.h"
#include "voxlet/normalization/lexical_tagger.h"

namespace voxlet {

class TextNormalizer {
 public:
  // Uses the WordNet tagger.
  TextNormalizer();
  explicit TextNormalizer(std::shared_ptr<const LexicalTagger> tagger);

  static TextNormalizer& shared();

  const bool isNativeAvailable = true;
  const bool isTnAvailable = true;

  std::string normalize(std::string_view text) const;
  std::string normalizeSentence(std::string_view text) const;
  std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
  ASRResult normalize(const ASRResult& result) const;
  std::string tnNormalize(std::string_view text) const;
  std::string tnNormalizeSentence(std::string_view text) const;

  void addRule(std::string_view spoken, std::string_view written) const;
  bool removeRule(std::string_view spoken) const;
  void clearRules() const;
  std::uint32_t ruleCount() const;
  std::optional<std::string> version() const;

  // The masked text and its restore map, exposed for tests.
  struct Mask {
    std::string text;
    std::vector<std::pair<std::string, std::string>> restore;  // placeholder -> word
  };
  Mask mask(std::string_view text) const;
  static std::string unmask(std::string text, const Mask& mask);

 private:
  std::optional<std::string> maskedSentence(std::string_view text, std::uint32_t maxSpanTokens,
                                            bool withOptions) const;
  std::shared_ptr<const LexicalTagger> tagger_;
};

}  // namespace voxlet
