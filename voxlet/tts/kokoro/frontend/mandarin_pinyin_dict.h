// MandarinPinyinDict: the Mandarin front-end's pronunciation dictionary,
// single characters to their readings (the first is the default) and phrases
// to one reading per character, read once from "pinyin_single.bin" and
// "pinyin_phrases.bin" (header-less little-endian records to the end of each
// file). Readings are opaque text. Immutable once built; read from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voxlet::tts::kokoro {

class MandarinPinyinDict {
 public:
  class LoadError : public std::runtime_error {
   public:
    static LoadError truncated(const std::string& what) { return LoadError(what); }
    // The field whose bytes ran out or did not decode.
    const std::string& field() const { return what_text_; }

   private:
    explicit LoadError(const std::string& what)
        : std::runtime_error("Mandarin G2P dict " + what + " is truncated"), what_text_(what) {}
    std::string what_text_;
  };

  using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
  using Singles = std::unordered_map<uint32_t, std::vector<std::string>>;

  MandarinPinyinDict() : MandarinPinyinDict({}, {}) {}
  MandarinPinyinDict(Phrases phrases, Singles singles);

  // Reads and parses both files; read errors pass through, parse errors are LoadError.
  static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
  static Singles parseSingles(std::string_view bytes);
  static Phrases parsePhrases(std::string_view bytes);

  const Phrases& phrases() const { return phrases_; }
  const Singles& singles() const { return singles_; }
  int maxPhraseCharCount() const { return maxPhraseCharCount_; }

 private:
  Phrases phrases_;
  Singles singles_;
  int maxPhraseCharCount_ = 1;
};

}  // namespace voxlet::tts::kokoro
