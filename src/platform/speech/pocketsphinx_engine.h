// The speech engine over pocketsphinx with Debian's US English model
// (pocketsphinx-en-us): it serves "en-US" alone.
//
// Each task runs one pocketsphinx decoder on its own thread (see
// RecognitionTask). The stream is cut into utterances by level (see
// UtteranceSegmenter): while an utterance is open its best hypothesis is
// reported as volatile text every `volatileInterval` seconds of audio (when
// it changed); when it ends, its words come as one final result, one run per
// word carrying the word's time range and posterior probability. An
// utterance that grows past `maxUtteranceSeconds` is restarted in the middle
// of speech: the words that are surely complete become final and the audio
// from just after them is decoded again in the new utterance (restartCut).
// Word times count the task's samples from its first, so gaps in feeding do
// not advance them.
//
// Loaded decoders (about a second to load, some 50 MB) are kept by the
// engine and lent to one task at a time, so a second recording starts at
// once; tasks running together each get their own.
#pragma once

#include <filesystem>
#include <memory>

#include "src/platform/speech/recognition_task.h"
#include "src/platform/speech/speech_engine.h"
#include "src/platform/speech/utterance_segmenter.h"

namespace corvel::platform {

struct PocketsphinxOptions {
  // Holds "en-us/en-us" (acoustic model), "en-us/en-us.lm.bin" and "en-us/cmudict-en-us.dict".
  std::filesystem::path modelRoot = "/usr/share/pocketsphinx/model";
  double maxUtteranceSeconds = 20;
  double volatileInterval = 0.3;
  double preRollSeconds = 0.3;
  // Words ending this close to a forced restart are decoded again.
  double restartGuardSeconds = 0.3;
  UtteranceSegmenterOptions segmenter;
};

class PocketsphinxEngine final : public SpeechEngine {
 public:
  static constexpr const char* locale = "en-US";
  static constexpr double sampleRate = 16000;

  explicit PocketsphinxEngine(PocketsphinxOptions options = {});
  ~PocketsphinxEngine() override;

  std::optional<std::string> supportedLocale(std::string_view locale) const override;
  SpeechAssetStatus assetStatus(const std::string& locale) const override;
  void reserve(const std::string& locale) override;
  std::unique_ptr<SpeechAssetInstallation> assetInstallationRequest(const std::string& locale) override;
  std::optional<voxlet::AudioFormat> bestAvailableAudioFormat(const std::string& locale) const override;
  std::unique_ptr<SpeechRecognitionTask> startTask(const std::string& locale, SpeechTaskHandlers handlers) override;

  // The decoding core of a task, to run without a thread of its own (the
  // benchmarks measure it so). Throws as startTask does.
  std::unique_ptr<SpeechDecoder> makeDecoder(const std::string& locale);

  struct Pool;

 private:
  bool serves(std::string_view locale) const;
  void checkAvailable(const std::string& locale) const;

  PocketsphinxOptions options_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace corvel::platform
