// The layer that stands in for the desktop's on-device speech recognizer:
// which locales it serves, whether their assets are installed (and
// installing them), the audio format it wants, and recognition tasks fed
// 16 kHz mono float samples that report volatile (provisional) text and
// final results whose runs carry the audio time range they were heard in and
// a confidence.
//
// One engine serves the process, `SpeechEngine::current()`: pocketsphinx with
// Debian's US English model unless another was installed by `setCurrent`
// (tests install scripted engines; the speech package's own streaming
// recognizers can stand here later as a second engine, through
// SpeechDecoder and RecognitionTask, see recognition_task.h).
//
// Locales are BCP 47 identifiers ("en-US"). Every locale that an engine does
// not serve is simply not available: no supported equivalent, no audio
// format, and asset requests refused with SpeechError(localeNotAvailable).
//
// Threads: every operation may be called from any thread. startTask may block
// while a model loads (about a second for pocketsphinx); call it off the main
// thread. A task reports its results on a thread of its own, one at a time
// and in order, never under a lock of the caller's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/shared/audio_buffer.h"

namespace corvel::platform {

class SpeechError : public std::runtime_error {
 public:
  enum class Kind {
    localeNotAvailable,  // the engine does not serve the locale at all
    assetsMissing,       // the locale is served but its model is not on this machine
    engineFailed,        // the recognizer could not be made or failed while decoding
  };
  SpeechError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

enum class SpeechAssetStatus { unsupported, supported, installed };

// One run of a result's text. Runs that the engine placed in the audio carry
// the range they were heard in, in seconds from the task's first sample, and
// the engine's confidence (0 to 1); punctuation and volatile text may come
// without.
struct SpeechTextRun {
  struct TimeRange {
    double start = 0;
    double duration = 0;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
  };
  std::string text;
  std::optional<TimeRange> audioTimeRange;
  std::optional<float> confidence;
  friend bool operator==(const SpeechTextRun&, const SpeechTextRun&) = default;
};

struct SpeechResult {
  bool isFinal = false;
  std::vector<SpeechTextRun> text;
  // The runs' characters joined as they stand.
  std::string plainText() const;
  friend bool operator==(const SpeechResult&, const SpeechResult&) = default;
};

struct SpeechTaskHandlers {
  // On the task's thread, one result at a time, in the order produced.
  std::function<void(const SpeechResult&)> onResult;
};

// One stream of audio being recognised.
class SpeechRecognitionTask {
 public:
  virtual ~SpeechRecognitionTask() = default;
  // Copies samples in the engine's audio format onto the task's queue. Never
  // blocks and never fails; after finishThroughEndOfInput it does nothing.
  virtual void append(std::span<const float> samples) = 0;
  // Ends the input and returns once every sample appended before was
  // analysed and every result delivered. Idempotent; never throws.
  virtual void finishThroughEndOfInput() = 0;
  // Ends the input as above but waits no later than `until`; true when
  // every result has been delivered. Past it the analysis goes on alone.
  virtual bool finishThroughEndOfInput(std::chrono::steady_clock::time_point until) = 0;
  // Ends the input and drops what has not been analysed yet: what has been
  // is finalized and delivered, and the analysis ends soon after. Does not
  // wait; never throws.
  virtual void cancel() = 0;
};

// Installs a locale's assets; made by SpeechEngine::assetInstallationRequest.
class SpeechAssetInstallation {
 public:
  virtual ~SpeechAssetInstallation() = default;
  // Called with each new completed fraction while downloadAndInstall runs,
  // from whatever thread reports it; set before downloadAndInstall.
  std::function<void(double)> onProgress;
  // Returns when the assets are installed; throws SpeechError otherwise.
  virtual void downloadAndInstall() = 0;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // The process's engine: the one installed by setCurrent, else pocketsphinx.
  static std::shared_ptr<SpeechEngine> current();
  static void setCurrent(std::shared_ptr<SpeechEngine> engine);

  // A locale this engine serves that is equivalent to `locale` (same
  // language, and same region when `locale` names one), or none.
  virtual std::optional<std::string> supportedLocale(std::string_view locale) const = 0;
  virtual SpeechAssetStatus assetStatus(const std::string& locale) const = 0;
  // Keeps the locale's assets on the machine; throws SpeechError(localeNotAvailable).
  virtual void reserve(const std::string& locale) = 0;
  // A request that installs what the locale lacks, or null when nothing is
  // missing; throws SpeechError(localeNotAvailable).
  virtual std::unique_ptr<SpeechAssetInstallation> assetInstallationRequest(const std::string& locale) = 0;
  // The format tasks for the locale take (mono float), or none when the
  // locale is not available.
  virtual std::optional<voxlet::AudioFormat> bestAvailableAudioFormat(const std::string& locale) const = 0;
  // Starts recognising. Throws SpeechError.
  virtual std::unique_ptr<SpeechRecognitionTask> startTask(const std::string& locale, SpeechTaskHandlers handlers) = 0;
};

// The user's locale from the environment (LC_ALL, LC_MESSAGES, LANG) as a
// BCP 47 identifier ("en_GB.UTF-8" gives "en-GB"); "en-US" when unset or "C".
std::string currentLocaleIdentifier();
// "en_us.utf8", "EN-us" and "en-US" all give "en-US"; "en" stays "en".
std::string normalizedLocale(std::string_view locale);

}  // namespace corvel::platform
