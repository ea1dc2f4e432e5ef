#include "voxlet/tts/kokoro/frontend/french_g2p.h"

#include <vector>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"

namespace voxlet::tts::kokoro {

FrenchG2P::FrenchG2P(RuzuzaVavLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

bool FrenchG2P::isLexiconEntry(const std::string& word) const {
  return lexicon_.caseSensitive.count(word) || lexicon_.lower.count(text::lower(word));
}

std::string FrenchG2P::phonemize(std::string_view input) {
  auto isEntry = [this](const std::string& w) { return isLexiconEntry(w); };
  std::vector<std::string> missing;
  FrenchPhonology::phonemize(input, isEntry, [&](const std::string& w) {
    auto found = FrenchPhonology::lookup(w, lexicon_);
    if (!found) missing.push_back(w);
    return found;
  });
  for (const auto& word : missing) {
    {
      std::lock_guard lock(mutex_);
      if (fallbackCache_.count(word)) continue;
    }
    bool letters = !word.empty();
    for (const auto& c : text::characters(word)) letters = letters && text::isLetter(c);
    if (!letters) continue;
    auto answer = fallback_(word);
    std::lock_guard lock(mutex_);
    fallbackCache_[word] = answer.value_or("");
  }
  // The second pass runs no model, so it may hold the lock throughout.
  std::lock_guard lock(mutex_);
  const auto& cache = fallbackCache_;
  return FrenchPhonology::phonemize(input, isEntry, [&](const std::string& w) -> std::optional<FrenchPhonology::Pronunciation> {
    if (auto found = FrenchPhonology::lookup(w, lexicon_)) return found;
    auto it = cache.find(w);
    if (it != cache.end() && !it->second.empty()) return FrenchPhonology::Pronunciation::ipa(it->second);
    return std::nullopt;
  });
}

}  // namespace voxlet::tts::kokoro
