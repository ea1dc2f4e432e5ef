// StyleTTS2Phonemizer: English text to one IPA phoneme string, word by word:
// the lexicon first, letter names for initialisms, then the shared English
// grapheme-to-phoneme model; a word nothing can pronounce passes through as
// its letters. Punctuation stays as tokens of its own, so pauses survive.
//
// A value, immutable after construction; copies may be used from any thread.
// Each word the lexicon does not settle waits on G2PModel::shared() (or the
// model the owner set).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"

namespace voxlet::tts {

class G2PModel;

class StyleTTS2Phonemizer {
 public:
  StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes);

  // One item per word or punctuation mark, joined by single spaces; "" for a
  // blank text. Throws StyleTTS2Error (phonemizationFailed) when no word
  // could be resolved.
  std::string phonemize(std::string_view text) const;
  // phonemize(), then the symbol table's ids after a leading pad id 0.
  std::vector<int32_t> encode(std::string_view text) const;

  // The model asked for unknown words when it is not the shared one (an
  // engine with its own model folder reads the model's files from there).
  void setModel(std::shared_ptr<G2PModel> model) { ownedModel_ = std::move(model); }

  // The model asked for unknown words (the shared one unless a test sets another).
  void setModelForTesting(G2PModel* model) { model_ = model; }

  static std::vector<std::string> splitWords(std::string_view text);
  static std::string expandMisakiShorthand(std::string_view s);

 private:
  const std::vector<std::string>* lookupLexicon(const std::string& word) const;
  std::optional<std::string> spellAsLetterNames(const std::string& word) const;

  AppLogger logger_{"StyleTTS2Phonemizer"};
  Lexicon wordToPhonemes_;
  Lexicon caseSensitiveWordToPhonemes_;
  G2PModel* model_ = nullptr;
  std::shared_ptr<G2PModel> ownedModel_;
};

}  // namespace voxlet::tts
