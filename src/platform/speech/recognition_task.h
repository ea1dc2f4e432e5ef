// The part of every engine's recognition task that is not the recognizer:
// a thread of its own that takes the appended audio off an unbounded queue in
// order, runs it through a SpeechDecoder, and hands each result to the task's
// handler, so that appending never waits for decoding and a slow decoder
// costs memory, never capture time.
//
// SpeechDecoder is the engine-specific core (pocketsphinx here; a streaming
// recognizer of the speech package can implement it as well): plain,
// single-threaded, used only from the task's thread.
//
// A decoder that throws ends the task: the error is logged, later audio is
// dropped, and no further result is delivered; finishThroughEndOfInput still
// returns. The destructor finishes the task when that was not done; after
// cancel() that is a matter of the block being decoded, not the backlog.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "src/platform/speech/speech_engine.h"

namespace corvel::platform {

class SpeechDecoder {
 public:
  virtual ~SpeechDecoder() = default;
  // Decodes the next samples; appends the results they complete to `out`.
  virtual void accept(std::span<const float> samples, std::vector<SpeechResult>& out) = 0;
  // The end of the input: finalizes whatever is still open.
  virtual void finish(std::vector<SpeechResult>& out) = 0;
};

class RecognitionTask final : public SpeechRecognitionTask {
 public:
  explicit RecognitionTask(std::unique_ptr<SpeechDecoder> decoder, SpeechTaskHandlers handlers);
  ~RecognitionTask() override;
  RecognitionTask(const RecognitionTask&) = delete;
  RecognitionTask& operator=(const RecognitionTask&) = delete;

  void append(std::span<const float> samples) override;
  void finishThroughEndOfInput() override;
  bool finishThroughEndOfInput(std::chrono::steady_clock::time_point until) override;
  void cancel() override;

 private:
  void run();
  void endInput(bool dropQueued);

  std::unique_ptr<SpeechDecoder> decoder_;  // the task's thread only
  SpeechTaskHandlers handlers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<float>> queue_;
  bool inputEnded_ = false;
  bool ended_ = false;  // every result delivered, the decoder given back
  std::condition_variable endedChanged_;
  std::mutex joining_;  // one join at a time, whoever finishes
  std::thread thread_;
};

}  // namespace corvel::platform
