// LexiconAssetCache: the English pronunciation lexicon the synthesis engines
// look words up in before they ask the grapheme-to-phoneme model.
//
// It reads "us_lexicon_cache.json" ({"lower": {word: [tokens]},
// "caseSensitive": {word: [tokens]}}) once from the engine's Kokoro asset
// folder, keeps only the tokens the engine's model can pronounce, and hands
// out the two word maps. It never downloads. Each engine owns one instance;
// its operations run one at a time under its own lock.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "voxlet/shared/app_logger.h"

namespace voxlet::tts {

using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

class LexiconAssetCache final {
 public:
  static constexpr const char* kFileName = "us_lexicon_cache.json";

  struct Lexicons {
    Lexicon word;           // keyed by the lower-case word
    Lexicon caseSensitive;  // keyed by the word as written
  };

  LexiconAssetCache() = default;

  // Loads the file from the folder unless already loaded. Throws TTSError
  // (processingFailed) for a missing file, an unreadable or malformed one (the
  // cache is then emptied) and a file without lower-case entries.
  void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::unordered_set<std::string>& allowedTokens);
  // Copies of the two maps, empty before a successful load.
  Lexicons lexicons() const;

 private:
  mutable std::mutex mutex_;
  Lexicon wordToPhonemes_;
  Lexicon caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace voxlet::tts
