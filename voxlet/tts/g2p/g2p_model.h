// G2PModel: one English word that no lexicon knows, turned into phoneme
// tokens by a BART encoder and its autoregressive decoder (greedy, at most 64
// ids, no decoder cache).
//
// It never downloads: it reads "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"
// and "g2p_vocab.json" from Models/kokoro under the synthesis cache root,
// where the engines' resource downloads put them, or from the folder an
// engine with its own model folder names. Loading happens on first use
// and is kept; a failed load is retried in full next time.
//
// One process-wide instance (shared()); its operations run one at a time
// under its own lock, so concurrent callers queue. Tests may make their own.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::tts {

class G2PModelError : public std::runtime_error {
 public:
  enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
  static G2PModelError vocabLoadFailed(const std::string& message) {
    return {Kind::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + message};
  }
  static G2PModelError modelLoadFailed(const std::string& message) {
    return {Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + message};
  }
  static G2PModelError encoderPredictionFailed() { return {Kind::encoderPredictionFailed, "G2P encoder prediction failed."}; }
  static G2PModelError decoderPredictionFailed() { return {Kind::decoderPredictionFailed, "G2P decoder prediction failed."}; }
  Kind kind() const { return kind_; }

 private:
  G2PModelError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

class G2PModel final {
 public:
  static constexpr int kMaxDecodeSteps = 64;

  static G2PModel& shared();
  G2PModel();
  // A model that reads its files from `folder` instead of the default one.
  explicit G2PModel(std::filesystem::path folder);

  // The word's phoneme tokens, or nothing when no decoded id maps to one.
  // Throws what loading throws (unless CI is set: then a warning and
  // nothing) and G2PModelError for a failed prediction.
  std::optional<std::vector<std::string>> phonemize(std::string_view word);
  // Loads the vocabulary and both networks unless they are loaded.
  void ensureModelsAvailable();

 private:
  void loadIfNeeded();
  bool isLoaded() const { return graphemeToId_ && encoder_ && decoder_; }

  std::mutex mutex_;
  AppLogger logger_{"com.voxlet.tts", "G2PModel"};
  std::optional<std::filesystem::path> folder_;
  std::optional<std::unordered_map<std::string, int32_t>> graphemeToId_;
  std::optional<std::unordered_map<int64_t, std::string>> idToPhoneme_;
  int32_t bosTokenId_ = 1;
  int32_t eosTokenId_ = 2;
  int32_t unkTokenId_ = 3;
  ml::MLModelPtr encoder_;
  ml::MLModelPtr decoder_;
};

}  // namespace voxlet::tts
