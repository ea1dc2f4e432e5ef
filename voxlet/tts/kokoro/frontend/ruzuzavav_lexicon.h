// RuzuzaVavLexicon: whole-word pronunciations of the French and Spanish
// front-ends, read from a Kokoro lexicon file ({"lower": {word: [tokens]},
// "caseSensitive": {...}, "hAspire": [words]}). Token lists are joined into
// one phoneme string at load, so lookups allocate nothing. An immutable value,
// shared and read from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace voxlet::tts::kokoro {

struct RuzuzaVavLexicon {
  std::unordered_map<std::string, std::string> lower;
  std::unordered_map<std::string, std::string> caseSensitive;
  std::unordered_set<std::string> hAspireWords;

  // Throws RuzuzaVavError (inputProcessingFailed) naming the file for a file
  // that cannot be read or decoded.
  static RuzuzaVavLexicon load(const std::filesystem::path& url);
  static const RuzuzaVavLexicon& empty();
};

}  // namespace voxlet::tts::kokoro
