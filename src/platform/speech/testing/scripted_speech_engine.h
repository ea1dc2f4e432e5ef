// Test support: a speech engine that serves one locale and answers with
// results written by the test. Its tasks run on RecognitionTask like the
// real engine's, keep every sample they were given, and deliver the
// scripted results after the input ends (or, with `afterSamples`, once that
// many samples have arrived). It can be made as slow as a recognizer on a
// busy machine, which falls behind the audio it is given.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "src/platform/speech/recognition_task.h"
#include "src/platform/speech/speech_engine.h"

namespace corvel::platform::testing {

class ScriptedSpeechEngine final : public SpeechEngine {
 public:
  static constexpr double kRate = 16000;  // the tasks' sample rate
  struct Scripted {
    SpeechResult result;
    std::size_t afterSamples = SIZE_MAX;  // SIZE_MAX: at the end of the input
  };

  std::string served = "en-US";
  SpeechAssetStatus status = SpeechAssetStatus::installed;
  std::vector<double> installFractions;        // reported by an installation
  std::optional<std::string> installFailure;   // what an installation throws
  std::vector<Scripted> script;
  int installations = 0;
  // Seconds each task spends decoding one second of audio (0: at once).
  double decodeSeconds = 0;

  std::vector<float> heard() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->samples;
  }
  // Tasks whose decoder has not been given back yet.
  int decoding() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->decoders;
  }

  std::optional<std::string> supportedLocale(std::string_view locale) const override {
    if (normalizedLocale(locale) == served) return served;
    return std::nullopt;
  }
  SpeechAssetStatus assetStatus(const std::string& locale) const override {
    return locale == served ? status : SpeechAssetStatus::unsupported;
  }
  void reserve(const std::string& locale) override {
    if (locale != served) throw SpeechError(SpeechError::Kind::localeNotAvailable, "not available: " + locale);
  }
  std::unique_ptr<SpeechAssetInstallation> assetInstallationRequest(const std::string& locale) override {
    reserve(locale);
    if (status == SpeechAssetStatus::installed) return nullptr;
    return std::make_unique<Installation>(*this);
  }
  std::optional<voxlet::AudioFormat> bestAvailableAudioFormat(const std::string& locale) const override {
    if (locale != served) return std::nullopt;
    return voxlet::AudioFormat{voxlet::CommonFormat::pcmFloat32, kRate, 1, false};
  }
  std::unique_ptr<SpeechRecognitionTask> startTask(const std::string& locale, SpeechTaskHandlers handlers) override {
    reserve(locale);
    return std::make_unique<RecognitionTask>(std::make_unique<Decoder>(script, shared_, decodeSeconds),
                                             std::move(handlers));
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<float> samples;
    int decoders = 0;
  };

  class Installation final : public SpeechAssetInstallation {
   public:
    explicit Installation(ScriptedSpeechEngine& engine) : engine_(engine) {}
    void downloadAndInstall() override {
      ++engine_.installations;
      for (double f : engine_.installFractions)
        if (onProgress) onProgress(f);
      if (engine_.installFailure) throw SpeechError(SpeechError::Kind::assetsMissing, *engine_.installFailure);
      engine_.status = SpeechAssetStatus::installed;
    }

   private:
    ScriptedSpeechEngine& engine_;
  };

  class Decoder final : public SpeechDecoder {
   public:
    Decoder(std::vector<Scripted> script, std::shared_ptr<Shared> shared, double decodeSeconds)
        : script_(std::move(script)), shared_(std::move(shared)), decodeSeconds_(decodeSeconds) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->decoders;
    }
    ~Decoder() override {
      std::lock_guard lock(shared_->mutex);
      --shared_->decoders;
    }
    void accept(std::span<const float> samples, std::vector<SpeechResult>& out) override {
      if (decodeSeconds_ > 0) {
        std::this_thread::sleep_for(
            std::chrono::duration<double>(decodeSeconds_ * static_cast<double>(samples.size()) / kRate));
      }
      std::size_t total;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->samples.insert(shared_->samples.end(), samples.begin(), samples.end());
        total = shared_->samples.size();
      }
      while (next_ < script_.size() && script_[next_].afterSamples <= total) out.push_back(script_[next_++].result);
    }
    void finish(std::vector<SpeechResult>& out) override {
      while (next_ < script_.size()) out.push_back(script_[next_++].result);
    }

   private:
    std::vector<Scripted> script_;
    std::size_t next_ = 0;
    std::shared_ptr<Shared> shared_;
    double decodeSeconds_;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace corvel::platform::testing
