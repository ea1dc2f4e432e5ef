// PocketTtsManager: the public entry point of the PocketTTS engine. Create one
// for a language pack, call initialize() once (it fetches what is missing and
// loads the models), then ask for WAV data, detailed results, frame streams
// or files; voices are given by name (the default voice when absent) or as
// voice data, for example a cloned voice. Calls are serialised by the model
// store; a stream runs on its caller's thread as it is pulled.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "voxlet/tts/pockettts/pocket_tts_model_store.h"
#include "voxlet/tts/pockettts/pocket_tts_session.h"
#include "voxlet/tts/pockettts/pocket_tts_voice_cloner.h"

namespace voxlet::tts {

class PocketTtsManager {
 public:
  explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                            PocketTtsLanguage language = PocketTtsLanguage::english,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                            PocketTtsComputeUnits computeUnits = {});

  bool isAvailable() const { return initialized_.load(); }
  PocketTtsLanguage language() const { return language_; }
  void initialize();
  // Leaves the loaded pack in place; an initialize() under way when it is
  // called does not make the manager available.
  void cleanup();
  void setDefaultVoice(const std::string& voice);

  std::vector<uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                  float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                  int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                  std::optional<uint64_t> seed = std::nullopt);
  std::vector<uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                  float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                  int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                  std::optional<uint64_t> seed = std::nullopt);
  PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
      const std::string& text, const std::optional<std::string>& voice = std::nullopt,
      float temperature = PocketTtsConstants::temperature, bool deEss = true,
      int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk, std::optional<uint64_t> seed = std::nullopt);
  std::unique_ptr<PocketTtsSynthesizer::Stream> synthesizeStreaming(
      const std::string& text, const std::optional<std::string>& voice = std::nullopt,
      float temperature = PocketTtsConstants::temperature,
      int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk, std::optional<uint64_t> seed = std::nullopt);
  std::unique_ptr<PocketTtsSynthesizer::Stream> synthesizeStreaming(
      const std::string& text, const PocketTtsVoiceData& voiceData, float temperature = PocketTtsConstants::temperature,
      int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk, std::optional<uint64_t> seed = std::nullopt);
  // A long-lived session on the voice (the default voice when absent).
  std::unique_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                float temperature = PocketTtsConstants::temperature,
                                                std::optional<uint64_t> seed = std::nullopt);
  std::unique_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                float temperature = PocketTtsConstants::temperature,
                                                std::optional<uint64_t> seed = std::nullopt);
  // Writes the WAV beside outputFile and renames it over the file only when
  // synthesis and writing succeeded; an existing file survives any failure.
  void synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                        const std::optional<std::string>& voice = std::nullopt,
                        float temperature = PocketTtsConstants::temperature, bool deEss = true,
                        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                        std::optional<uint64_t> seed = std::nullopt);

  // Cloning needs no initialize(): the encoder is loaded on demand.
  bool isVoiceCloningAvailable() const { return store_->isMimiEncoderAvailable(); }
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording);
  PocketTtsVoiceData cloneVoice(std::span<const float> samples);
  PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& recording, const std::filesystem::path& destination);

  // Voice files: the cloned prompt's floats, 1 to 125 frames.
  static void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& destination);
  static PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file);

  std::shared_ptr<PocketTtsModelStore> modelStore() const { return store_; }

 private:
  void guard() const;
  PocketTtsVoiceData resolve(const std::optional<std::string>& voice);

  std::shared_ptr<PocketTtsModelStore> store_;
  PocketTtsLanguage language_;
  mutable std::mutex mutex_;  // the default voice, the generation, and the flag as it changes
  std::string defaultVoice_;
  uint64_t generation_ = 0;  // advanced by every cleanup()
  std::atomic<bool> initialized_{false};
};

}  // namespace voxlet::tts
