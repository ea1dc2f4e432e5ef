// The phoneme vocabulary of the Kokoro chain ("vocab.json": one-character
// phoneme symbol to input id) and the voice packs (510 rows × 256 floats, one
// row per phoneme-sequence length, stored raw as little-endian float32 or as a
// JSON object of rows "1" to "510").
//
// Both are immutable values after loading, readable from any thread. Loading
// throws RuzuzaVavError (or the file system's / JSON parser's own error) and
// caches nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace voxlet::tts::kokoro {

struct RuzuzaVavVocab {
  // One Unicode scalar (as UTF-8) to its input id.
  std::unordered_map<std::string, int32_t> map;

  // Throws vocabMissing, vocabParseFailed (top level not an object, or an id
  // outside 32 bits), and the JSON parser's error for malformed text.
  static RuzuzaVavVocab load(const std::filesystem::path& url);
  // Unicode scalars of the text (invalid UTF-8 bytes count one each).
  static int phonemeLength(std::string_view phonemes);
  // Boundary id, the known symbols' ids (unknown scalars dropped), boundary
  // id. Throws phonemeSequenceTooLong above 510 scalars.
  std::vector<int32_t> encode(std::string_view phonemes) const;
  // Every symbol of the vocabulary.
  std::vector<std::string> symbols() const;
};

class RuzuzaVavVoicePack {
 public:
  static constexpr size_t kElementCount = 510 * 256;
  static constexpr size_t kByteCount = kElementCount * 4;

  // Throws invalidVoicePack unless there are exactly 130,560 values.
  explicit RuzuzaVavVoicePack(std::vector<float> storage);

  static RuzuzaVavVoicePack loadFromJSON(std::string_view data);
  static RuzuzaVavVoicePack load(const std::filesystem::path& url);

  const std::vector<float>& storage() const { return storage_; }
  // The raw form: 522,240 bytes of little-endian float32.
  std::string binaryData() const;
  // (styleS, styleTimbre) of the row for `phonemeCount` (clamped to 1…510).
  std::pair<std::vector<float>, std::vector<float>> slice(int phonemeCount) const;

  bool operator==(const RuzuzaVavVoicePack&) const = default;

 private:
  std::vector<float> storage_;
};

}  // namespace voxlet::tts::kokoro
