// FrenchG2P: the French front-end of the Kokoro engine. Words come from the
// French lexicon first; each word the lexicon lacks is sent once to a fallback
// (the multilingual grapheme-to-phoneme model in the engine) and its answer is
// cached for the life of the object. Operations run one at a time under its
// own lock, which is released while the fallback runs.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "voxlet/tts/kokoro/frontend/french_phonology.h"
#include "voxlet/tts/kokoro/frontend/ruzuzavav_lexicon.h"

namespace voxlet::tts::kokoro {

class FrenchG2P final {
 public:
  // One lower-case word of letters to its IPA, or nothing; may throw. Must be
  // callable from any thread.
  using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

  FrenchG2P(RuzuzaVavLexicon lexicon, Fallback fallback);

  // Throws only what the fallback throws.
  std::string phonemize(std::string_view text);

 private:
  bool isLexiconEntry(const std::string& word) const;

  const RuzuzaVavLexicon lexicon_;
  const Fallback fallback_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace voxlet::tts::kokoro
