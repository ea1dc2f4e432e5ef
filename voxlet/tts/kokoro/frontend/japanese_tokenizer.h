// JapaneseTokenizer: splits Japanese text into dictionary words with their
// readings by the cheapest path through a lattice of every dictionary word and
// unknown-word candidate (a Viterbi search over the connection matrix), the way
// a MeCab-style analyser does.
//
// A value over a shared, read-only dictionary; each call builds its lattice
// from scratch, so calls may run on any thread at once. Never fails: text that
// cannot be covered to its end gives no words.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/tts/kokoro/frontend/japanese_mecab_dictionary.h"

namespace voxlet::tts::kokoro {

class JapaneseTokenizer {
 public:
  struct Word {
    std::string surface;
    std::string pron;  // second feature field; empty for unknown words
    std::string kana;  // third feature field; empty for unknown words
    int charType = 0;  // default category of the word's first character
    bool isUnknown = false;
    bool operator==(const Word&) const = default;
  };

  explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
      : dictionary_(std::move(dictionary)) {}

  std::vector<Word> tokenize(std::string_view text) const;

  const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

 private:
  std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

}  // namespace voxlet::tts::kokoro
