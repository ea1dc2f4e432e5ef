// The text side of RuzuzaVavManager: front-end preparation and resolution,
// the cached English phonemizer and the custom lexicons.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/kokoro/frontend/japanese_cutlet.h"
#include "voxlet/tts/kokoro/frontend/spanish_g2p.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_manager.h"
#include "voxlet/tts/kokoro/ruzuzavav_resource_downloader.h"
#include "voxlet/tts/shared/english_text_normalizer.h"
#include "voxlet/tts/shared/nemo_text_normalizer.h"

namespace voxlet::tts::kokoro {
namespace {

namespace Downloader = RuzuzaVavResourceDownloader;
using Nemo = NemoTextNormalizer;

// True when accept holds for every code point of the UTF-8 text. Empty text passes, so callers
// that care must test for it; malformed bytes decode to a negative value and give false.
template <class F>
bool allScalars(std::string_view text, F&& accept) {
  int32_t i = 0;
  const int32_t length = int32_t(text.size());
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past the whole sequence, so a two-byte "ʃ" is tested once, as one code
    // point.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || !accept(c)) return false;
  }
  return true;
}

// Some scalar passes the test exactly when not all of them fail it; for empty text this gives
// false.
bool anyScalar(std::string_view text, bool (*test)(UChar32)) {
  return !allScalars(text, [&](UChar32 c) { return !test(c); });
}

bool isLetter(UChar32 c) { return u_isalpha(c); }

}  // namespace

// Fetches ahead what resolveFrontend() would otherwise wait for on its first text. Results are
// dropped here because the calls matter only for what they leave ready. Mandarin and Japanese
// prepare nothing at this point; their pipelines are requested from the store when a text needs
// them.
void RuzuzaVavManager::prepareFrontend() {
  switch (variant_) {
    case RuzuzaVavVariant::english:
      Downloader::ensureG2PAssets(std::nullopt);
      G2PModel::shared().ensureModelsAvailable();
      Downloader::ensureEnglishLexicon(std::nullopt);
      break;
    case RuzuzaVavVariant::spanish:
      store_->spanishLexicon();
      break;
    case RuzuzaVavVariant::french:
      store_->frenchG2PPipeline();
      Downloader::ensureMultilingualG2PAssets(std::nullopt);
      break;
    case RuzuzaVavVariant::mandarin:
    case RuzuzaVavVariant::japanese:
      break;
  }
}

std::pair<std::optional<std::string>, std::string> RuzuzaVavManager::resolveFrontend(const std::string& text) {
  switch (variant_) {
    case RuzuzaVavVariant::english: {
      auto normalized = EnglishTextNormalizer::normalizeForFrontend(text);
      auto phonemizer = ensureEnglishPhonemizer();
      // The phonemizer receives the neural model as a callback, so the model runs only for the
      // keys it chooses to pass.
      auto phonemes = phonemizer->phonemize(normalized, [](const std::string& key) {
        return G2PModel::shared().phonemize(key);
      });
      return {std::move(normalized), std::move(phonemes)};
    }
    case RuzuzaVavVariant::mandarin: {
      // mandarinG2PPipeline() throws on a store that has not been loaded, so loading comes first.
      store_->loadIfNeeded();
      auto normalized = Nemo::normalize(text, Nemo::Language::mandarin);
      // Text without Hanzi is taken as ready phonemes: it goes on in its normalized form, and the
      // empty first member tells the caller that no G2P was run.
      if (!MandarinG2P::looksLikeHanzi(normalized)) return {std::nullopt, std::move(normalized)};
      auto phonemes = store_->mandarinG2PPipeline().phonemize(normalized);
      return {std::move(normalized), std::move(phonemes)};
    }
    case RuzuzaVavVariant::japanese: {
      // The empty test is needed because the scalar check is true for empty text, which would then
      // pass as ready phonemes.
      if (!text.empty() && looksLikePrecomputedJapaneseIPA(text)) return {std::nullopt, text};
      auto folded = JapaneseCutlet::foldingHalfWidthForms(text);
      auto normalized = Nemo::normalize(folded, Nemo::Language::japanese);
      auto phonemes = store_->japaneseG2PPipeline()->phonemize(normalized);
      return {std::move(normalized), std::move(phonemes)};
    }
    case RuzuzaVavVariant::spanish: {
      auto normalized = Nemo::normalize(text, Nemo::Language::spanish);
      const auto lexicon = store_->spanishLexicon();
      // The check looks at the G2P output, but the original text is passed along so that the error
      // quotes what the caller wrote.
      auto phonemes = nonEmpty(SpanishG2P::phonemize(normalized, lexicon), text);
      return {std::move(normalized), std::move(phonemes)};
    }
    case RuzuzaVavVariant::french: {
      auto normalized = Nemo::normalize(text, Nemo::Language::french);
      auto phonemes = nonEmpty(store_->frenchG2PPipeline()->phonemize(normalized), text);
      return {std::move(normalized), std::move(phonemes)};
    }
  }
  // Reached only by a variant value that no case names; the text then goes on unchanged as
  // phonemes.
  return {std::nullopt, text};
}

// Requires at least one letter, not just a non-empty string: an output of "...?" has four
// characters and is still refused.
std::string RuzuzaVavManager::nonEmpty(const std::string& phonemes, const std::string& text) {
  if (anyScalar(phonemes, isLetter)) return phonemes;
  throw RuzuzaVavError::inputProcessingFailed("G2P produced no phonemes for '" + text + "'.");
}

// Accepts text only if every scalar lies in the listed Latin, phonetic, Greek or punctuation
// ranges. The ASCII digits are left out on purpose of the ranges: '1' is 0x31, between 0x2F and
// 0x3A, so "ab1" goes through the full front-end. Kana such as U+3053 lie above the last range,
// and a line feed (0x0A) below the first.
bool RuzuzaVavManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
  return allScalars(text, [](UChar32 c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAB || c == 0xBB ||
           (c >= 0xC0 && c <= 0x2FF) || (c >= 0x300 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) ||
           (c >= 0x2010 && c <= 0x2027) || (c >= 0x2039 && c <= 0x203A);
  });
}

// Returns the cached phonemizer or builds one without holding the lock, so two first callers may
// build at the same time. A failed load or lexicon does not fail the request; it gets a phonemizer
// without the word lexicons.
std::shared_ptr<const RuzuzaVavEnglishPhonemizer> RuzuzaVavManager::ensureEnglishPhonemizer() {
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (englishPhonemizer_) return englishPhonemizer_;
    // Remembered before the build starts and compared at its end, to notice a cleanup() in
    // between.
    generation = generation_;
  }
  // The reduced phonemizer is returned but not cached, so the next request tries the lexicon
  // again. It takes mutex_, which is not recursive, so it must not be called with the lock held.
  const auto fallback = [this](std::unordered_set<std::string> punctuation) {
    auto p = std::make_shared<RuzuzaVavEnglishPhonemizer>();
    std::lock_guard lock(mutex_);
    p->customLexicon = englishCustomLexicon_;
    p->allowedPunctuation = std::move(punctuation);
    return std::shared_ptr<const RuzuzaVavEnglishPhonemizer>(std::move(p));
  };
  const auto warn = [this](const std::string& why) {
    logger_.warning("English lexicon unavailable (" + why + "); using BART G2P only");
  };
  try {
    store_->loadIfNeeded();
  } catch (const std::exception& e) {
    warn(e.what());
    return fallback({});
  }
  const auto vocabulary = store_->vocab();
  // The load and this read are separate steps, and a cleanup() between them can leave the store
  // without a vocabulary.
  if (!vocabulary) {
    warn(RuzuzaVavError::modelNotLoaded("vocab.json").what());
    return fallback({});
  }
  std::unordered_set<std::string> punctuation;
  std::unordered_set<std::string> tokens;
  // Every symbol becomes a token for loading the lexicon, but only those free of letters, digits,
  // other number characters and white space count as punctuation. A "," lands in both sets, "a"
  // only in tokens, and "²" is kept out of punctuation by its number category.
  for (const auto& symbol : vocabulary->symbols()) {
    tokens.insert(symbol);
    if (allScalars(symbol, [](UChar32 c) { return !u_isalpha(c) && !u_isdigit(c) && !u_isUWhiteSpace(c) &&
                                                  u_charType(c) != U_LETTER_NUMBER && u_charType(c) != U_OTHER_NUMBER; }))
      punctuation.insert(symbol);
  }
  const auto directory = Downloader::ensureEnglishLexicon(std::nullopt);
  if (!directory) return fallback(punctuation);
  try {
    englishLexiconCache_.ensureLoaded(*directory, tokens);
  } catch (const std::exception& e) {
    warn(e.what());
    return fallback(punctuation);
  }
  auto lexicons = englishLexiconCache_.lexicons();
  auto phonemizer = std::make_shared<RuzuzaVavEnglishPhonemizer>();
  phonemizer->wordToPhonemes = std::move(lexicons.word);
  phonemizer->caseSensitiveWordToPhonemes = std::move(lexicons.caseSensitive);
  phonemizer->allowedPunctuation = std::move(punctuation);
  // Held to the return, so reading the custom lexicon, comparing generations and storing happen as
  // one step against cleanup() and setEnglishCustomLexicon().
  std::lock_guard lock(mutex_);
  // The custom lexicon current when the phonemizer is stored wins.
  phonemizer->customLexicon = englishCustomLexicon_;
  // A cleanup() since the build began has released what the manager held;
  // keeping this phonemizer would undo it, so it serves this request only.
  if (generation_ == generation) englishPhonemizer_ = phonemizer;
  return phonemizer;
}

void RuzuzaVavManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
  std::lock_guard lock(mutex_);
  englishCustomLexicon_ = std::move(lexicon);
  // The cached phonemizer carries its own copy of the custom lexicon, so it is dropped and the
  // next request builds one with the new entries. Requests already holding the old one finish with
  // the old entries. generation_ need not advance, because a build in progress reads the lexicon
  // under this lock when it ends.
  englishPhonemizer_.reset();
}

void RuzuzaVavManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  // This lexicon belongs to the store, so no field of the manager changes and its lock is not
  // taken.
  store_->setMandarinCustomLexicon(std::move(lexicon));
}

}  // namespace voxlet::tts::kokoro
