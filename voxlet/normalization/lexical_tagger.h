// Lexical-class tagging of a word in its sentence, for the normalizer
// wrapper's masking of ambiguous words.
//
// `LexicalTagger` is the interface (tests put their own in its place).
// `WordNetTagger` is ours over WordNet's index files: the lexicon tells which
// classes a word can take at all, and a few context rules decide among them.
// It answers only where the context decides: a determiner or possessive before
// the word, or "of" or a verb form after it, make a noun; "to", a subject
// pronoun or a modal before it make a verb. Anywhere else (between number
// words, at the end of a dictated clause) it gives no tag. The lexicon is
// loaded once, on first use, and only read afterwards; tagging is reentrant.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace voxlet {

enum class LexicalClass { noun, verb, adjective, adverb, other };

class LexicalTagger {
 public:
  virtual ~LexicalTagger() = default;
  // The class of the word that starts at byte `offset` of `text`, or nothing.
  virtual std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t offset) const = 0;
};

class WordNetTagger final : public LexicalTagger {
 public:
  // Reads index.noun, index.verb, index.adj and index.adv under `directory`;
  // missing files leave those classes empty.
  explicit WordNetTagger(const std::string& directory);
  // The process-wide tagger over /usr/share/wordnet.
  static std::shared_ptr<const WordNetTagger> shared();

  std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t offset) const override;
  // The classes WordNet lists for a lower-case word, as bits of 1 << class.
  unsigned classesOf(std::string_view word) const;

 private:
  std::unordered_map<std::string, unsigned> lexicon_;
};

}  // namespace voxlet
