/*
 * Wraps the Japanese pipeline in an object that owns the tokenizer and the word list, both loaded
 * by the constructor. phonemize trims the text, runs the conversion and turns an empty input or
 * result into an error. It and tokens hold the same mutex, so calls on one instance run one at a
 * time.
 */
#include "voxlet/tts/kokoro/frontend/japanese_g2p.h"

#include <stdexcept>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/frontend/japanese_cutlet.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro {

namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::unordered_set<std::string> JapaneseG2P::parseWordList(std::string_view content) {
  std::unordered_set<std::string> words;
  auto s = text::scalars(content);
  size_t start = 0;
  // The index runs one past the end so that a last line without a break is stored too.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !isLineBreak(s[i])) continue;
    if (i > start) words.insert(trimSpacesAndTabs(text::fromScalars(s, start, i - start)));
    start = i + 1;
  }
  return words;
}

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<JapaneseMecabDictionary>(directory)) {
  std::string content = readWholeFile(directory / "ja_words.txt");
  // Checked first because text::scalars would silently replace malformed bytes with U+FFFD,
  // leaving altered entries in the list.
  if (!StringUtils::isValidUtf8(content))
    throw std::runtime_error("The file " + (directory / "ja_words.txt").string() + " is not valid UTF-8.");
  dictionaryWords_ = parseWordList(content);
}

std::string JapaneseG2P::phonemize(std::string_view input) {
  std::lock_guard lock(mutex_);
  std::string trimmed = trimWhiteSpace(input);
  if (trimmed.empty()) throw RuzuzaVavError::inputProcessingFailed("Japanese G2P received empty text.");
  std::string out = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
  // JapaneseCutlet drops what it cannot read, so this is where wholly unreadable text becomes an
  // error.
  if (out.empty())
    throw RuzuzaVavError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(input) + "'.");
  return out;
}

std::vector<JapaneseTokenizer::Word> JapaneseG2P::tokens(std::string_view input) {
  std::lock_guard lock(mutex_);
  return tokenizer_.tokenize(input);
}

}  // namespace voxlet::tts::kokoro
