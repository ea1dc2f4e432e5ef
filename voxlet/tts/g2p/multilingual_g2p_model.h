// MultilingualG2PModel: one word of nine languages turned into phoneme
// characters by a byte-level encoder-decoder pair. The word, behind a
// language tag ("<fra>: "), goes in as UTF-8 bytes (id = byte + 3) and the
// pronunciation comes back as bytes (greedy, at most 128 ids).
//
// It never downloads: both bundles lie in Models/kokoro under the synthesis
// cache root. One process-wide instance whose operations run one at a time;
// tests may make their own.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::tts {

enum class MultilingualG2PLanguage {
  americanEnglish,
  britishEnglish,
  spanish,
  french,
  hindi,
  italian,
  japanese,
  brazilianPortuguese,
  mandarinChinese,
};

const std::vector<MultilingualG2PLanguage>& allMultilingualG2PLanguages();
// The raw value: "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string_view charsiuCode(MultilingualG2PLanguage language);
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw);
// "<" + code + ">: "
std::string prefix(MultilingualG2PLanguage language);
// By the voice name's first two characters ("af", "ff", ...), case-sensitive.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice);

class MultilingualG2PError : public std::runtime_error {
 public:
  enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
  static MultilingualG2PError modelLoadFailed(const std::string& message) {
    return {Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + message};
  }
  static MultilingualG2PError encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
  }
  static MultilingualG2PError decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
  }
  Kind kind() const { return kind_; }

 private:
  MultilingualG2PError(Kind kind, const std::string& d) : std::runtime_error(d), kind_(kind) {}
  Kind kind_;
};

class MultilingualG2PModel final {
 public:
  static constexpr int32_t kPadTokenId = 0;
  static constexpr int32_t kEosTokenId = 1;
  static constexpr int32_t kByteOffset = 3;
  static constexpr int kMaxDecodeSteps = 128;

  static MultilingualG2PModel& shared();
  MultilingualG2PModel();

  // The pronunciation's characters with white space dropped; nothing when the
  // decoded bytes are empty or not UTF-8. Throws what loading throws (unless
  // CI is set) and MultilingualG2PError for a failed prediction.
  std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);
  void ensureModelsAvailable();

 private:
  void loadIfNeeded();

  std::mutex mutex_;
  AppLogger logger_{"com.voxlet.tts", "MultilingualG2PModel"};
  ml::MLModelPtr encoder_;
  ml::MLModelPtr decoder_;
};

}  // namespace voxlet::tts
