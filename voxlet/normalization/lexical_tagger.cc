/*
 * Decides from a word's neighbours whether it is used as a noun or a verb. The constructor turns
 * WordNet's index files into a map from lemma to a bit set of classes. lexicalClass cuts the word
 * out of the text, looks up its bits, and then lets the words before and after it choose among
 * them. A class is returned only if both the lexicon and the context allow it.
 */
#include "voxlet/normalization/lexical_tagger.h"

#include <array>
#include <cctype>
#include <fstream>
#include <utility>
#include <vector>

namespace voxlet {
namespace {

// The bit follows the enum's order: noun 1, verb 2, adjective 4, adverb 8. Reordering LexicalClass
// changes what classesOf returns.
unsigned bit(LexicalClass c) { return 1u << static_cast<unsigned>(c); }

// Bytes from 0x80 up count as part of a word, so a UTF-8 letter is never cut in the middle.
bool is_word_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || c == '-' ||
         (static_cast<unsigned char>(c) & 0x80);
}

std::string lowerWord(std::string_view w) {
  std::string s(w);
  // The cast matters: std::tolower is undefined for negative char values, which non-ASCII bytes
  // can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  for (std::string_view x : set)
    if (w == x) return true;
  return false;
}

// The lower-cased word that ends before `end` (skipping separators), or "".
std::string word_before(std::string_view text, std::size_t end) {
  std::size_t e = end;
  while (e > 0 && !is_word_byte(text[e - 1])) --e;
  // At the start of the text both loops stop at 0 and the result is "", which is in none of the
  // context lists.
  std::size_t b = e;
  while (b > 0 && is_word_byte(text[b - 1])) --b;
  return lowerWord(text.substr(b, e - b));
}

std::string word_after(std::string_view text, std::size_t start) {
  std::size_t b = start;
  while (b < text.size() && !is_word_byte(text[b])) ++b;
  std::size_t e = b;
  while (e < text.size() && is_word_byte(text[e])) ++e;
  return lowerWord(text.substr(b, e - b));
}

}  // namespace

WordNetTagger::WordNetTagger(const std::string& directory) {
  const std::array<std::pair<const char*, LexicalClass>, 4> files = {{
      {"index.noun", LexicalClass::noun}, {"index.verb", LexicalClass::verb},
      {"index.adj", LexicalClass::adjective}, {"index.adv", LexicalClass::adverb}}};
  for (const auto& [name, cls] : files) {
    // A file that cannot be opened simply yields no lines.
    std::ifstream in(directory + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == ' ') continue;  // the licence header
      // The lemma is the first field of the line; the rest is not used.
      std::size_t sp = line.find(' ');
      std::string lemma = line.substr(0, sp);
      // WordNet joins multi-word lemmas with underscores. With spaces they can be found through
      // classesOf, but not from lexicalClass, which looks up single words.
      for (char& c : lemma)
        if (c == '_') c = ' ';
      // Or-ing merges the files: a lemma listed as both noun and verb ends with 1 | 2 = 3.
      lexicon_[lemma] |= bit(cls);
    }
  }
}

std::shared_ptr<const WordNetTagger> WordNetTagger::shared() {
  static const std::shared_ptr<const WordNetTagger> tagger =
      std::make_shared<WordNetTagger>("/usr/share/wordnet");
  return tagger;
}

// The lookup is exact, with no lower-casing or stemming, so callers must pass the word in lower
// case.
unsigned WordNetTagger::classesOf(std::string_view word) const {
  auto it = lexicon_.find(std::string(word));
  return it == lexicon_.end() ? 0u : it->second;
}

// The offset must be the word's first byte; from the middle, only the tail would be looked up. On
// a separator the word is empty, has no classes, and gets no tag.
std::optional<LexicalClass> WordNetTagger::lexicalClass(std::string_view text, std::size_t offset) const {
  if (offset >= text.size()) return std::nullopt;
  std::size_t end = offset;
  while (end < text.size() && is_word_byte(text[end])) ++end;
  std::string word = lowerWord(text.substr(offset, end - offset));
  unsigned classes = classesOf(word);
  if (classes == 0) return std::nullopt;
  const std::string prev = word_before(text, offset);
  const std::string next = word_after(text, end);

  const bool noun_context =
      one_of(prev, {"the", "a", "an", "this", "that", "these", "those", "my", "your", "his",
                    "her", "its", "our", "their", "each", "every", "no", "some", "any",
                    "another", "which", "whose"}) ||
      one_of(next, {"of", "is", "was", "are", "were", "has", "had", "ended", "ends", "began",
                    "begins", "will", "would"});
  const bool verb_context =
      one_of(prev, {"to", "i", "we", "you", "they", "he", "she", "will", "can", "must",
                    "should", "would", "could", "might", "may", "please", "don't", "didn't"});
  // Verb is tried first, so it wins if both contexts hold: in "to dash of", "to" outranks "of" if
  // the lexicon lists dash as a verb. Adjective and adverb are never returned from here.
  if (verb_context && (classes & bit(LexicalClass::verb))) return LexicalClass::verb;
  if (noun_context && (classes & bit(LexicalClass::noun))) return LexicalClass::noun;
  return std::nullopt;
}

}  // namespace voxlet
