// JapaneseG2P: the Japanese front-end of the Kokoro engine, opened over a
// folder of dictionary assets ("sys.dic", "unk.dic", "char.bin", "matrix.bin",
// "ja_words.txt"). Its operations run one at a time under its own lock; the
// model store owns one per Japanese engine.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "voxlet/tts/kokoro/frontend/japanese_tokenizer.h"

namespace voxlet::tts::kokoro {

class JapaneseG2P final {
 public:
  // Throws what opening the dictionary throws (RuzuzaVavError for a malformed
  // file, the file system's error for a missing one) and std::runtime_error
  // for a word list that is not UTF-8.
  explicit JapaneseG2P(const std::filesystem::path& directory);

  // Throws RuzuzaVavError (inputProcessingFailed) for blank text and for text
  // that yields no phonemes.
  std::string phonemize(std::string_view text);
  std::vector<JapaneseTokenizer::Word> tokens(std::string_view text);

  // The word list's lines: split at every line break, trimmed of tabs and
  // space separators, empty lines dropped.
  static std::unordered_set<std::string> parseWordList(std::string_view text);

 private:
  std::mutex mutex_;
  JapaneseTokenizer tokenizer_;
  std::unordered_set<std::string> dictionaryWords_;
};

}  // namespace voxlet::tts::kokoro
