// Transcribes a recording live, on the machine, through the speech engine
// layer (platform::SpeechEngine). The application model makes one per
// recording for the chosen locale, starts it before capture begins, feeds it
// every buffer of the transcription mix, and finishes it when the recording
// stops. It reports two kinds of result through the callbacks given to
// start():
//
//   volatile text: the engine's provisional reading of speech not yet final,
//     one string trimmed of spaces and tabs at its ends; each replaces the one
//     before it;
//   final words: the words of one final result, in text order, with start and
//     end in seconds on the task's audio timeline, which begins with the first
//     sample fed (a pause in feeding does not advance it).
//
// Threads: start() may block while the engine loads its model (call it off
// the main thread); feed() runs on the owner's "pipeline" queue, converts the
// buffer once and hands it over without blocking; finish() blocks until every
// final result has been delivered (or, with a deadline, until then). The
// callbacks run on the recognition task's own thread, one result at a time
// and in order; the owner hops to the main thread before touching the
// session. Used for one recording, then dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/capture/buffer_converter.h"
#include "src/capture/timed_word.h"
#include "src/platform/speech/speech_engine.h"

namespace corvel::capture {

class TranscriberError : public std::runtime_error {
 public:
  enum class Kind { noAudioFormat };
  explicit TranscriberError(Kind kind)
      : std::runtime_error(
            "The speech engine isn't available for this language. Check that the speech model finished "
            "downloading."),
        kind_(kind) {}
  Kind kind() const { return kind_; }
  friend bool operator==(const TranscriberError& a, const TranscriberError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

class Transcriber final {
 public:
  using VolatileHandler = std::function<void(const std::string&)>;
  using FinalHandler = std::function<void(const std::vector<TimedWord>&)>;

  explicit Transcriber(std::string locale,
                       std::shared_ptr<platform::SpeechEngine> engine = platform::SpeechEngine::current());
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  const std::string& locale() const { return locale_; }

  // The locale to transcribe in when the user chose none: the engine's
  // equivalent of the user's locale, else "en-US".
  static std::string preferredLocale(const platform::SpeechEngine& engine = *platform::SpeechEngine::current());
  // Makes sure the locale's assets are installed, reporting fractions from
  // 0 to 1 (exactly one report, 1.0, when they already are). Throws the
  // engine's SpeechError.
  static void prepareAssets(const std::string& locale, const std::function<void(double)>& progress,
                            platform::SpeechEngine& engine = *platform::SpeechEngine::current());

  // Starts recognising. Throws TranscriberError(noAudioFormat) when the
  // engine has no format for the locale, or the engine's SpeechError.
  void start(VolatileHandler onVolatile, FinalHandler onFinal);
  // Before start and after finish a buffer is dropped; so is one that cannot be converted.
  void feed(const voxlet::AudioPCMBuffer& buffer);
  // Ends the input and returns when every result has been delivered. Never fails.
  void finish();
  // Ends the input and waits for the results no later than `until`; true
  // when every result has been delivered. Past it the recognition goes on
  // alone; finish() waits for it, cancel() cuts it short.
  bool finish(std::chrono::steady_clock::time_point until);
  // Drops the audio not recognised yet: what has been is finalized and
  // delivered, and the recognition ends soon after. Returns at once; any
  // thread.
  void cancel();

  // A final result's text cut into timed words: runs are split at white
  // space; a run without a time range joins the word before it (dropped
  // when there is none yet); a timed run's range is shared equally among
  // its pieces in reading order.
  static std::vector<TimedWord> words(const std::vector<platform::SpeechTextRun>& text);
  // Spaces and tabs trimmed from both ends; line breaks stay.
  static std::string trimmedVolatile(const std::string& text);

 private:
  std::string locale_;
  std::shared_ptr<platform::SpeechEngine> engine_;
  std::unique_ptr<BufferConverter> converter_;
  std::unique_ptr<platform::SpeechRecognitionTask> task_;
  bool finished_ = false;
};

}  // namespace corvel::capture
