// RuzuzaVavManager: the public entry of the Kokoro text-to-speech engine, one
// object per language variant. Text (normalized and phonemized by the
// variant's front-end) or a ready phoneme string becomes 24 kHz speech, as WAV
// bytes or as a detailed result with ids, durations and stage timings. Long
// input is not split: more than 510 phoneme scalars or 2,000 acoustic frames
// fail, and splitting is the caller's business.
//
// Operations may be called from any thread. The manager's own fields are
// guarded by a lock that is never held across loading or synthesis, so a long
// synthesis leaves the manager free; the chain runs on the model table it
// took at its start, so cleanup() during a synthesis never breaks it (the
// next request loads again).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/kokoro/frontend/mandarin_custom_lexicon.h"
#include "voxlet/tts/kokoro/frontend/ruzuzavav_english_phonemizer.h"
#include "voxlet/tts/kokoro/ruzuzavav_model_store.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"

namespace voxlet::tts::kokoro {

class RuzuzaVavManager final {
 public:
  explicit RuzuzaVavManager(RuzuzaVavVariant variant = RuzuzaVavVariant::english,
                            std::optional<std::string> defaultVoice = std::nullopt,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            RuzuzaVavComputeUnits computeUnits = RuzuzaVavComputeUnits::defaultUnits(),
                            std::shared_ptr<RuzuzaVavModelStore> modelStore = nullptr);

  // Loads the models, prepares the variant's front-end and preloads voices;
  // the first error ends it.
  void initialize(const std::optional<std::vector<std::string>>& preloadVoices = std::nullopt);
  // The store holds all seven models and the vocabulary; loads nothing.
  bool isAvailable() const;
  void setDefaultVoice(std::string voice);
  std::string defaultVoice() const;

  std::vector<uint8_t> synthesizeFromPhonemes(const std::string& phonemes,
                                              const std::optional<std::string>& voice = std::nullopt,
                                              float speed = RuzuzaVavConstants::defaultSpeed);
  RuzuzaVavSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                          const std::optional<std::string>& voice = std::nullopt,
                                                          float speed = RuzuzaVavConstants::defaultSpeed);
  std::vector<uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                  float speed = RuzuzaVavConstants::defaultSpeed);
  RuzuzaVavSynthesisResult synthesizeDetailed(const std::string& text,
                                              const std::optional<std::string>& voice = std::nullopt,
                                              float speed = RuzuzaVavConstants::defaultSpeed);
  // The phoneme string synthesis would use for the text.
  std::string phonemes(const std::string& text);

  void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  void cleanup();

  const std::shared_ptr<RuzuzaVavModelStore>& store() const { return store_; }
  RuzuzaVavVariant variant() const { return variant_; }

  // (normalized text or nothing, phoneme string) by the variant's front-end.
  std::pair<std::optional<std::string>, std::string> resolveFrontend(const std::string& text);
  static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

 private:
  RuzuzaVavSynthesisResult synthesizePhonemes(const std::string& phonemes, const std::optional<std::string>& voice,
                                              float speed);
  static std::vector<uint8_t> wav(const RuzuzaVavSynthesisResult& result);
  void prepareFrontend();
  std::shared_ptr<const RuzuzaVavEnglishPhonemizer> ensureEnglishPhonemizer();
  static std::string nonEmpty(const std::string& phonemes, const std::string& text);

  AppLogger logger_{"RuzuzaVavManager"};
  std::shared_ptr<RuzuzaVavModelStore> store_;
  const RuzuzaVavVariant variant_;
  mutable std::mutex mutex_;
  std::string defaultVoice_;
  std::shared_ptr<const RuzuzaVavEnglishPhonemizer> englishPhonemizer_;
  uint64_t generation_ = 0;  // advanced by every cleanup()
  std::unordered_map<std::string, std::string> englishCustomLexicon_;
  LexiconAssetCache englishLexiconCache_;
};

}  // namespace voxlet::tts::kokoro
